/*
 * Turns runs of tool batches into calls without tools. A strip waits in strip_next_ until
 * begin_call() moves it to the call in hand; take_forced_answer() then yields a forced call's duty
 * to answer once.
 */
#include "runtime/turn/engine/convergence.h"

namespace corvexa::runtime::turn::engine {

BatchStep ConvergenceCounters::after_batch(const tools::text_calls::ToolBatchOutcome& batch, bool no_text, bool budget_near) {
  cut_off_ = 0;
  // One success, or a batch without hard errors, restarts the run: fail, fail, success, fail
  // counts 1.
  all_failed_ = batch.hard_errors > 0 && batch.successes == 0 ? all_failed_ + 1 : 0;
  if (batch.hard_errors > 0 && all_failed_ >= limits_.all_failed) return {BatchVerdict::RepeatedFailures, all_failed_};

  const bool blocked_only = batch.hard_errors == 0 && batch.successes == 0 && batch.soft_errors > 0 && no_text;
  block_only_ = blocked_only ? block_only_ + 1 : 0;
  BatchStep step;
  if (limits_.block_stall_after && *limits_.block_stall_after > 0 && block_only_ >= *limits_.block_stall_after &&
      !strip_next_) {
    step = {BatchVerdict::BlockStall, block_only_};
    strip_next_ = true;
    block_only_ = 0;
  }
  tool_only_ = no_text ? tool_only_ + 1 : 0;
  // A strip already pending or set just above skips the checks below, though tool_only_ has been
  // updated.
  if (strip_next_) return step;
  if (budget_near) {
    force_convergence();
    return {BatchVerdict::BudgetNear, 0};
  }
  if (tool_only_ >= limits_.tool_only_turns) {
    // Taken before force_convergence() zeroes the count it reports.
    step = {BatchVerdict::ToolOnly, tool_only_};
    force_convergence();
  }
  return step;
}

void ConvergenceCounters::begin_call() {
  stripped_now_ = strip_next_;
  strip_next_ = false;
}

bool ConvergenceCounters::take_forced_answer() {
  if (!stripped_now_ || !forced_answer_pending_) return false;
  forced_answer_pending_ = false;
  return true;
}

void ConvergenceCounters::force_convergence() {
  strip_next_ = true;
  forced_answer_pending_ = true;
  tool_only_ = 0;
}

void ConvergenceCounters::note_artifact() {
  force_convergence();
  artifact_noted_ = true;
}

bool ConvergenceCounters::continue_cut_off_reply(bool has_tool_calls) {
  ++cut_off_;
  // With the limit of 4, a fourth cut-off reply may continue and a fifth may not.
  return cut_off_ <= kMaxTokensContinuations && has_tool_calls;
}

}  // namespace corvexa::runtime::turn::engine
