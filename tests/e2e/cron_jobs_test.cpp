// Cron jobs in the built daemon as an operator meets them: a job created over
// HTTP fires on the scheduler's tick and its turn reaches the provider; the
// schedule view and the cron view show the same job, a webhook header masked;
// and a jobs file the daemon cannot read at boot is still on disk after it
// stopped.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "core/fs.h"
#include "core/time.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds only the request helper; the tests that use it call start_with() first and then address
// the agent through radur_.
class CronJobsTest : public AgentDaemonTest {
 protected:
  // Sends the body as JSON and returns the first answer. When the exchange brings back nothing, a
  // default WireResponse stands in, because front() on an empty vector is undefined.
  WireResponse send(std::string_view method, std::string_view path, const Json& body) {
    const auto answers = http_exchange(port_, body_request(method, path, "application/json", body.dump()));
    return answers.empty() ? WireResponse{} : answers.front();
  }
};

TEST_F(CronJobsTest, AJobCreatedOverHttpFiresAndItsTurnReachesTheProvider) {
  // Replies are handed out in order: the first answers the job's turn, the second the request that
  // titles the session afterwards. Both are queued before the job exists, so they are ready
  // whenever the tick comes.
  provider_.enqueue_chat("Inbox checked.");
  provider_.enqueue_chat("Inbox title");
  start_with(agent_manifest("scribe"));

  // Due two seconds from now: the scheduler's first tick (15 s after start)
  // finds it due.
  const Json job = {{"radur_id", radur_},
                    {"name", "inbox check"},
                    {"schedule", {{"kind", "at"}, {"at", core::format_rfc3339(core::now_utc() + 2s)}}},
                    {"action", {{"kind", "radur_turn"}, {"message", "Look at the inbox now"}}},
                    {"delivery", {{"kind", "none"}}},
                    {"delivery_targets", Json::array({{{"type", "webhook"},
                                                       {"url", "https://hooks.example.com/cron"},
                                                       {"auth_header", "Bearer s3cret"}}})}};
  const auto created = send("POST", "/api/cron/jobs", job);
  ASSERT_EQ(created.status, 201u) << created.body;
  const std::string id = Json::parse(created.body)["job_id"];

  // Both views are read before the wait below, because the job is removed once it has run and
  // there would be nothing left to show.
  const auto detail = http_get(port_, "/api/cron/jobs/" + id);
  ASSERT_EQ(detail.status, 200u) << detail.body;
  const Json view = Json::parse(detail.body);
  EXPECT_EQ(view["one_shot"], true);
  EXPECT_EQ(view["job"]["delivery_targets"][0]["auth_header"], "********");
  // Searching the raw body as well catches the secret in any other field, which the check of the
  // one masked field would miss.
  EXPECT_EQ(detail.body.find("s3cret"), std::string::npos);
  // The schedule view is flat: the message nested under "action" in the job appears at the top
  // level, and "cron" holds a text form of the schedule even when it is not a cron expression.
  const auto schedule = Json::parse(http_get(port_, "/api/schedules/" + id).body);
  EXPECT_EQ(schedule["radur_id"], radur_);
  EXPECT_EQ(schedule["message"], "Look at the inbox now");
  // Only the prefix is compared, since the time after it depends on when the test ran.
  EXPECT_TRUE(std::string(schedule["cron"]).starts_with("at "));

  // At most 600 waits of 100 ms, about 60 s, which leaves ample room for a first tick at 15 s. The
  // loop ends as soon as one turn is recorded.
  for (int i = 0; i < 600 && provider_.turn_requests().empty(); ++i) std::this_thread::sleep_for(100ms);
  const auto turns = provider_.turn_requests();
  ASSERT_FALSE(turns.empty()) << daemon_->error_output();
  EXPECT_NE(turns[0].body.find("Look at the inbox now"), std::string::npos);
  // A one-shot job is gone once its outcome is recorded.
  bool removed = false;
  // The provider sees the turn before the outcome is recorded, so the job may still exist here and
  // its 404 has to be polled for too.
  for (int i = 0; i < 600 && !removed; ++i) {
    removed = http_get(port_, "/api/cron/jobs/" + id).status == 404;
    if (!removed) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(removed);
}

// A job whose message begins with [SILENT] asks the model without the
// marker, and the cron session it ran in keeps the job's message but not the
// reply.
TEST_F(CronJobsTest, ASilentJobsReplyIsNotKeptInItsSession) {
  provider_.enqueue_chat("Nothing new in the mailbox.");
  provider_.enqueue_chat("Mailbox title");
  start_with(agent_manifest("scribe"));
  const Json job = {{"radur_id", radur_},
                    {"name", "quiet check"},
                    {"schedule", {{"kind", "at"}, {"at", core::format_rfc3339(core::now_utc() + 2s)}}},
                    {"action", {{"kind", "radur_turn"}, {"message", "[SILENT] Look at the mailbox"}}},
                    {"delivery", {{"kind", "none"}}}};
  const auto created = send("POST", "/api/cron/jobs", job);
  ASSERT_EQ(created.status, 201u) << created.body;
  const std::string id = Json::parse(created.body)["job_id"];

  // This waits for the job's removal, not for the provider's request. Removal follows the recorded
  // outcome, so the export below is taken after the turn; read earlier, it could lack the reply
  // merely because the reply had not arrived.
  bool removed = false;
  for (int i = 0; i < 600 && !removed; ++i) {
    removed = http_get(port_, "/api/cron/jobs/" + id).status == 404;
    if (!removed) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(removed) << daemon_->error_output();
  const auto turns = provider_.turn_requests();
  ASSERT_FALSE(turns.empty());
  EXPECT_NE(turns[0].body.find("Look at the mailbox"), std::string::npos);
  EXPECT_EQ(turns[0].body.find("[SILENT]"), std::string::npos) << turns[0].body;

  const auto radur = types::RadurId::parse(radur_);
  ASSERT_TRUE(radur);
  // The session id follows from the agent's id and the channel name "cron", so the test can
  // compute it without asking the daemon.
  const std::string session = types::SessionId::for_channel(*radur, "cron").to_string();
  const auto exported = http_get(port_, "/api/agents/" + radur_ + "/sessions/" + session + "/export");
  ASSERT_EQ(exported.status, 200u) << exported.body;
  // The message must be found first: an empty export would pass the check for the absent reply on
  // its own.
  EXPECT_NE(exported.body.find("Look at the mailbox"), std::string::npos) << exported.body;
  EXPECT_EQ(exported.body.find("Nothing new in the mailbox."), std::string::npos) << exported.body;
}

TEST_F(CronJobsTest, RoutesRefuseBadInputAndKeepAMaskedHeaderOnUpdate) {
  start_with(agent_manifest("scribe"));
  // With an interval of 3600 s the job does not come due while the test runs, so what changes it
  // is the requests below.
  const Json hourly = {{"radur_id", radur_},
                       {"name", "hourly"},
                       {"schedule", {{"kind", "every"}, {"every_secs", 3600}}},
                       {"action", {{"kind", "system_event"}, {"text", "tick"}}},
                       {"delivery_targets", Json::array({{{"type", "webhook"},
                                                          {"url", "https://hooks.example.com/a"},
                                                          {"auth_header", "Bearer keep-me"}}})}};
  const auto created = send("POST", "/api/cron/jobs", hourly);
  ASSERT_EQ(created.status, 201u) << created.body;
  const std::string id = Json::parse(created.body)["job_id"];

  // A copy that differs only in its interval, so the refusal can only come from 5 being below the
  // minimum of 60.
  Json fast = hourly;
  fast["schedule"]["every_secs"] = 5;
  const auto too_fast = send("POST", "/api/cron/jobs", fast);
  EXPECT_EQ(too_fast.status, 400u);
  EXPECT_NE(too_fast.body.find("every_secs too small (5, min 60)"), std::string::npos);
  EXPECT_EQ(send("POST", "/api/cron/jobs", Json::array()).status, 400u);
  // A malformed id is a bad request (400), unlike the 404 a well-formed id gets once its job is
  // gone.
  EXPECT_EQ(http_get(port_, "/api/cron/jobs/not-a-uuid").status, 400u);

  // The mask sent back keeps the stored header; the job file still has it.
  auto shown = Json::parse(http_get(port_, "/api/cron/jobs/" + id).body)["job"];
  // The update names only two fields; the schedule is left out and stays, as "every 3600s" in the
  // listing further down shows.
  const auto renamed = send("PUT", "/api/cron/jobs/" + id,
                            {{"name", "hourly tick"}, {"delivery_targets", shown["delivery_targets"]}});
  ASSERT_EQ(renamed.status, 200u) << renamed.body;
  EXPECT_EQ(Json::parse(renamed.body)["delivery_targets"][0]["auth_header"], "********");
  // The file is read directly because the HTTP views show only the mask. A missing file becomes an
  // empty string and fails the next check.
  const std::string file = core::read_file(home_.path() / "data" / "cron_jobs.json").value_or("");
  EXPECT_NE(file.find("Bearer keep-me"), std::string::npos);

  // The same id works on the schedules route, so this pauses the job created through the cron
  // route.
  const auto paused = send("PUT", "/api/schedules/" + id, {{"enabled", false}, {"tz", "Europe/Berlin"}});
  ASSERT_EQ(paused.status, 200u) << paused.body;
  const auto listed = Json::parse(http_get(port_, "/api/schedules").body);
  // A total of 1 also shows that the two refused posts stored nothing.
  ASSERT_EQ(listed["total"], 1);
  EXPECT_EQ(listed["items"][0]["enabled"], false);
  EXPECT_EQ(listed["items"][0]["cron"], "every 3600s");
  EXPECT_EQ(send("PUT", "/api/schedules/" + id, {{"tz", "Mars/Olympus"}}).status, 400u);

  // The agent is given by name here and the answer carries its id. No message is sent, so one is
  // built from the schedule's name.
  const auto made = send("POST", "/api/schedules",
                         {{"name", "daily digest"}, {"cron", "0 9 * * 1-5"}, {"radur_id", "scribe"}, {"tz", "Europe/Berlin"}});
  ASSERT_EQ(made.status, 201u) << made.body;
  EXPECT_EQ(Json::parse(made.body)["radur_id"], radur_);
  EXPECT_EQ(Json::parse(made.body)["message"], "[Scheduled task 'daily digest' triggered]");
  // Agent names match by case: "Scribe" does not find "scribe".
  EXPECT_EQ(send("POST", "/api/schedules", {{"name", "x"}, {"cron", "0 9 * * *"}, {"radur_id", "Scribe"}}).status, 404u);

  EXPECT_EQ(Json::parse(send("DELETE", "/api/cron/jobs/" + id, Json::object()).body),
            Json({{"status", "deleted"}, {"job_id", id}}));
  // Deleting again is not an error in the body; a different status word tells the caller that the
  // job was already gone.
  EXPECT_EQ(Json::parse(send("DELETE", "/api/cron/jobs/" + id, Json::object()).body)["status"], "already-deleted");
}

TEST_F(CronJobsTest, AnUnreadableJobsFileIsStillOnDiskAfterShutdown) {
  // JSON cut off inside a string, so it cannot parse as a whole.
  const std::string unreadable = "[{\"job\": {\"id\": \"truncated";
  fs::create_directories(home_.path() / "data");
  // The file must be in place before the daemon starts, because the jobs are read at boot.
  write_file(home_.path() / "data" / "cron_jobs.json", unreadable);
  DaemonProcess daemon(CORVEXA_DAEMON_PATH, home_.path());
  ASSERT_TRUE(daemon.wait_until_serving()) << daemon.error_output();
  // The process has to have ended before the folder is inspected, since the store is written
  // during shutdown.
  ASSERT_TRUE(daemon.stop(SIGTERM).has_value());
  // The shutdown save wrote the (empty) store; the unreadable text survived it.
  EXPECT_EQ(core::read_file(home_.path() / "data" / "cron_jobs.json").value_or(""), "[]");
  bool kept = false;
  for (const auto& entry : fs::directory_iterator(home_.path() / "data")) {
    // The trailing dot leaves out cron_jobs.json itself. The rest of the copy's name is left open,
    // so a change of suffix does not break the test.
    if (entry.path().filename().string().starts_with("cron_jobs.json.")) {
      // One exact match is enough, and a later sibling with other content does not undo it.
      kept = kept || core::read_file(entry.path()).value_or("") == unreadable;
    }
  }
  EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace corvexa::testing
