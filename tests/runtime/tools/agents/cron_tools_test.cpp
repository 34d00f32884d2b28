// The schedule and cron tools: schedule phrases and cron fields, and that an
// agent acts only on its own jobs and never removes one.

#include <gtest/gtest.h>

#include <map>

#include "runtime/handle/cron_control.h"
#include "runtime/tools/agents/cron_tools.h"

namespace corvexa::runtime::tools::agents {
namespace {

TEST(ScheduleTools, PhrasesAndCronFieldsBecomeFiveFieldExpressions) {
  // Five-field input passes through unchanged, including 7 as a weekday. Phrases ignore case and
  // outer spaces. Hours are turned into the 24-hour clock: 6:30pm becomes "30 18", 12am becomes
  // hour 0, and 18 without am or pm is taken as it is.
  const std::pair<std::string_view, std::string_view> accepted[] = {
      {"0 */5 * * *", "0 */5 * * *"},        {"* * * * 7", "* * * * 7"},
      {"  Every 15 Minutes ", "*/15 * * * *"}, {"every 1 minutes", "*/1 * * * *"},
      {"every hour", "0 * * * *"},           {"every 6 hours", "0 */6 * * *"},
      {"daily at 9am", "0 9 * * *"},         {"weekdays at 6:30pm", "30 18 * * 1-5"},
      {"weekends at 12am", "0 0 * * 0,6"},   {"daily at 18", "0 18 * * *"},
      {"monthly", "0 0 1 * *"},
  };
  for (const auto& [phrase, cron] : accepted) {
    auto parsed = parse_schedule_phrase(phrase);
    ASSERT_TRUE(parsed) << phrase << ": " << parsed.error();
    EXPECT_EQ(*parsed, cron) << phrase;
  }
  // Fields are checked one by one and the message names the faulty one. A star is valid alone or
  // with a step, but not as an item in a list, so "*,5" fails. "0am" is refused because a 12-hour
  // clock has no hour 0, though 12am is accepted above.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"0 */0 * * *", "hour step must be >= 1, got 0"},
      {"60 * * * *", "minute must be 0-59, got 60"},
      {"5-1 * * * *", "minute range start 5 > end 1"},
      {"*,5 * * * *", "Invalid minute value in cron: '*'"},
      {"every 0 minutes", "Minutes must be 1-59, got 0"},
      {"every 24 hours", "Hours must be 1-23, got 24"},
      {"every five minutes", "Invalid number in 'every five minutes'"},
      {"weekends at 25:00", "Hour must be 0-23, got 25"},
      {"daily at 0am", "Invalid hour: 0"},
  };
  for (const auto& [phrase, message] : refused) {
    auto parsed = parse_schedule_phrase(phrase);
    ASSERT_FALSE(parsed) << phrase;
    EXPECT_EQ(parsed.error(), message) << phrase;
  }
  EXPECT_TRUE(parse_schedule_phrase("tomorrow").error().starts_with("Could not parse schedule 'tomorrow'"));
}

// A kernel holding jobs per agent, recording what the tools ask of it.
class FakeCron final : public handle::CronControl {
 public:
  std::expected<std::string, types::CorvexaError> cron_create(std::string_view radur, Json job,
                                                              std::optional<std::string> owner) override {
    created.emplace_back(std::string(radur), std::move(job));
    last_owner = std::move(owner);
    return std::string(R"({"job_id":"j","status":"created","owner":null})");
  }
  std::expected<std::vector<Json>, types::CorvexaError> cron_list(std::string_view radur) override {
    // Indexing the map adds an empty list for an unknown agent, so the result is no jobs and not
    // an error.
    return jobs[std::string(radur)];
  }
  // Accepts any id without asking whose it is, so keeping agents apart is left to the tools under
  // test.
  std::expected<void, types::CorvexaError> cron_set_enabled(std::string_view id, bool enabled) override {
    toggled.emplace_back(std::string(id), enabled);
    return {};
  }

  std::map<std::string, std::vector<Json>> jobs;
  std::vector<std::pair<std::string, Json>> created;
  std::optional<std::string> last_owner;
  std::vector<std::pair<std::string, bool>> toggled;
};

TEST(ScheduleTools, CreateBuildsTheJobAndTogglesStayWithTheCallersJobs) {
  FakeCron kernel;
  // A disabled job without a next run time, which the listing further down relies on.
  kernel.jobs["me"] = {Json{{"id", "mine"}, {"name", "a"}, {"enabled", false}, {"schedule", {{"expr", "0 9 * * *"}}}}};
  kernel.jobs["other"] = {Json{{"id", "theirs"}}};
  // Agent, peer and owner, in the order in which the checks below find them used.
  const CronCaller caller{"me", "peer-7", "user:1"};

  auto created = tool_schedule_create(
      Json{{"description", "Check the inbox!"}, {"schedule", "Daily at 9am"}, {"tz", "Europe/Berlin"}}, &kernel, caller);
  ASSERT_TRUE(created) << created.error().display();
  // The reply shows the derived expression beside the phrase as it was typed, capitals included.
  EXPECT_NE(created->find("Cron: 0 9 * * *\n  Original: Daily at 9am"), std::string::npos);
  const Json& job = kernel.created.back().second;
  // The name is made from the description, without its exclamation mark.
  EXPECT_EQ(job["name"], "Check the inbox");
  EXPECT_EQ(job["schedule"], (Json{{"kind", "cron"}, {"expr", "0 9 * * *"}, {"tz", "Europe/Berlin"}}));
  EXPECT_EQ(job["peer_id"], "peer-7");
  // The owner reaches the kernel as its own argument, whereas the peer is written into the job.
  EXPECT_EQ(kernel.last_owner, "user:1");

  // The job exists, but under another agent. The answer is the same "not found" as for a missing
  // id, so it does not reveal that the job is there.
  auto theirs = tool_schedule_set_enabled(Json{{"id", "theirs"}}, &kernel, caller, false);
  ASSERT_FALSE(theirs);
  EXPECT_EQ(theirs.error().display(), "Schedule 'theirs' not found");
  auto cancel = tool_cron_set_enabled(Json{{"job_id", "mine"}}, &kernel, caller, false);
  ASSERT_TRUE(cancel);
  // A single entry proves that the refused call for "theirs" never reached the kernel.
  EXPECT_EQ(kernel.toggled, (std::vector<std::pair<std::string, bool>>{{"mine", false}}));
  // The kernel is null here, so the empty id has to be refused before the kernel is looked at.
  EXPECT_EQ(tool_cron_set_enabled(Json{{"job_id", ""}}, nullptr, caller, true).error().display(),
            "Invalid parameter 'job_id': must not be empty");

  auto listed = tool_schedule_list(&kernel, caller);
  ASSERT_TRUE(listed);
  // "paused" comes from enabled being false, and "pending" stands in for the absent next run.
  EXPECT_NE(listed->find("[paused] mine — a\n    Schedule: 0 9 * * *\n    Next run: pending"), std::string::npos);

  // The model cannot pick the peer a job is scoped to.
  ASSERT_TRUE(tool_cron_create(Json{{"name", "x"}, {"peer_id", "someone"}}, &kernel, CronCaller{"me", {}, {}}));
  // This caller has no peer, so the key must be missing altogether: the supplied "someone" is
  // dropped and nothing replaces it.
  EXPECT_FALSE(kernel.created.back().second.contains("peer_id"));
}

}  // namespace
}  // namespace corvexa::runtime::tools::agents
