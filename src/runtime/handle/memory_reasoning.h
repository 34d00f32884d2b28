#pragma once

// The role of the kernel that answers a question from what the system
// remembers, at a reasoning level the caller names, within the configured
// call rate and monthly budget. A tool reaches it by asking its kernel
// handle for this role (a handle without it has no memory reasoning).
// Threading: any thread but an I/O loop's; each call blocks for its
// database and model work.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "types/error.h"

namespace corvexa::runtime::handle {

class MemoryReasoning {
 public:
  virtual ~MemoryReasoning() = default;

  // Blocking. The answer as a JSON object ("answer", "supporting_facts",
  // "confidence", "level", "caveats", "estimated_cost_usd"), or why the
  // kernel refused. `level` is passed on as the caller wrote it; the
  // calling agent's id keys the call rate and scopes the facts.
  virtual std::expected<Json, types::CorvexaError> memory_reason(std::string_view question, std::string_view level,
                                                                 const std::optional<std::string>& radur_id,
                                                                 std::optional<std::size_t> max_facts) = 0;
};

}  // namespace corvexa::runtime::handle
