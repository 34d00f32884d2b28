#include "runtime/turn/engine/turn_engine.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "core/log.h"
#include "core/text.h"
#include "core/text_cut.h"
#include "llm/provider_error_text.h"
#include "runtime/tools/batch_plan.h"
#include "runtime/tools/builtin/tool_group.h"
#include "runtime/tools/gate/tool_budget.h"
#include "runtime/tools/text_calls/staged_tool_use_turn.h"
#include "runtime/turn/turn_routines.h"
#include "runtime/turn/turn_signals.h"

namespace corvexa::runtime::turn::engine {
namespace {

using core::log::Level;
using types::CorvexaError;
using types::Message;

// A tool text as it may appear in a log line.
std::string log_preview(std::string_view text) {
  return llm::cap_message(llm::redact_secrets(text), kToolErrorPreviewChars);
}

}  // namespace

std::optional<TurnResult> TurnEngine::tool_batch(const llm::CompletionResponse& response) {
  nudges_.tool_executed = true;
  const std::string text = response.text();
  const std::string_view trimmed = core::trim_white_space(text);
  const bool no_text = trimmed.empty();
  if (!no_text) push_accumulated_text(tally_.accumulated_text, trimmed);
  tools::text_calls::StagedToolUseTurn staged(response, turn_.session, turn_.in.available_tools, setup_.limits, setup_.artifact_dir);
  tools::text_calls::ToolBatchOutcome batch;
  bool committed = false;
  const auto& calls = response.tool_calls;
  const bool grouped = turn_.opts.parallel_tools && turn_.opts.parallel_tools->enabled && calls.size() >= 2;
  tools::BatchPlan plan;
  if (grouped) plan = tools::plan_batch_with_mcp(calls, *tools_.get(), *turn_.opts.parallel_tools);
  for (std::size_t i = 0; !grouped && i < calls.size(); ++i) plan.push_back({i});
  turn_.ctx.rationale = no_text ? std::nullopt : std::optional<std::string>(trimmed);
  turn_.ctx.recovered_from_text = call_.text_recovered;
  tools::builtin::ToolCallStage stage{turn_.in.tools, turn_.ctx, loop_guard_,
                      LoopGuardTurn{turn_.session, turn_.in.memory, turn_.in.hooks, turn_.manifest.name,
                                    setup_.radur_id_text, turn_.opts, turn_.streaming()}};
  for (const auto& group : plan) {
    tools::builtin::IndexedToolCalls executed;
    if (grouped) {
      auto ran = tools::builtin::execute_tool_group(calls, group, turn_.opts.parallel_tools->max_concurrent, stage);
      if (!ran) return TurnResult(std::unexpected(std::move(ran.error())));
      executed = std::move(*ran);
    } else {
      auto ran = tools::builtin::execute_single_tool_call(calls[group.front()], stage);
      if (!ran) return TurnResult(std::unexpected(std::move(ran.error())));
      executed.emplace_back(group.front(), std::move(*ran));
    }
    std::optional<std::string> failed_tool;
    for (auto& [index, record] : executed) {
      if (record.decision_trace) tally_.decision_traces.push_back(std::move(*record.decision_trace));
      if (record_result(staged, calls[index], std::move(record)) && !failed_tool) failed_tool = calls[index].name;
    }
    if (failed_tool) {
      if (grouped) {
        core::log::event(Level::Warn, "Tool execution failed — skipping remaining tool calls",
                         {{"tool", *failed_tool}});
      }
      std::vector<std::pair<std::string, std::string>> rest;
      for (const auto& c : calls) {
        if (!staged.has_result_for(c.id)) rest.emplace_back(c.id, c.name);
      }
      tools::text_calls::append_skipped_tool_results(staged.results(), rest, tools::text_calls::kHardErrorSkipReason);
      break;
    }
    if (turn_.ctx.stop.stop_requested()) break;
    if (auto mid =
            handle_mid_turn_signal(turn_.in.signals, turn_.manifest.name, turn_.session, working_.messages, staged);
        mid.interrupted) {
      batch += mid.outcome;
      committed = true;
      break;
    }
  }
  if (!committed) {
    staged.pad_missing_results();
    batch += staged.commit(turn_.session, working_.messages);
  }
  (void)turn_.save("Failed to interim-save session: ");
  wait_for_approvals();
  return after_batch(batch, response, no_text);
}

void TurnEngine::wait_for_approvals() {
  if (!history_has_waiting_approval(turn_.session.messages, working_.messages)) return;
  const auto wait = std::chrono::seconds(std::min<std::uint64_t>(
      turn_.opts.approval_wait_secs.value_or(kDefaultApprovalWait.count()), kMaxApprovalWait.count()));
  wait_for_approval_resolutions(wait, turn_.manifest.name, turn_.session, working_.messages, turn_.in.signals,
                                turn_.stream, turn_.ctx.stop);
  (void)turn_.save("Failed to save session after in-loop approval wait: ");
}

bool TurnEngine::record_result(tools::text_calls::StagedToolUseTurn& staged, const types::ToolCall& call, ExecutedToolCall executed) {
  const types::ToolResult& r = executed.result;
  if (r.owner_notice) {
    tally_.owner_notice =
        tally_.owner_notice ? fmt::format("{}\n\n{}", *tally_.owner_notice, *r.owner_notice) : *r.owner_notice;
    send(llm::StreamEvent::OwnerNotice{*r.owner_notice}, "Stream consumer disconnected during owner_notice emit");
  }
  if (r.loaded_tool) tools_.load(*r.loaded_tool);
  tools::gate::BudgetedContent content = tools::gate::ToolBudgetEnforcer(setup_.artifact_dir, setup_.limits)
                                .maybe_persist_result(std::move(executed.model_text), call.id, call.name);
  send(
      llm::StreamEvent::ToolExecutionResult{
          call.name, std::string(core::prefix_chars(content.content, kToolResultPreviewChars)), r.is_error},
      "Stream consumer disconnected — continuing tool loop but will not stream further");
  tools::text_calls::StagedResult staged_result;
  staged_result.block.tool_use_id = call.id;
  staged_result.block.tool_name = call.name;
  staged_result.block.content = std::move(content.content);
  staged_result.block.is_error = r.is_error;
  staged_result.block.status = r.status;
  staged_result.block.approval_request_id = r.approval_request_id;
  staged_result.spilled = content.spilled;
  const bool hard = tools::text_calls::is_hard_error(staged_result.block);
  if (r.is_error) {
    core::log::event(Level::Warn, "Tool execution error",
                     {{"radur", turn_.manifest.name},
                      {"radur_id", setup_.radur_id_text},
                      {"session_id", setup_.session_id_text},
                      {"iteration", call_.iteration},
                      {"tool", call.name},
                      {"status", static_cast<int>(r.status)},
                      {"soft", !hard},
                      {"error_preview", log_preview(staged_result.block.content)}});
  }
  staged.append_result(std::move(staged_result));
  return hard;
}

std::optional<TurnResult> TurnEngine::after_batch(const tools::text_calls::ToolBatchOutcome& batch,
                                                  const llm::CompletionResponse& response, bool no_text) {
  artifact_note();
  const std::optional<BudgetProjection> near = budget_.next_call_passes(tally_.usage, response.usage);
  const BatchStep step = convergence_.after_batch(batch, no_text, near.has_value());
  const std::string& name = turn_.manifest.name;
  switch (step.verdict) {
    case BatchVerdict::Continue:
      break;
    case BatchVerdict::RepeatedFailures:
      core::log::event(
          Level::Warn,
          fmt::format("Tool failures in {} consecutive iterations — exiting {}", step.run,
                      turn_.streaming() ? "streaming loop" : "loop"),
          {{"radur", name}, {"consecutive_all_failed", step.run}, {"hard_error_count", batch.hard_errors}});
      fire_loop_end(Json{{"iterations", call_.iteration + 1},
                         {"reason", "tool_failure"},
                         {"error_count", batch.hard_errors},
                         {"consecutive_all_failed", step.run},
                         {"session_id", setup_.session_id_text},
                         {"is_fork", turn_.opts.is_fork}});
      return TurnResult(std::unexpected(CorvexaError::repeated_tool_failures(step.run, batch.hard_errors)));
    case BatchVerdict::BlockStall:
      core::log::event(Level::Warn,
                       "Persistent loop-guard block stall — forcing one tools-stripped completion so the user gets a "
                       "reply (#5979)",
                       {{"radur", name},
                        {"consecutive_block_only", step.run},
                        {"threshold", setup_.convergence.block_stall_after.value_or(0)}});
      break;
    case BatchVerdict::BudgetNear:
      core::log::event(
          Level::Warn,
          "Approaching per-turn token budget — forcing one tools-stripped completion so the user gets "
          "an answer",
          {{"radur", name}, {"spent", near->spent}, {"limit", *budget_.limit()}, {"estimated_next", near->next}});
      break;
    case BatchVerdict::ToolOnly:
      core::log::event(
          Level::Warn, "Tool-only loop — forcing one tools-stripped completion so the user gets an answer",
          {{"radur", name}, {"consecutive_tool_only", step.run}, {"threshold", setup_.convergence.tool_only_turns}});
      break;
  }
  return std::nullopt;
}

void TurnEngine::artifact_note() {
  if (convergence_.artifact_noted()) return;
  const auto artifacts =
      tools::text_calls::harvest_turn_artifacts(std::span<const Message>(turn_.session.messages)
                                 .subspan(std::min(setup_.turn_start_index, turn_.session.messages.size())));
  if (artifacts.empty()) return;
  std::string note =
      "[System] A tool call in this turn created the artifact(s) below. Reply to the user now with the link(s) and "
      "a one-line confirmation. Do not call another tool.\n";
  for (const auto& a : artifacts) note += fmt::format("- {}\n", a);
  Message message = Message::user(std::move(note));
  turn_.session.push_message(message);
  working_.messages.push_back(std::move(message));
  convergence_.note_artifact();
  core::log::event(Level::Warn, "Artifact created — forcing one tools-stripped completion so the user gets the link",
                   {{"radur", turn_.manifest.name}, {"artifact", artifacts.front()}});
}

}  // namespace corvexa::runtime::turn::engine
