#pragma once

// The embedding model each provider is asked for when the configuration
// leaves `embedding_model` at its generic default: a provider that serves
// embeddings under its own model names gets one of those instead.

#include <string_view>

namespace corvexa::kernel {

// The generic default, and the answer for a provider without a row.
inline constexpr std::string_view kGenericEmbeddingModel = "text-embedding-3-small";

// The provider's default embedding model, by exact (case-sensitive) id.
std::string_view default_embedding_model_for_provider(std::string_view provider);

}  // namespace corvexa::kernel
