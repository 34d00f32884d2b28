/*
 * Runs the cleanup sweeps by hand against a booted kernel's database and checks which rows remain
 * and what is logged. The tests insert rows with plain SQL, call a sweep with its limits and count
 * again. Decay only marks rows as deleted, while the retention sweep removes rows that were marked
 * long enough ago. A limit of zero keeps everything it governs.
 */
#include <gtest/gtest.h>

#include <string>

#include "kernel/background/retention.h"
#include "kernel/kernel_fixture.h"
#include "memory/knowledge/decay_sweep.h"
#include "support/log_capture.h"

namespace corvexa::kernel {
namespace {

using testing::KernelTest;
using testing::LogCapture;

class RetentionTest : public KernelTest {
 protected:
  // A failed assertion leaves only this helper, not the test that called it, so the test runs on
  // without its row.
  void sql(const std::string& statement) {
    auto connection = kernel_->memory_substrate()->pool()->get();
    ASSERT_TRUE(connection);
    ASSERT_TRUE((*connection)->execute_batch(statement)) << statement;
  }
  // Returns -1 when the query yields nothing, a value that no COUNT can produce, so a failure
  // cannot pass as an expected zero.
  std::int64_t count(const std::string& query) {
    auto connection = kernel_->memory_substrate()->pool()->get();
    EXPECT_TRUE(connection);
    auto stmt = (*connection)->prepare(query);
    EXPECT_TRUE(stmt && stmt->step().value_or(false)) << query;
    return stmt ? stmt->get<std::int64_t>(0).value_or(-1) : -1;
  }
  void add_memory(const std::string& id, int deleted, std::optional<std::int64_t> deleted_at) {
    sql("INSERT INTO memories (id, radur_id, content, source, created_at, accessed_at, deleted, deleted_at) VALUES ('" +
        id + "', 'a', 'c', 's', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z', " + std::to_string(deleted) + ", " +
        (deleted_at ? std::to_string(*deleted_at) : std::string("NULL")) + ")");
  }
};

TEST_F(RetentionTest, SoftDeletedMemoriesGoStrictlyBeforeTheCutoffAndZeroKeepsAll) {
  constexpr std::int64_t kNow = 2'000'000'000;
  // 30 days are 2,592,000 seconds, so the cutoff is 1,997,408,000. The time is passed to the
  // sweep, which makes a boundary of one second testable.
  constexpr std::int64_t kCutoff = kNow - 30 * 86'400;
  // Only the row one second older than the cutoff may go. The others stay because they are exactly
  // at it, not deleted, or without a deletion time.
  add_memory("at-cutoff", 1, kCutoff);
  add_memory("before-cutoff", 1, kCutoff - 1);
  add_memory("live", 0, kCutoff - 1);
  add_memory("deleted-undated", 1, std::nullopt);
  // The run with zeros comes first, while all four rows still exist to be kept.
  sweep_db_retention(*kernel_->memory_substrate(), kernel_->approvals(), DbRetention{0, 0, 0}, kNow);
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories"), 4);
  LogCapture log;
  sweep_db_retention(*kernel_->memory_substrate(), kernel_->approvals(), DbRetention{30, 7, 90}, kNow);
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories WHERE id = 'before-cutoff'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories"), 3);
  EXPECT_EQ(log.count("Memory retention: hard-deleted 1 soft-deleted memories (older than 30 days)"), 1u);
}

TEST_F(RetentionTest, OldUsageEventsAreDeletedByTheirRetention) {
  spawn();
  // The new row takes its time from the database clock, because this sweep is given no time and
  // measures against the real one.
  sql("INSERT INTO usage_events (id, radur_id, timestamp, model, input_tokens, output_tokens, cost_usd, "
      "tool_calls) VALUES ('old', 'a', '2000-01-01T00:00:00', 'm', 1, 1, 0.0, 0), "
      "('new', 'a', strftime('%Y-%m-%dT%H:%M:%S', 'now'), 'm', 1, 1, 0.0, 0)");
  // The rows went in through the memory store's pool, so the test relies on both pools reaching
  // the same database.
  auto& pool = *kernel_->metering().usage_store().pool();
  EXPECT_EQ(sweep_usage_events(pool, 0), 0u);
  LogCapture log;
  EXPECT_EQ(sweep_usage_events(pool, 90), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM usage_events WHERE id = 'new'"), 1);
  EXPECT_EQ(log.count("Metering cleanup: removed 1 old usage records"), 1u);
}

TEST_F(RetentionTest, SessionLimitsOfZeroPruneNothing) {
  spawn();
  LogCapture log;
  EXPECT_EQ(sweep_sessions(*kernel_->memory_substrate(), 0, 0), 0u);
  EXPECT_EQ(log.count("Session retention cleanup"), 0u);
  EXPECT_EQ(sweep_sessions(*kernel_->memory_substrate(), 0, 1), 0u) << "each agent has one session";
}

TEST_F(RetentionTest, DecaySoftDeletesEachScopePastItsTimeToLiveInOneTransaction) {
  // Ages are counted back from the real clock, since run_decay takes no time of its own.
  const auto accessed = [](int days_ago) {
    return core::format_rfc3339(core::now_utc() - std::chrono::days(days_ago));
  };
  const auto add = [&](const std::string& id, const std::string& scope, const std::string& accessed_at) {
    sql("INSERT INTO memories (id, radur_id, content, source, scope, created_at, accessed_at) VALUES ('" + id +
        "', 'a', 'c', 's', '" + scope + "', '2026-01-01T00:00:00Z', '" + accessed_at + "')");
  };
  // 91 and 89 days lie on either side of the default episodic limit. The semantic row shows that
  // age alone does not expire a scope without a limit.
  add("episodic-old", "episodic", accessed(91));
  add("episodic-recent", "episodic", accessed(89));
  add("session-old", "session_memory", accessed(8));
  add("radur-old", "radur_memory", accessed(31));
  add("other-scope", "semantic", accessed(400));
  add("unreadable", "episodic", "not a date");
  types::MemoryDecayConfig decay;
  auto& pool = *kernel_->memory_substrate()->pool();
  EXPECT_EQ(memory::run_decay(pool, decay), 0u) << "off by default";
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories WHERE deleted = 1"), 0);

  decay.enabled = true;
  // Without this the 31-day-old row would be a candidate as well. With it only episodic-old and
  // session-old remain, hence the count of 2.
  decay.radur_ttl_days = 0;  // agent memories never expire
  LogCapture log;
  EXPECT_EQ(memory::run_decay(pool, decay), 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories WHERE deleted = 1 AND id IN ('episodic-old', 'session-old')"), 2);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT deleted_at) FROM memories WHERE deleted = 1"), 1) << "one stamp per run";
  EXPECT_EQ(log.count("Memory decay skipped rows with invalid accessed_at"), 1u);

  // A failure in the last scope keeps none of the run's deletions.
  sql("UPDATE memories SET deleted = 0, deleted_at = NULL");
  // The flags must be reset before the trigger exists, as the reset updates episodic rows too and
  // would be refused. The session row can be marked before the failure, so a count of 0 shows a
  // rollback.
  sql("CREATE TRIGGER fail_episodic BEFORE UPDATE ON memories WHEN NEW.scope = 'episodic' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_FALSE(memory::run_decay(pool, decay));
  EXPECT_EQ(count("SELECT COUNT(*) FROM memories WHERE deleted = 1"), 0);
}

// 3,600 seconds give a pause of 900, a quarter. For 120 a quarter would be 30, but the pause is
// 60, so short limits do not cause constant sweeping. Zero gives a fixed 300 and not a loop
// without pause.
TEST(Retention, TheUnclaimedTaskSweepPausesByItsTimeToLive) {
  EXPECT_EQ(task_ttl_sweep_pause(3'600), std::chrono::seconds(900));
  EXPECT_EQ(task_ttl_sweep_pause(120), std::chrono::seconds(60));
  EXPECT_EQ(task_ttl_sweep_pause(0), std::chrono::seconds(300));
}

}  // namespace
}  // namespace corvexa::kernel
