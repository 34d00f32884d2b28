// The goal record's JSON reader, including documents written before the
// record was typed, and the parser of the goal chat command's arguments.

#include <gtest/gtest.h>

#include "core/serde/serde.h"
#include "types/scheduler/goal.h"

namespace corvexa::types {
namespace {

constexpr std::string_view kId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr std::string_view kAgent = "9f0d5c1a-3b2e-4f6a-8c7d-1e2f3a4b5c6d";

// A goal object with the required members and `extra` spliced in.
std::string goal_text(std::string_view extra, std::string_view status = R"("pending")") {
  return std::string(R"({"id":")") + std::string(kId) + R"(","title":"Ship it","status":)" + std::string(status) +
         R"(,"created_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-02T03:04:05+00:00")" +
         (extra.empty() ? "" : ",") + std::string(extra) + "}";
}

TEST(GoalRecord, MissingMembersTakeTheirDefaults) {
  auto goal = serde::from_json<Goal>(goal_text(R"("tick_interval_secs":null,"other":1)"));
  ASSERT_TRUE(goal) << goal.error().display();
  EXPECT_EQ(goal->id.to_string(), kId);
  EXPECT_EQ(goal->description, "");
  EXPECT_EQ(goal->progress, 0);
  EXPECT_FALSE(goal->loop_engineering);
  EXPECT_FALSE(goal->tick_interval_secs);
  EXPECT_FALSE(goal->radur_id);
  EXPECT_EQ(goal->status, GoalStatus::Pending);
}

TEST(GoalRecord, StatusTakesItsTextOrAOneMemberObject) {
  auto completed = serde::from_json<Goal>(goal_text("", R"({"completed":null})"));
  ASSERT_TRUE(completed) << completed.error().display();
  EXPECT_EQ(completed->status, GoalStatus::Completed);
  auto in_progress = serde::from_json<Goal>(goal_text("", R"("in_progress")"));
  ASSERT_TRUE(in_progress);
  EXPECT_EQ(display_name(in_progress->status), "in_progress");
  for (const auto* status : {R"("done")", R"({})", R"({"pending":null,"completed":null})", "3"}) {
    EXPECT_FALSE(serde::from_json<Goal>(goal_text("", status))) << status;
  }
}

TEST(GoalRecord, BadMembersAreRefused) {
  const std::pair<std::string, std::string_view> cases[] = {
      {goal_text(R"("progress":300)"), ""},
      {goal_text(R"("progress":-1)"), ""},
      {goal_text(R"("progress":5.0)"), ""},
      {goal_text(R"("radur_id":"agent-one")"), ""},
      {goal_text(R"("title":"again")"), "duplicate field `title`"},
      {R"({"id":")" + std::string(kId) + R"(","status":"pending","created_at":"2026-01-02T03:04:05Z",)"
       R"("updated_at":"2026-01-02T03:04:05Z"})",
       "missing field `title`"},
  };
  for (const auto& [text, message] : cases) {
    auto goal = serde::from_json<Goal>(text);
    ASSERT_FALSE(goal) << text;
    if (!message.empty()) {
      EXPECT_EQ(goal.error().message, message) << text;
    }
  }
}

// Documents the goal routes wrote before identifiers were typed may hold an
// empty text for a cleared agent; they still load, as no agent.
TEST(GoalRecord, OlderDocumentsStillLoad) {
  auto goal = serde::from_json<Goal>(goal_text(std::string(R"("radur_id":")") + std::string(kAgent) +
                                               R"(","verify_radur_id":"","parent_id":null,"progress":40,)"
                                               R"("description":null,"loop_engineering":null)"));
  ASSERT_TRUE(goal) << goal.error().display();
  EXPECT_EQ(goal->radur_id->to_string(), kAgent);
  EXPECT_FALSE(goal->verify_radur_id);
  EXPECT_FALSE(goal->parent_id);
  EXPECT_EQ(goal->progress, 40);
  EXPECT_EQ(goal->description, "");
  EXPECT_FALSE(goal->loop_engineering);
  // What the record writes reads back as the same goal.
  auto again = serde::from_json<Goal>(serde::to_json(*goal));
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(*again, *goal);
}

TEST(GoalArgs, DescriptionAndFlag) {
  using Parsed = std::optional<std::pair<std::string, bool>>;
  const std::pair<std::string_view, Parsed> cases[] = {
      {" \tbuild\t the   site ", Parsed{{"build the site", false}}},
      {"--loop-engineering", std::nullopt},
      {"  ", std::nullopt},
      {"--loop-engineering build it", Parsed{{"build it", true}}},
      {"build it --loop-engineering", Parsed{{"build it", true}}},
      {"build --loop-engineering it", Parsed{{"build it", true}}},
      {"build--loop-engineeringit", Parsed{{"build it", true}}},
      {"a\u3000b", Parsed{{"a b", false}}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_goal_args(text), expected) << text;
}

}  // namespace
}  // namespace corvexa::types
