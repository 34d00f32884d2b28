#pragma once

// The proactive memory store and the turn's recall take their embedding
// function as types::EmbeddingDriver (one text to one vector, CorvexaError on
// failure); EmbeddingBridge serves that contract from the kernel's embedding
// driver. Holds nothing but the shared driver; safe from any thread.

#include <memory>

#include "llm/embedding/embedding_driver.h"
#include "types/memory/proactive_memory_contracts.h"

namespace corvexa::llm::embedding {

class EmbeddingBridge final : public types::EmbeddingDriver {
 public:
  explicit EmbeddingBridge(std::shared_ptr<const embedding::EmbeddingDriver> driver) : driver_(std::move(driver)) {}

  // The driver's vector; its failure as Internal "Embedding failed: {}".
  std::expected<std::vector<float>, types::CorvexaError> embed_one(std::string_view text) override;

  const std::shared_ptr<const embedding::EmbeddingDriver>& driver() const { return driver_; }

 private:
  std::shared_ptr<const embedding::EmbeddingDriver> driver_;
};

}  // namespace corvexa::llm::embedding
