#pragma once

// The seam through which a turn turns text into an embedding vector (for
// storing and recalling memories by similarity). One driver is shared by
// every turn, so implementations must be safe for concurrent use; each call
// blocks until it has the vector or the error text.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace corvexa::runtime {

class EmbeddingDriver {
 public:
  virtual ~EmbeddingDriver() = default;
  // The embedding of `text`; an error text when the model could not give one.
  virtual std::expected<std::vector<float>, std::string> embed_one(std::string_view text) = 0;
};

}  // namespace corvexa::runtime
