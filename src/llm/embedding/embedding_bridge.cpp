/*
 * Puts a small first-in, first-out store of recent texts in front of the driver and turns its
 * errors into CorvexaError.
 */
#include "llm/embedding/embedding_bridge.h"

#include <fmt/format.h>

namespace corvexa::llm::embedding {

std::expected<std::vector<float>, types::CorvexaError> EmbeddingBridge::embed_one(std::string_view text) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& [seen, vector] : recent_) {
      if (seen == text) return vector;
    }
  }
  // Called without the lock, as it blocks; two threads missing on one text both ask.
  auto vector = driver_->embed_one(text);
  if (!vector) return std::unexpected(types::CorvexaError::internal(fmt::format("Embedding failed: {}", vector.error().display())));
  if (text.size() <= kMaxRememberedText) {
    std::lock_guard lock(mutex_);
    recent_.emplace_back(std::string(text), *vector);
    if (recent_.size() > kRemembered) recent_.pop_front();
  }
  return std::move(*vector);
}

}  // namespace corvexa::llm::embedding
