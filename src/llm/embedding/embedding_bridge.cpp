#include "llm/embedding/embedding_bridge.h"

#include <fmt/format.h>

namespace corvexa::llm::embedding {

std::expected<std::vector<float>, types::CorvexaError> EmbeddingBridge::embed_one(std::string_view text) {
  auto vector = driver_->embed_one(text);
  if (!vector) return std::unexpected(types::CorvexaError::internal(fmt::format("Embedding failed: {}", vector.error().display())));
  return std::move(*vector);
}

}  // namespace corvexa::llm::embedding
