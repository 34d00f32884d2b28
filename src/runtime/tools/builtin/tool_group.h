#pragma once

// Running the tool calls of one response: one call at a time, or one planned
// group whose members run concurrently on threads of their own, at most a
// given number at once. Every call passes the loop guard first; blocked calls
// are answered without running, and a circuit break ends the turn with its
// error. Results come back in call order whatever order they finished in.
//
// Called from the turn's thread only; the executor is called from the group's
// threads and must be safe for concurrent use.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/turn/loop_guard.h"
#include "runtime/turn/loop_services.h"
#include "runtime/turn/loop_types.h"
#include "types/error.h"
#include "types/tool/tool.h"

namespace corvexa::runtime::tools::builtin {

// What running a call borrows from its turn.
struct ToolCallStage {
  turn::ToolExecutor* tools = nullptr;  // null: every call fails as unavailable
  turn::TurnContext& context;
  turn::LoopGuard& guard;
  turn::LoopGuardTurn turn;
};

// The call's record after the loop guard, the executor, the guard's warning
// and its outcome notes; the tool-call metric is counted. An error ends the
// turn (a circuit break is one).
std::expected<turn::ExecutedToolCall, types::CorvexaError> execute_single_tool_call(const types::ToolCall& call,
                                                                              ToolCallStage& stage);

using IndexedToolCalls = std::vector<std::pair<std::size_t, turn::ExecutedToolCall>>;

// Runs the calls at `group` (indices into `calls`, which must be in range):
// all are prechecked in order before any runs; the ones let through run at
// most `max_concurrent` at once (0: all at once). Outcomes are fed to the
// guard in index order once all have finished. Answers every member's record
// in index order, or the first error a precheck or a call gave (after every
// started call has finished; nothing of the group is kept).
std::expected<IndexedToolCalls, types::CorvexaError> execute_tool_group(const std::vector<types::ToolCall>& calls,
                                                                        std::span<const std::size_t> group,
                                                                        std::uint32_t max_concurrent,
                                                                        ToolCallStage& stage);

}  // namespace corvexa::runtime::tools::builtin
