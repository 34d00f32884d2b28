// The cron job store: caps and checks on add, patches, the bookkeeping of
// fire outcomes (back-off, automatic disabling, one-shot removal), the due
// selection, missed fires, and the jobs file (round trip, an unreadable file
// kept aside, the masked webhook header kept on update).

#include <gtest/gtest.h>

#include <filesystem>

#include "core/fs.h"
#include "core/serde/serde.h"
#include "kernel/cron/cron_scheduler.h"
#include "kernel/cron/next_fire.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::kernel::cron {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using types::CronAction;
using types::CronJob;
using types::CronSchedule;

// The parse result is used unchecked, so the text must be a valid RFC 3339 time.
core::Timestamp at(std::string_view text) { return *core::parse_rfc3339(text); }

// Runs the store on a clock that the tests set by hand, so fire times can be compared exactly and
// hours pass without waiting.
class CronSchedulerTest : public ::testing::Test {
 protected:
  // Builds a valid job with a fresh id but does not store it. It runs hourly unless a schedule is
  // given, so it is first due at 10:00 when added at 09:00.
  CronJob job(std::string name, CronSchedule schedule = CronSchedule{CronSchedule::Every{3600}}) const {
    CronJob j;
    j.id = types::CronJobId::random();
    j.radur_id = radur_;
    j.name = std::move(name);
    j.schedule = std::move(schedule);
    j.action.value = CronAction::RadurTurn{.message = "check the inbox"};
    j.created_at = now_;
    return j;
  }

  // The order of these members matters: they are initialised from top to bottom, and store_ uses
  // the directory and a clock that reads now_.
  TempDir home_;
  core::Timestamp now_ = at("2026-01-01T09:00:00Z");
  types::RadurId radur_ = types::RadurId::random();
  // The clock reads now_ at each call, so assigning to now_ moves the time of the store.
  CronScheduler store_{home_.path(), 500, [this] { return now_; }};
};

TEST_F(CronSchedulerTest, AddChecksCapsValidationAndAFutureFireTime) {
  // With a cap of 1 the second job is one too many, and the error names the cap.
  CronScheduler small(home_.path(), 1, [this] { return now_; });
  ASSERT_TRUE(small.add_job(job("first"), false));
  auto over = small.add_job(job("second"), false);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(), "Internal error: Global cron job limit reached (1)");

  auto bad_name = store_.add_job(job("dots.are.refused"), false);
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error().kind(), types::CorvexaError::Kind::InvalidInput);

  // The expression is well formed, but 30 February never comes, so the job is refused when it is
  // added instead of waiting forever.
  auto impossible = store_.add_job(job("feb", CronSchedule{CronSchedule::Cron{"0 0 30 2 *", std::nullopt}}), false);
  ASSERT_FALSE(impossible);
  EXPECT_NE(impossible.error().display().find("\"0 0 30 2 *\" has no future fire time"), std::string::npos);

  auto id = store_.add_job(job("hourly"), false);
  ASSERT_TRUE(id);
  EXPECT_EQ(store_.get_job(*id)->next_run, now_ + std::chrono::hours(1));
  auto once = store_.add_job(job("once", CronSchedule{CronSchedule::At{core::now_utc() + std::chrono::minutes(5)}}), false);
  ASSERT_TRUE(once);
  // The call passes false just as the hourly job does, so it is the At schedule that marks the job
  // as one-shot.
  EXPECT_TRUE(store_.get_meta(*once)->one_shot);
}

TEST_F(CronSchedulerTest, FailuresBackOffThenDisableAndSuccessResets) {
  // Fires on the hour; with the clock at 09:00 the next regular time is 10:00.
  auto id = *store_.add_job(job("flaky", CronSchedule{CronSchedule::Cron{"0 * * * *", std::nullopt}}), false);
  // Extra seconds after each failure in a row, doubling from one minute.
  const std::int64_t backoff[] = {60, 120, 240, 480};
  for (std::int64_t extra : backoff) {
    store_.record_failure(id, "boom");
    // The delay is added to the next regular fire, not to the current time: after the third
    // failure the job runs at 10:00 plus 240 seconds, which is 10:04.
    EXPECT_EQ(store_.get_job(id)->next_run, at("2026-01-01T10:00:00Z") + std::chrono::seconds(extra));
  }
  store_.record_success(id);
  EXPECT_EQ(store_.get_meta(id)->consecutive_errors, 0u);
  EXPECT_EQ(store_.get_meta(id)->last_status, "ok");
  // Five failures in a row are enough to switch the job off.
  for (int i = 0; i < 5; ++i) store_.record_failure(id, "Request timed out");
  const auto meta = *store_.get_meta(id);
  EXPECT_FALSE(meta.job.enabled);
  // Records that the store switched the job off itself, which `enabled` alone does not tell.
  EXPECT_TRUE(meta.auto_disabled);
  EXPECT_EQ(meta.last_status, "error: Request timed out");

  // A long failure text is cut at a character boundary.
  auto other = *store_.add_job(job("long"), false);
  // The last character takes two bytes in UTF-8, which makes 257. A cut after 256 bytes would
  // leave half of it, so the whole character is dropped and 255 remain.
  store_.record_failure(other, std::string(255, 'x') + "é");
  EXPECT_EQ(store_.get_meta(other)->last_status, "error: " + std::string(255, 'x'));

  auto once = *store_.add_job(job("once", CronSchedule{CronSchedule::At{core::now_utc() + std::chrono::minutes(5)}}), false);
  store_.record_failure(once, "boom");
  // A one-shot job is removed after a failure as well; it gets no back-off and no second try.
  EXPECT_FALSE(store_.get_job(once).has_value());
}

TEST_F(CronSchedulerTest, DueJobsAdvanceInTheSameStepAndFallbacksDisable) {
  auto id = *store_.add_job(job("hourly"), false);
  // The job is due at 10:00 and the clock still says 09:00.
  EXPECT_TRUE(store_.due_jobs(now_).empty());
  now_ += std::chrono::hours(1);
  // Handing a job out also moves its next run on. Without that, a second look while the job is
  // still running would start it again.
  ASSERT_EQ(store_.due_jobs(now_).size(), 1u);
  EXPECT_TRUE(store_.due_jobs(now_).empty());  // handed out once
  EXPECT_EQ(store_.get_job(id)->next_run, now_ + std::chrono::hours(1));

  ASSERT_TRUE(store_.set_enabled(id, false));
  now_ += std::chrono::hours(2);
  // The clock is now at 12:00 and the stored run was 11:00, so only the disabled flag keeps the
  // job back.
  EXPECT_TRUE(store_.due_jobs(now_).empty());
}

TEST_F(CronSchedulerTest, UpdatePatchesValidatesAndKeepsAMaskedHeader) {
  CronJob j = job("hooked");
  // The stored header is what the mask in the patch below has to bring back.
  j.delivery_targets.push_back(types::CronDeliveryTarget{
      types::CronDeliveryTarget::Webhook{"https://hooks.example.com/a", std::string("Bearer secret")}});
  auto id = *store_.add_job(j, false);

  Json patch = Json::parse(R"({"name": "renamed", "delivery_targets": [
      {"type": "webhook", "url": "https://hooks.example.com/a", "auth_header": "********"},
      {"type": "webhook", "url": "https://hooks.example.com/b", "auth_header": "********"}]})");
  // The list in the patch replaces the stored one, so one target becomes two; masked headers are
  // matched to the old targets by URL.
  auto updated = store_.update_job(id, patch);
  ASSERT_TRUE(updated) << updated.error().display();
  EXPECT_EQ(updated->name, "renamed");
  const auto targets = store_.get_job(id)->delivery_targets;
  ASSERT_EQ(targets.size(), 2u);
  // The mask itself must never be stored, or the webhook would be sent asterisks in place of its
  // credentials.
  EXPECT_EQ(targets[0].get_if<types::CronDeliveryTarget::Webhook>()->auth_header, "Bearer secret");
  // A mask for a URL nothing was stored under is no header at all.
  EXPECT_FALSE(targets[1].get_if<types::CronDeliveryTarget::Webhook>()->auth_header.has_value());

  // An interval of 30 seconds does not pass validation, and a refused patch leaves the stored
  // schedule as it was.
  auto bad = store_.update_job(id, Json::parse(R"({"schedule": {"kind": "every", "every_secs": 30}})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), types::CorvexaError::Kind::InvalidInput);
  EXPECT_EQ(store_.get_job(id)->schedule, (CronSchedule{CronSchedule::Every{3600}}));
  auto radur = store_.update_job(id, Json::parse(R"({"radur_id": "x"})"));
  ASSERT_FALSE(radur);
  EXPECT_TRUE(radur.error().display().starts_with("Internal error: Invalid radur_id: "));
  // An unknown id is reported even when the patch is empty and would change nothing.
  auto missing = store_.update_job(types::CronJobId::random(), Json::object());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("not found"), std::string::npos);
}

TEST_F(CronSchedulerTest, TheJobsFileRoundTripsAndIsOwnerOnly) {
  CronJob j = job("nightly report");
  j.session_mode = types::SessionMode::New;
  auto id = *store_.add_job(j, false);
  // Gives the job some bookkeeping to save, so the round trip covers more than the job's own
  // fields.
  store_.record_failure(id, "boom");
  ASSERT_TRUE(store_.persist());
  // The mask keeps only the permission bits. Equality then demands read and write for the owner
  // and nothing for anyone else.
  EXPECT_EQ(fs::status(store_.jobs_path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // A second store on the same directory knows only what it reads from the file.
  CronScheduler again(home_.path(), 500, [this] { return now_; });
  ASSERT_EQ(again.load(), 1u);
  const auto before = *store_.get_meta(id);
  const auto after = *again.get_meta(id);
  EXPECT_EQ(after.job, before.job);
  EXPECT_EQ(after.consecutive_errors, 1u);
  EXPECT_EQ(after.last_status, "error: boom");

  // This directory does not exist yet, so saving has to create it. A store without jobs writes an
  // empty array, which is still a readable jobs file.
  CronScheduler empty(home_.path() / "elsewhere", 500);
  ASSERT_TRUE(empty.persist());
  EXPECT_EQ(core::read_file(empty.jobs_path()).value_or(""), "[]");
}

TEST_F(CronSchedulerTest, LoadDisablesJobsThatNoLongerValidateAndReadsOldEntries) {
  fs::create_directories(home_.path() / "data");
  const std::string radur = radur_.to_string();
  // The entry has an interval too short to validate and lacks the keys for automatic disabling and
  // fallbacks, which must then read as false and zero.
  testing::write_file(home_.path() / "data" / "cron_jobs.json", R"([{"job": {
      "id": "6f1c2a9e-1d7b-4c55-9a57-0d5e2f1b3c4d", "radur_id": ")" + radur + R"(", "name": "fast",
      "enabled": true, "schedule": {"every_secs": 30, "kind": "every"},
      "action": {"kind": "system_event", "text": "tick"}, "delivery": {"kind": "none"},
      "created_at": "2025-01-01T02:00:00+02:00"},
    "one_shot": false, "last_status": null, "consecutive_errors": 0}])");
  // The job is loaded and counted although it is invalid, so it is kept in a disabled state
  // instead of being lost.
  ASSERT_EQ(store_.load(), 1u);
  const auto meta = *store_.get_meta(*types::CronJobId::parse("6f1c2a9e-1d7b-4c55-9a57-0d5e2f1b3c4d"));
  EXPECT_FALSE(meta.job.enabled);
  EXPECT_FALSE(meta.auto_disabled);
  EXPECT_EQ(meta.consecutive_fallbacks, 0u);
  // 02:00 at an offset of two hours is midnight UTC, so the offset is applied when reading.
  EXPECT_EQ(meta.job.created_at, at("2025-01-01T00:00:00Z"));
}

TEST_F(CronSchedulerTest, AnUnreadableFileIsKeptAsideBeforeAnySave) {
  fs::create_directories(home_.path() / "data");
  const fs::path file = home_.path() / "data" / "cron_jobs.json";
  // This is valid JSON of the wrong shape, so the failure comes from the content and not from the
  // syntax.
  testing::write_file(file, R"({"not": "an array"})");
  EXPECT_FALSE(store_.load());
  // At boot the same failure counts as zero jobs, so the kernel can start with an empty store.
  EXPECT_EQ(store_.load_at_boot(), 0u);
  // This save replaces the jobs file, so the old content must have been moved or copied away
  // before it.
  ASSERT_TRUE(store_.persist());
  bool kept = false;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    if (entry.path().filename().string().starts_with("cron_jobs.json.unreadable-")) {
      // The name has a varying ending, so the file is found by its prefix and then checked for the
      // original text.
      kept = core::read_file(entry.path()).value_or("") == R"({"not": "an array"})";
    }
  }
  EXPECT_TRUE(kept);
  EXPECT_EQ(core::read_file(file).value_or(""), "[]");
}

TEST_F(CronSchedulerTest, MissedFiresCoalesceIntoOneCatchUp) {
  auto late = *store_.add_job(job("late"), false);  // due 10:00
  now_ = at("2026-01-01T14:09:15Z");
  auto close = *store_.add_job(job("close"), false);  // due 15:09:15
  auto off = *store_.add_job(job("off"), false);
  ASSERT_TRUE(store_.set_enabled(off, false));
  // By now the first job has missed its hourly runs from 10:00 to 15:00, six in all, while the
  // second is 45 seconds late.
  now_ = at("2026-01-01T15:10:00Z");
  store_.warn_missed_fires();
  // The six missed runs become a single one, due at once.
  EXPECT_EQ(store_.get_job(late)->next_run, now_);
  // 45 seconds late is left to the next tick; a disabled job is never touched.
  EXPECT_EQ(store_.get_job(close)->next_run, at("2026-01-01T15:09:15Z"));
  EXPECT_EQ(store_.get_job(off)->next_run, at("2026-01-01T15:09:15Z"));
  // The overdue job and the one 45 seconds late are handed out; the disabled one is not, although
  // its time has passed too.
  ASSERT_EQ(store_.due_jobs(now_).size(), 2u);
}

}  // namespace
}  // namespace corvexa::kernel::cron
