// The goal-run text protocol: the markers of a tick reply, the verifier's
// verdict, the evaluator's answer, the failure streaks and the prompt's
// learnings section.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/goals/goal_text.h"

namespace corvexa::kernel::goals {
namespace {

TEST(GoalTickReply, MarkersAreReadOnlyAtTheStartOfALine) {
  struct Case {
    const char* reply;
    std::optional<std::uint8_t> progress;
    bool done;
    bool blocked;
  };
  // Case and leading spaces do not matter, and a later progress line replaces an earlier one.
  // Progress must be a plain number filling the rest of its line: 250 is capped at 100, while a
  // minus sign, a percent sign or a value past 32 bits gives none. A done marker must end at a
  // word boundary, so "GOAL_DONE." counts but a following underscore, letter or é does not. Done
  // and blocked can both be set.
  const std::vector<Case> cases{
      {"goal_progress: 40", 40, false, false},
      {"GOAL_PROGRESS: +7", 7, false, false},
      {"GOAL_PROGRESS: 250", 100, false, false},
      {"GOAL_PROGRESS: -5", std::nullopt, false, false},
      {"GOAL_PROGRESS: 50%", std::nullopt, false, false},
      {"GOAL_PROGRESS:", std::nullopt, false, false},
      {"GOAL_PROGRESS: 4294967296", std::nullopt, false, false},
      {"GOAL_PROGRESS: 30\r\nGOAL_PROGRESS: 60", 60, false, false},
      {"GOAL_PROGRESS: 100 GOAL_DONE", std::nullopt, false, false},
      {"GOAL_DONE", std::nullopt, true, false},
      {"   goal_done", std::nullopt, true, false},
      {"GOAL_DONE.", std::nullopt, true, false},
      {"GOAL_COMPLETE: shipped", std::nullopt, true, false},
      {"GOAL_DONE_SOON", std::nullopt, false, false},
      {"GOAL_DONEX", std::nullopt, false, false},
      {"GOAL_DONE\xc3\xa9", std::nullopt, false, false},
      {"I think GOAL_DONE", std::nullopt, false, false},
      {"**GOAL_DONE**", std::nullopt, false, false},
      {"GOAL_BLOCKED\nGOAL_DONE", std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    const TickReport report = parse_tick(c.reply);
    EXPECT_EQ(report.progress, c.progress) << c.reply;
    EXPECT_EQ(report.done, c.done) << c.reply;
    EXPECT_EQ(report.blocked, c.blocked) << c.reply;
  }
  // Learnings are trimmed, and a marker with nothing after it adds no entry.
  EXPECT_EQ(parse_tick("GOAL_LEARNED:   Cache the token  \nGOAL_LEARNED:").learnings,
            std::vector<std::string>{"Cache the token"});
}

TEST(GoalVerdicts, OnlyAPassingVerdictLineAndAnUnopposedYesCount) {
  // An earlier FAIL line does not block a later PASS.
  for (const char* passes : {"VERDICT: PASS", "verdict: pass", "VERDICT:PASS", "VERDICT: FAIL\nVERDICT: PASS"}) {
    EXPECT_TRUE(verdict_passes(passes)) << passes;
  }
  for (const char* fails : {"VERDICT: PASSED", "VERDICT: NEEDS_REWORK", "Verdict - PASS", "**VERDICT:** PASS", ""}) {
    EXPECT_FALSE(verdict_passes(fails)) << fails;
  }
  for (const char* met : {"YES", "yes.", "Yes, done"}) EXPECT_TRUE(evaluator_answer_met(met)) << met;
  // The answer must contain yes as a whole word and no opposing "no", so "Yes and no" and "YESS"
  // both fail.
  for (const char* not_met : {"NO", "Yes and no", "Not yet", "YESS", ""}) {
    EXPECT_FALSE(evaluator_answer_met(not_met)) << not_met;
  }
}

TEST(GoalGateStreak, RateLimitsAndOtherFailuresCountApart) {
  GateStreak streak;
  const std::string limited = "provider busy [rate_limit_defer_ms] 500";
  EXPECT_EQ(streak.record(limited), std::nullopt);
  EXPECT_EQ(streak.record(limited), std::nullopt);
  EXPECT_EQ(streak.record("boom"), std::nullopt);
  // The third rate-limited failure ends the run even though "boom" came between, so other failures
  // do not restart that count.
  EXPECT_EQ(streak.record(limited), GateEnd::RateLimited);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(streak.record("boom"), std::nullopt);
  // This is the fifth "boom" in all, counting the one recorded among the rate-limited failures.
  EXPECT_EQ(streak.record("boom"), GateEnd::Stopped);
  streak.reset();
  EXPECT_EQ(streak.record("boom"), std::nullopt);
}

TEST(GoalTickPrompt, LoopEngineeringListsTheNewestSixLearnings) {
  std::vector<std::string> learnings;
  for (int i = 1; i <= 8; ++i) learnings.push_back("lesson " + std::to_string(i));
  // Without loop engineering the learnings are ignored even when passed in: the instructions
  // follow the iteration line directly. An empty description is shown as "(none)".
  const std::string plain = build_tick_prompt({"T", "", 10, 3, 25, false, &learnings, false});
  EXPECT_NE(plain.find("Description: (none)\nCurrent progress: 10%\nIteration: 3 of 25\n\nTake the next"),
            std::string::npos)
      << plain;
  const std::string loop = build_tick_prompt({"T", "d", 10, 3, 25, true, &learnings, true});
  // Of eight lessons the newest six remain, 3 to 8, listed oldest first. The two checks below pin
  // both ends of that list.
  EXPECT_EQ(loop.find("- lesson 2\n"), std::string::npos);
  EXPECT_NE(loop.find("Iteration: 3 of 25\n\n## What earlier iterations learned\n- lesson 3\n"), std::string::npos)
      << loop;
  EXPECT_NE(loop.find("- lesson 8\n\n\n## Loop engineering\nA separate verifier"), std::string::npos) << loop;
  const std::vector<std::string> none;
  // An empty list leaves out the heading too.
  EXPECT_EQ(build_tick_prompt({"T", "d", 0, 1, 5, true, &none, false}).find("## What earlier"), std::string::npos);
  // Title and description are trimmed before use. If both are blank there is no goal text at all;
  // otherwise they are joined with a dash.
  EXPECT_EQ(evaluator_goal_text("  ", " \n"), std::nullopt);
  EXPECT_EQ(evaluator_goal_text(" Ship ", "it"), "Ship \u2014 it");
}

}  // namespace
}  // namespace corvexa::kernel::goals
