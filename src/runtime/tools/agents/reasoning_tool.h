#pragma once

// The "memory_reason" tool: a question answered by the kernel's reasoning
// over what the system remembers, at a level the model picks. Stateless;
// any thread may call it (it blocks for the kernel's work).

#include <expected>
#include <optional>
#include <string>

#include "core/json.h"

namespace corvexa::runtime::handle {
class MemoryReasoning;
}

namespace corvexa::runtime::tools::agents {

// "query" (required string), "level" (a string, default "medium", passed on
// as written) and "max_facts" (a non-negative integer, else no cap): the
// kernel's answer as two-space indented JSON, or its refusal's text.
std::expected<std::string, std::string> tool_memory_reason(const Json& input, handle::MemoryReasoning* kernel,
                                                           const std::optional<std::string>& caller_radur_id);

}  // namespace corvexa::runtime::tools::agents
