#include "kernel/drivers/embedding_defaults.h"

#include <array>
#include <utility>

namespace corvexa::kernel {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kEmbeddingModels{{
    {"openai", "text-embedding-3-small"},
    {"ostrel", "bge-m3"},
    {"cohere", "embed-english-v3.0"},
    {"mistral", "mistral-embed"},
    {"ollama", "nomic-embed-text"},
    {"vllm", "nomic-embed-text"},
    {"lmstudio", "nomic-embed-text"},
}};

}  // namespace

std::string_view default_embedding_model_for_provider(std::string_view provider) {
  for (const auto& [id, model] : kEmbeddingModels) {
    if (id == provider) return model;
  }
  return kGenericEmbeddingModel;
}

}  // namespace corvexa::kernel
