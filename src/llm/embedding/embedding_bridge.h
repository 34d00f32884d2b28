#pragma once

// The proactive memory store and the turn's recall take their embedding
// function as types::EmbeddingDriver (one text to one vector, CorvexaError on
// failure); EmbeddingBridge serves that contract from the kernel's embedding
// driver. Safe from any thread.
//
// One turn asks for the vector of the user's message several times (the
// context engine's recall, the store's recall, proactive recall, the recall
// of file receipts by meaning), all through the kernel's one bridge; the few
// texts embedded last are remembered, so those asks cost one provider call.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "llm/embedding/embedding_driver.h"
#include "types/memory/proactive_memory_contracts.h"

namespace corvexa::llm::embedding {

class EmbeddingBridge final : public types::EmbeddingDriver {
 public:
  explicit EmbeddingBridge(std::shared_ptr<const embedding::EmbeddingDriver> driver) : driver_(std::move(driver)) {}

  // The driver's vector, or the one remembered for the same text; a failure
  // (never remembered) as Internal "Embedding failed: {}".
  std::expected<std::vector<float>, types::CorvexaError> embed_one(std::string_view text) override;

  const std::shared_ptr<const embedding::EmbeddingDriver>& driver() const { return driver_; }

 private:
  // Back-to-back asks of one turn, and a few turns running side by side.
  static constexpr std::size_t kRemembered = 4;
  // Longer texts are rare and are asked for once (stored content, not queries).
  static constexpr std::size_t kMaxRememberedText = 64 * 1024;

  std::shared_ptr<const embedding::EmbeddingDriver> driver_;
  std::mutex mutex_;
  std::deque<std::pair<std::string, std::vector<float>>> recent_;  // oldest first
};

}  // namespace corvexa::llm::embedding
