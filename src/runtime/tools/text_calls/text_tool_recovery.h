#pragma once

// Recovery of tool calls that a model wrote into its reply text: function
// tags, tool tags, fenced and backticked snippets, bracketed blocks (JSON or
// arrow form), tool-call tags, the escaped-attribute form and, when nothing
// else matched, bare JSON objects. A turn that gets a text reply with no
// structured calls runs the recovered calls as if the model had issued them.
//
// Pure apart from its log lines and the random identifiers; safe from any
// thread. Work is linear in the text: every tag search moves forward, and the
// bare-object scan stops (with a warning) once it has read
// kBareJsonScanBudgetFactor times the text.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "types/tool/tool.h"

namespace corvexa::runtime::tools::text_calls {

// Prefix of the identifier of every recovered call.
inline constexpr std::string_view kRecoveredCallIdPrefix = "recovered_";
// The bare-object scan reads at most this many times the text's length (plus
// one kibibyte) before it gives up; nested or unclosed objects otherwise make
// it quadratic.
inline constexpr std::size_t kBareJsonScanBudgetFactor = 8;

// The calls written in `text` to tools among `tools`, in the order found;
// calls to tools not offered are dropped. Empty when there is none. Never
// fails.
std::vector<types::ToolCall> recover_text_tool_calls(std::string_view text,
                                                     std::span<const types::ToolDefinition> tools);

}  // namespace corvexa::runtime::tools::text_calls
