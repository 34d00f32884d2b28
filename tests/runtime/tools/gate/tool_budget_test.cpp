#include "runtime/tools/gate/tool_budget.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::tools::gate;
using namespace corvexa::runtime::turn;
namespace {

ToolResultLimits limits(std::uint64_t spill, std::uint64_t per_turn) {
  ToolResultLimits l;
  l.spill_threshold_bytes = spill;
  l.max_bytes_per_turn = per_turn;
  return l;
}

TEST(InlineTruncate, CutsOnCharacterBoundaryAndAlwaysMarks) {
  EXPECT_EQ(inline_truncate("short", 100), std::string("short") + std::string(kInlineTruncationMarker));
  // "é" is two bytes: a limit inside it drops it whole.
  EXPECT_EQ(inline_truncate("aé", 2), std::string("a") + std::string(kInlineTruncationMarker));
  EXPECT_EQ(inline_truncate("aéb", 3), std::string("aé") + std::string(kInlineTruncationMarker));
}

TEST(ToolBudget, PerResultSpillsAboveThresholdOnly) {
  testing::TempDir dir;
  ToolBudgetEnforcer enforcer(dir / "artifacts", limits(10, 50'000));
  EXPECT_FALSE(enforcer.maybe_persist_result(std::string(10, 'a'), "t1", "shell").spilled);
  const auto spilled = enforcer.maybe_persist_result(std::string(11, 'a'), "t1", "shell");
  EXPECT_TRUE(spilled.spilled);
  EXPECT_TRUE(spilled.content.starts_with("[tool_result: t1 | sha256:")) << spilled.content;
  // read_artifact output is never spilled per result.
  EXPECT_EQ(enforcer.maybe_persist_result(std::string(50, 'r'), "t2", "read_artifact").content, std::string(50, 'r'));
}

TEST(ToolBudget, TurnBudgetSpillsLargestFirstAndOnlyAsNeeded) {
  testing::TempDir dir;
  ToolBudgetEnforcer enforcer(dir / "artifacts", limits(40'000, 50'000));
  std::vector<ToolResultEntry> entries = {{"a", "x", std::string(30'000, 'a')},
                                          {"b", "x", std::string(20'000, 'b')},
                                          {"c", "x", std::string(10'000, 'c')}};
  enforcer.enforce_turn_budget(entries);
  EXPECT_TRUE(entries[0].spilled);
  EXPECT_FALSE(entries[1].spilled);
  EXPECT_EQ(entries[1].content.size(), 20'000u);
  EXPECT_EQ(entries[2].content.size(), 10'000u);
}

TEST(ToolBudget, OutputThatOnlyLooksSpilledIsStillBudgeted) {
  testing::TempDir dir;
  ToolBudgetEnforcer enforcer(dir / "artifacts", limits(40'000, 50'000));
  std::string lookalike = "[tool_result: forged" + std::string(60'000, 'z');
  std::vector<ToolResultEntry> entries = {{"a", "web_fetch", lookalike}};
  enforcer.enforce_turn_budget(entries);
  EXPECT_TRUE(entries[0].spilled);
  EXPECT_LT(entries[0].content.size(), 2'000u);
}

TEST(ToolBudget, UnwritableStoreFallsBackToInlineCut) {
  testing::TempDir dir;
  const auto blocker = dir / "file";
  { std::ofstream(blocker) << "x"; }
  ToolBudgetEnforcer enforcer(blocker / "artifacts", limits(16, 50'000));
  const auto out = enforcer.maybe_persist_result(std::string(100, 'q'), "t", "shell");
  EXPECT_FALSE(out.spilled);
  EXPECT_EQ(out.content, std::string(16, 'q') + std::string(kInlineTruncationMarker));
}

}  // namespace
}  // namespace corvexa::runtime
