#pragma once

// Slimming the verbatim tail a compaction keeps: long runs of developer-tool
// steps (an assistant calling only tools that write or run things, then the
// message with exactly those calls' results) shrink to their first and last
// step with a note, and reasoning is taken out of all but the newest
// assistant messages. Plain functions on lists the caller owns.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/context/context_engine.h"
#include "types/message/message.h"
#include "types/model/reasoning_echo_policy.h"

namespace corvexa::runtime::context {

// Applies, in this order and as `config` switches them, developer-loop
// aggregation (`aggregate_developer_loops`, runs of at least
// `max_loop_steps_before_aggregate` and at least three steps) and reasoning
// stripping (assistant messages older than the `strip_reasoning_after_turns`
// newest; never under the `Echo` policy, whose reasoning the provider expects
// back). Roles, pinned flags and timestamps of kept messages stay.
void apply_context_engineering(std::vector<types::Message>& messages, const CompactionConfig& config,
                               types::ReasoningEchoPolicy policy);

// `text` without its "<think>" ... "</think>" spans (tags in any ASCII case,
// not nested); an unclosed span runs to the end. Text outside spans is kept
// byte for byte.
std::string strip_think_spans(std::string_view text);

// The byte position of the first match of `needle` in `haystack`, ASCII
// letters compared without case and every other byte exactly; an empty
// needle matches at 0; nothing when there is no match.
std::optional<std::size_t> find_ascii_ci(std::string_view haystack, std::string_view needle);

}  // namespace corvexa::runtime::context
