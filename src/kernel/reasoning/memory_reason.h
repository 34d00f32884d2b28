#pragma once

// The kernel's memory-reasoning operation and its completion bridge. The
// operation guards the reasoning engine with the live `[reasoning]`
// section (the switch, a per-agent call rate, the level ceiling, the
// approval rule for Max), then builds an engine for the call on the
// kernel's model and the monthly budget ledger and runs it. The bridge is a
// single-shot completion on the auxiliary "search" chain (or the default
// model), with no session, tools or agent.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "memory/reasoning/reasoning_llm.h"
#include "types/error.h"

namespace corvexa::kernel {

class CorvexaKernel;

// "minimal", "low", "medium", "high" or "max" after ASCII lower-casing, no
// trimming; anything else is no level.
std::optional<memory::reasoning::ReasoningLevel> parse_level(std::string_view text);

// Blocking (one model call of at most a minute); any thread but an I/O
// loop's. The completion's text and usage, or the driver error's text as an
// Llm error.
std::expected<memory::reasoning::ReasoningCompletion, memory::reasoning::ReasoningError> complete_for_reasoning(
    CorvexaKernel& kernel, std::string_view prompt, std::uint32_t max_tokens,
    memory::reasoning::ReasoningLevel level);

// Blocking (database and model work). The answer as the JSON of
// ReasoningResult, or the refusal: Unavailable (switched off),
// QuotaExceeded (call rate, spent budget under "block"), InvalidInput (no
// such level, above the ceiling), CapabilityDenied (Max under the approval
// rule), Internal (memory and model failures).
std::expected<Json, types::CorvexaError> memory_reason(const std::weak_ptr<CorvexaKernel>& kernel,
                                                       std::string_view question, std::string_view level,
                                                       const std::optional<std::string>& radur_id,
                                                       std::optional<std::size_t> max_facts);

}  // namespace corvexa::kernel
