// The replies of stopped turns: the template with or without the model's
// text, the workspace note and the artifacts block.

#include "runtime/turn/forced_stop_replies.h"

#include <gtest/gtest.h>

namespace corvexa::runtime {
using namespace corvexa::runtime::turn;
namespace {

// Starts with a space because the replies append it directly to the end of a sentence.
const std::string kNote =
    " Any files created during this turn may already be saved in the agent workspace at /w/helper — ask me to "
    "deliver them if you need them.";

// Text of nothing but whitespace counts as no answer and selects the template without it; real
// text is trimmed and placed before the bracket. Without a workspace path the note is left out.
TEST(ForcedStopReplies, IterationCap) {
  EXPECT_EQ(max_iterations_reply("  \n ", 7),
            "[Stopped after 7 iterations without a final answer. The task may be incomplete — try again, narrow the "
            "request, or split it into smaller steps.]");
  EXPECT_EQ(max_iterations_reply(" half done ", 3, "/w/helper"),
            "half done\n\n[Stopped after 3 iterations — the task may be incomplete; the text above is the best result "
            "so far." + kNote + "]");
}

TEST(ForcedStopReplies, Budget) {
  // Here the order is reversed: the bracketed notice comes first and the trimmed text follows it
  // after one space.
  EXPECT_EQ(per_turn_budget_reply(120, 100, "  partial  ", "/w/helper"),
            "[Turn stopped: per-turn token budget exceeded — used 120 billable tokens (prompt-cache reads excluded), "
            "limit 100." + kNote + "] partial");
}

TEST(ForcedStopReplies, ConvergenceWithArtifacts) {
  const std::vector<std::string> artifacts = {"report.pdf", "chart.png"};
  // Only the start and the end are compared. The workspace note comes before the artifact list,
  // and the closing bracket stands on its own line after the last artifact.
  const std::string reply = convergence_hard_stop_reply_with_artifacts("", artifacts, "/w/helper");
  EXPECT_TRUE(reply.starts_with("[The agent kept calling tools without producing a final answer, so I stopped the "
                                "turn to avoid a runaway loop."));
  EXPECT_TRUE(reply.ends_with(kNote + "\n\nCreated artifacts:\n- report.pdf\n- chart.png\n]")) << reply;
}

}  // namespace
}  // namespace corvexa::runtime
