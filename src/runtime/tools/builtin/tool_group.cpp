#include "runtime/tools/builtin/tool_group.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>

#include <fmt/core.h>

#include "core/sync.h"
#include "runtime/tools/tool_call_metrics.h"

namespace corvexa::runtime::tools::builtin {
namespace {

using types::CorvexaError;
using Outcome = std::expected<turn::ExecutedToolCall, CorvexaError>;

turn::ExecutedToolCall unavailable(const types::ToolCall& call) {
  turn::ExecutedToolCall out;
  out.result.tool_use_id = call.id;
  out.result.content = fmt::format("Tool '{}' is not available in this turn", call.name);
  out.result.is_error = true;
  out.result.status = types::ToolExecutionStatus::Error;
  out.model_text = out.result.content;
  return out;
}

// The per-call core (ToolCallCore, or any executor, under a clock for those
// that do not time themselves), and the guard's warning after the result the
// model sees, so that no cut removes it. Safe to run on a group's thread.
Outcome run_core(const types::ToolCall& call, const turn::LoopGuardVerdict& verdict, ToolCallStage& stage) {
  const auto started = std::chrono::steady_clock::now();
  Outcome out;
  if (!stage.tools) {
    out = unavailable(call);
  } else {
    try {
      out = stage.tools->execute(call, stage.context);
    } catch (const std::exception& e) {
      out = std::unexpected(CorvexaError::tool_execution(call.id, e.what()));
    }
  }
  if (!out) return out;
  if (!out->execution_secs) {
    out->execution_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  if (verdict.kind == turn::LoopGuardVerdict::Kind::Warn) out->model_text += fmt::format("\n\n[LOOP GUARD] {}", verdict.text);
  return out;
}

void count(const ToolCallStage& stage, const types::ToolCall& call, const Outcome& out) {
  if (out) {
    record_tool_call_metric(stage.turn.radur_id, call.name, out->result.is_error,
                            out->result.status, out->execution_secs);
  } else {
    record_tool_call_metric(stage.turn.radur_id, call.name, true, types::ToolExecutionStatus::Error, std::nullopt);
  }
}

// The precheck with its metric: a blocked call is counted with its record, a
// failing precheck as a circuit break.
std::expected<turn::PrecheckOutcome, CorvexaError> precheck(const types::ToolCall& call, ToolCallStage& stage) {
  auto checked = turn::precheck_loop_guard(stage.guard, call, stage.turn);
  if (!checked) {
    record_tool_call_metric(stage.turn.radur_id, call.name, true, std::nullopt, std::nullopt);
  } else if (!checked->proceeds()) {
    const auto& record = std::get<turn::ExecutedToolCall>(checked->value);
    record_tool_call_metric(stage.turn.radur_id, call.name, record.result.is_error,
                            record.result.status, std::nullopt);
  }
  return checked;
}

struct Completion {
  std::size_t index = 0;
  Outcome outcome;
};

}  // namespace

std::expected<turn::ExecutedToolCall, CorvexaError> execute_single_tool_call(const types::ToolCall& call,
                                                                       ToolCallStage& stage) {
  auto checked = precheck(call, stage);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (!checked->proceeds()) return std::get<turn::ExecutedToolCall>(std::move(checked->value));
  Outcome out = run_core(call, std::get<turn::LoopGuardVerdict>(checked->value), stage);
  count(stage, call, out);
  if (out) turn::record_loop_guard_outcome(stage.guard, call, *out);
  return out;
}

std::expected<IndexedToolCalls, CorvexaError> execute_tool_group(const std::vector<types::ToolCall>& calls,
                                                                 std::span<const std::size_t> group,
                                                                 std::uint32_t max_concurrent, ToolCallStage& stage) {
  IndexedToolCalls blocked;
  std::vector<std::pair<std::size_t, turn::LoopGuardVerdict>> queued;
  for (std::size_t index : group) {
    auto checked = precheck(calls.at(index), stage);
    if (!checked) return std::unexpected(std::move(checked.error()));
    if (checked->proceeds()) {
      queued.emplace_back(index, std::get<turn::LoopGuardVerdict>(std::move(checked->value)));
    } else {
      blocked.emplace_back(index, std::get<turn::ExecutedToolCall>(std::move(checked->value)));
    }
  }

  // Every member sends exactly one completion, so the channel never fills.
  auto [done_tx, done_rx] = core::bounded_channel<Completion>(std::max<std::size_t>(queued.size(), 1));
  const std::size_t limit =
      max_concurrent == 0 ? queued.size() : std::min<std::size_t>(max_concurrent, queued.size());
  std::vector<std::jthread> workers;
  workers.reserve(queued.size());
  std::size_t next = 0;
  auto start_next = [&] {
    const std::size_t slot = next++;
    workers.emplace_back([&, slot, tx = done_tx]() mutable {
      const auto& [index, verdict] = queued[slot];
      (void)tx.send(Completion{index, run_core(calls[index], verdict, stage)});
    });
  };
  while (next < limit) start_next();

  IndexedToolCalls executed;
  std::optional<CorvexaError> first_error;
  for (std::size_t finished = 0; finished < queued.size(); ++finished) {
    std::optional<Completion> done = done_rx.receive();
    if (next < queued.size()) start_next();
    if (!done) continue;
    count(stage, calls[done->index], done->outcome);
    if (!done->outcome) {
      if (!first_error) first_error = std::move(done->outcome.error());
    } else {
      executed.emplace_back(done->index, std::move(*done->outcome));
    }
  }
  workers.clear();
  if (first_error) return std::unexpected(std::move(*first_error));

  auto by_index = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::sort(executed.begin(), executed.end(), by_index);
  for (auto& [index, record] : executed) turn::record_loop_guard_outcome(stage.guard, calls[index], record);
  for (auto& entry : blocked) executed.push_back(std::move(entry));
  std::stable_sort(executed.begin(), executed.end(), by_index);
  return executed;
}

}  // namespace corvexa::runtime::tools::builtin
