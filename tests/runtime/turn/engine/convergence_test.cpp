// The counters a turn converges by, driven with runs of batch outcomes as
// the engine feeds them: one call begins, its batch is committed, the
// verdict is read.

#include "runtime/turn/engine/convergence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvexa::runtime {
using namespace corvexa::runtime::tools::text_calls;
using namespace corvexa::runtime::turn::engine;
namespace {

// The three numbers count the failed, succeeded and blocked calls of one batch.
constexpr ToolBatchOutcome kFailed{1, 0, 0};
constexpr ToolBatchOutcome kSucceeded{0, 1, 0};
constexpr ToolBatchOutcome kMixed{1, 1, 0};
constexpr ToolBatchOutcome kBlocked{0, 0, 1};

// One engine round: the batch, the facts about the reply, and the expected outcome.
// want_next_stripped defaults to false, so a row that leaves it out asserts that the next call
// keeps its tools.
struct Step {
  ToolBatchOutcome batch;
  bool no_text = false;
  bool budget_near = false;
  bool artifact_first = false;  // the artifact note comes before the verdict, as in the engine
  BatchStep want;
  bool want_next_stripped = false;
};

struct Case {
  std::string what;
  ConvergenceLimits limits;
  std::vector<Step> steps;
};

// Varies the two limits the cases care about and keeps the standard limit for all-failed batches.
ConvergenceLimits limits(std::optional<std::uint32_t> block_stall_after, std::uint32_t tool_only_turns) {
  return {kAllFailedLimit, block_stall_after, tool_only_turns};
}

constexpr BatchStep kGoOn{};
// The second value is the length of the run that led to the verdict; for the budget, which has no
// run, the cases expect 0.
BatchStep verdict(BatchVerdict v, std::uint32_t run) { return {v, run}; }

TEST(ConvergenceCounters, VerdictsOverRunsOfBatches) {
  // The rows also fix which rule wins when several apply. In "the budget comes before the
  // text-less run", the second batch meets both limits and BudgetNear is reported; the third batch
  // would reach the limit of 2 again had the run not started over. In the artifact case the first
  // batch gives no verdict but still counts, so the second reports a stall run of 2, not 1.
  const std::vector<Case> cases = {
      {"three all-failed batches end the turn",
       {},
       {{kFailed, false, false, false, kGoOn},
        {kFailed, false, false, false, kGoOn},
        {kFailed, false, false, false, verdict(BatchVerdict::RepeatedFailures, 3)}}},
      {"a success or a mixed batch breaks the failure run",
       {},
       {{kFailed, false, false, false, kGoOn},
        {kFailed, false, false, false, kGoOn},
        {kSucceeded, false, false, false, kGoOn},
        {kFailed, false, false, false, kGoOn},
        {kFailed, false, false, false, kGoOn},
        {kMixed, false, false, false, kGoOn},
        {kFailed, false, false, false, kGoOn}}},
      {"text-less blocked-only batches strip the next call, then start over",
       limits(2, 12),
       {{kBlocked, true, false, false, kGoOn},
        {kBlocked, true, false, false, verdict(BatchVerdict::BlockStall, 2), true},
        {kBlocked, true, false, false, kGoOn},
        {kBlocked, true, false, false, verdict(BatchVerdict::BlockStall, 2), true}}},
      {"a blocked batch with text is no stall",
       limits(2, 12),
       {{kBlocked, false, false, false, kGoOn},
        {kBlocked, false, false, false, kGoOn},
        {kBlocked, false, false, false, kGoOn}}},
      {"a stall limit of 0 never strips; the text-less run still counts",
       limits(0, 3),
       {{kBlocked, true, false, false, kGoOn},
        {kBlocked, true, false, false, kGoOn},
        {kBlocked, true, false, false, verdict(BatchVerdict::ToolOnly, 3), true}}},
      {"no stall limit at all",
       limits(std::nullopt, 12),
       {{kBlocked, true, false, false, kGoOn}, {kBlocked, true, false, false, kGoOn}}},
      {"text-less batches force an answer at the limit, and the run starts over",
       limits(2, 3),
       {{kSucceeded, true, false, false, kGoOn},
        {kSucceeded, true, false, false, kGoOn},
        {kSucceeded, true, false, false, verdict(BatchVerdict::ToolOnly, 3), true},
        {kSucceeded, true, false, false, kGoOn},
        {kSucceeded, true, false, false, kGoOn}}},
      {"text in a reply ends the text-less run",
       limits(2, 3),
       {{kSucceeded, true, false, false, kGoOn},
        {kSucceeded, true, false, false, kGoOn},
        {kSucceeded, false, false, false, kGoOn},
        {kSucceeded, true, false, false, kGoOn},
        {kSucceeded, true, false, false, kGoOn}}},
      {"a budget about to be passed forces an answer at once",
       {},
       {{kSucceeded, false, true, false, verdict(BatchVerdict::BudgetNear, 0), true}}},
      {"the budget comes before the text-less run",
       limits(2, 2),
       {{kSucceeded, true, false, false, kGoOn},
        {kSucceeded, true, true, false, verdict(BatchVerdict::BudgetNear, 0), true},
        {kSucceeded, true, false, false, kGoOn}}},
      {"a stall that strips the next call leaves the budget for later",
       limits(1, 12),
       {{kBlocked, true, true, false, verdict(BatchVerdict::BlockStall, 1), true}}},
      {"after the artifact note nothing else forces, and the stall keeps counting",
       limits(1, 1),
       {{kBlocked, true, true, true, kGoOn, true},
        {kBlocked, true, false, false, verdict(BatchVerdict::BlockStall, 2), true}}},
      {"repeated failures end the turn even while the next call is stripped",
       limits(2, 12),
       {{kFailed, true, false, true, kGoOn, true},
        {kFailed, true, false, false, kGoOn},
        {kFailed, true, false, false, verdict(BatchVerdict::RepeatedFailures, 3)}}},
  };
  for (const Case& c : cases) {
    // New counters for each case, so no run carries over from the case before.
    ConvergenceCounters counters(c.limits);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      // Starting a call moves a pending strip from the next call to this one. Without it, the flag
      // checked below could still be left from an earlier batch.
      counters.begin_call();
      // The note must precede after_batch, because it already claims the next call and so keeps
      // the other rules from forcing an answer too.
      if (s.artifact_first) counters.note_artifact();
      EXPECT_EQ(counters.after_batch(s.batch, s.no_text, s.budget_near), s.want) << c.what << ", batch " << i + 1;
      EXPECT_EQ(counters.next_call_stripped(), s.want_next_stripped) << c.what << ", batch " << i + 1;
    }
  }
}

// A strip that forces an answer holds that duty for exactly the next call; a
// plain strip (the escape-hatch retry) holds none.
TEST(ConvergenceCounters, StrippedCallsAndTheDutyToAnswer) {
  ConvergenceCounters counters;
  counters.begin_call();
  EXPECT_FALSE(counters.this_call_stripped());
  EXPECT_FALSE(counters.take_forced_answer());

  // Forcing sets two things for the next call: its tools are stripped, and it owes an answer.
  counters.force_convergence();
  EXPECT_TRUE(counters.next_call_stripped());
  EXPECT_FALSE(counters.take_forced_answer());  // not before the stripped call begins
  counters.begin_call();
  EXPECT_TRUE(counters.this_call_stripped());
  EXPECT_FALSE(counters.next_call_stripped());
  // Taking the duty consumes it, so a second query in the same call returns false.
  EXPECT_TRUE(counters.take_forced_answer());
  EXPECT_FALSE(counters.take_forced_answer());
  // The strip lasts for one call; this one has its tools back without any reset by the caller.
  counters.begin_call();
  EXPECT_FALSE(counters.this_call_stripped());

  // Same strip, but without the duty, so the take below must return false even in a stripped call.
  counters.strip_next_call();
  counters.begin_call();
  EXPECT_TRUE(counters.this_call_stripped());
  EXPECT_FALSE(counters.take_forced_answer());

  EXPECT_FALSE(counters.artifact_noted());
  // Noting an artifact does more than set its flag: the next call also owes an answer, as after
  // force_convergence.
  counters.note_artifact();
  EXPECT_TRUE(counters.artifact_noted());
  counters.begin_call();
  EXPECT_TRUE(counters.take_forced_answer());
}

// Cut-off replies that called tools are continued four times; one without
// calls is never continued; a committed batch ends the run.
TEST(ConvergenceCounters, CutOffRepliesAreContinuedFourTimes) {
  // has_calls is the sequence of cut-off replies, and want says for each whether it is continued.
  struct CutOff {
    std::string what;
    std::vector<bool> has_calls;
    std::vector<bool> want;
  };
  const std::vector<CutOff> cases = {
      {"with calls", {true, true, true, true, true, true}, {true, true, true, true, false, false}},
      {"without calls", {false, true}, {false, true}},
  };
  for (const CutOff& c : cases) {
    ConvergenceCounters counters;
    std::vector<bool> got;
    for (bool calls : c.has_calls) got.push_back(counters.continue_cut_off_reply(calls));
    EXPECT_EQ(got, c.want) << c.what;
    // The counter includes every cut-off reply, also those refused: six in the first case, two in
    // the second.
    EXPECT_EQ(counters.cut_off_replies(), c.has_calls.size()) << c.what;
  }
  ConvergenceCounters counters;
  // Uses up all four continuations. Without the committed batch that follows, the last call in
  // this test would be the fifth and be refused.
  for (int i = 0; i < 4; ++i) (void)counters.continue_cut_off_reply(true);
  (void)counters.after_batch(kSucceeded, false, false);
  EXPECT_EQ(counters.cut_off_replies(), 0U);
  EXPECT_TRUE(counters.continue_cut_off_reply(true));
}

}  // namespace
}  // namespace corvexa::runtime
