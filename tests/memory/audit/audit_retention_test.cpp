/*
 * Checks how old audit entries are removed while the rest of the chain stays verifiable. Each case
 * seeds the table directly, opens a log over it, and cuts by age with prune or by a cap and
 * per-action rules with trim. Afterwards the window, the table, the anchor and the tip are
 * compared, and a second log is opened over the result. Entries leave only from the oldest end,
 * because a gap further on would break the links between hashes. A refused delete must leave
 * everything as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/json.h"
#include "memory/audit/audit_log.h"
#include "memory/db/database.h"
#include "support/temp_dir.h"

namespace corvexa::memory {
namespace {

using namespace std::chrono_literals;

// One seeded entry: its action and how many days before now it was made,
// or the timestamp text it carries.
struct Seed {
  AuditAction action;
  int days_ago;
  std::optional<std::string> stamp = std::nullopt;
};

class AuditRetentionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = open_database(dir_.path() / "corvexa.db", 4);
    ASSERT_TRUE(pool) << pool.error().display();
    pool_ = *pool;
  }
  // Writes a chained run of entries straight into the table, as an older
  // process would have left them.
  void seed(const std::vector<Seed>& seeds) {
    auto c = pool_->get();
    ASSERT_TRUE(c);
    std::string prev(kGenesisHash);
    for (std::size_t i = 0; i < seeds.size(); ++i) {
      // Adding `i` seconds keeps entries with the same age in rising order of time.
      const auto at = now_ - std::chrono::hours(24 * seeds[i].days_ago) + std::chrono::seconds(i);
      auto e = build_entry(i, seeds[i].stamp.value_or(core::format_rfc3339_offset(at)), "system", seeds[i].action, "d" + std::to_string(i), "ok",
                           std::nullopt, std::nullopt, prev);
      // The two NULL columns must match the absent user and channel given to build_entry(), or the
      // stored hash would not fit the row when it is read back.
      ASSERT_TRUE((*c)->execute(
          "INSERT INTO audit_entries (seq, timestamp, radur_id, action, detail, outcome, user_id, channel, prev_hash, "
          "hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, NULL, ?7, ?8)",
          static_cast<std::int64_t>(e.seq), e.timestamp, e.radur_id, audit_action_name(e.action), e.detail, e.outcome,
          e.prev_hash, e.hash));
      prev = e.hash;
    }
  }
  std::unique_ptr<AuditLog> open() { return AuditLog::with_db_anchored(pool_, anchor_); }
  // Counts in the table itself, as an independent check on the log's own durable_rows().
  std::int64_t rows() { return *(*pool_->get())->query_row<std::int64_t>("SELECT COUNT(*) FROM audit_entries"); }
  std::string anchor_text() { return core::read_file(anchor_).value_or("<missing>"); }
  // After a cut: the anchor file names the table, the chain verifies, and so
  // does a fresh boot over the same table and anchor.
  void expect_still_verifies(AuditLog& log) {
    log.flush_anchor();  // the trim's own record may still wait for the flusher
    // The count is of the rows still in the table, not of those ever written: after three of five
    // are pruned the anchor starts with 2.
    EXPECT_EQ(anchor_text(), fmt::format("{} {}\n", rows(), log.tip_hash()));
    EXPECT_TRUE(log.verify_integrity()) << log.verify_integrity().error();
    // The fresh log has to accept a table whose first row no longer links to the genesis hash.
    auto rebooted = open();
    EXPECT_TRUE(rebooted->verify_integrity()) << rebooted->verify_integrity().error();
  }

  testing::TempDir dir_;
  std::filesystem::path anchor_ = dir_.path() / "audit.anchor";
  std::shared_ptr<ConnectionPool> pool_;
  // Taken once per test, so that seeding and trim() measure ages from the same instant.
  core::Timestamp now_ = core::now_utc();
};

TEST_F(AuditRetentionTest, PruneCutsOnlyTheOldHeadAndKeepsTheChainVerifiable) {
  constexpr auto T = AuditAction::ToolInvoke;
  struct Case {
    std::uint32_t days;
    std::vector<Seed> seeds;
    std::size_t removed;
  };
  // In the first case the entries of 120, 100 and 91 days go and the walk stops at the one of 10
  // days. In the second it stops after one entry, although the third is old enough.
  const Case cases[] = {
      {90, {{T, 120}, {T, 100}, {T, 91}, {T, 10}, {T, 1}}, 3},
      {90, {{T, 120}, {T, 1}, {T, 120}}, 1},  // an old entry behind a young one stays
      {90, {{T, 10}, {T, 1}}, 0},
      {0, {{T, 400}}, 0},                     // 0 days: unlimited
      {4'000'000'000u, {{T, 400}}, 0},        // a limit before the start of time
      {30, {{T, 60}, {T, 50}, {T, 40}}, 3},   // everything goes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.days << " days, " << c.seeds.size() << " entries");
    ASSERT_TRUE((*pool_->get())->execute("DELETE FROM audit_entries"));
    // The fixture is shared by all cases, so the old anchor has to go with the old rows; otherwise
    // it would contradict the newly seeded chain.
    std::filesystem::remove(anchor_);
    seed(c.seeds);
    auto log = open();
    const auto tip = log->tip_hash();
    // prune() is given no time, so it does not measure from `now_`. The seeded ages therefore stay
    // at least a day away from the limit.
    EXPECT_EQ(log->prune(c.days), c.removed);
    EXPECT_EQ(log->len(), c.seeds.size() - c.removed);
    EXPECT_EQ(rows(), static_cast<std::int64_t>(c.seeds.size() - c.removed));
    EXPECT_EQ(log->durable_rows(), c.seeds.size() - c.removed);
    // The tip outlives the cut even when no entry is left, as in the last case, since the next
    // entry has to link to it.
    EXPECT_EQ(log->tip_hash(), tip);
    expect_still_verifies(*log);
    // The next entry chains on the tip and takes the next seq, also when the
    // window was emptied.
    log->record("system", AuditAction::ConfigChange, "after", "ok");
    // Numbering goes on from the entries ever made: with five seeds and two left, the next seq is
    // 5, not 2.
    EXPECT_EQ(log->recent(1)[0].seq, c.seeds.size());
    EXPECT_EQ(log->recent(1)[0].prev_hash, tip);
    expect_still_verifies(*log);
  }
}

TEST_F(AuditRetentionTest, TrimAppliesTheCapThenThePerActionRules) {
  constexpr auto T = AuditAction::ToolInvoke;
  constexpr auto M = AuditAction::RadurMessage;
  struct Case {
    const char* name;
    std::optional<std::uint64_t> cap;
    std::map<std::string, std::uint32_t> rules;
    std::vector<Seed> seeds;
    std::map<std::string, std::uint64_t> dropped;
  };
  // In the third case the cap of 4 first removes the oldest of five entries. The rules then drop
  // the message of 6 days (limit 5) and the tool entry of 40 days (limit 30), and stop at the
  // message of 4 days. That makes two tool entries and one message.
  const Case cases[] = {
      {"cap only", 2, {}, {{T, 1}, {M, 1}, {T, 1}, {T, 1}}, {{"RadurMessage", 1}, {"ToolInvoke", 1}}},
      {"cap 0 is no cap", 0, {}, {{T, 1}, {T, 1}}, {}},
      {"rules after the cap", 4, {{"ToolInvoke", 30}, {"RadurMessage", 5}}, {{T, 40}, {M, 6}, {T, 40}, {M, 4}, {T, 1}},
       {{"RadurMessage", 1}, {"ToolInvoke", 2}}},
      {"an action without a rule stops the walk", {}, {{"ToolInvoke", 30}}, {{T, 40}, {M, 40}, {T, 40}},
       {{"ToolInvoke", 1}}},
      {"a rule of 0 keeps", {}, {{"ToolInvoke", 0}}, {{T, 40}}, {}},
      {"a name of no action matches nothing", {}, {{"LlmCompletion", 1}}, {{T, 40}}, {}},
      {"a young entry stops the walk", {}, {{"ToolInvoke", 30}}, {{T, 10}, {T, 40}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE((*pool_->get())->execute("DELETE FROM audit_entries"));
    std::filesystem::remove(anchor_);
    seed(c.seeds);
    auto log = open();
    types::AuditRetentionConfig policy;
    policy.max_in_memory_entries = c.cap;
    policy.retention_days_by_action = c.rules;
    // Taken before the trim, because the hash of the last dropped entry is needed later and is
    // gone from the log by then.
    const auto before = log->retained_snapshot().first;
    auto report = log->trim(policy, now_);
    EXPECT_EQ(report.dropped_by_action, c.dropped);
    std::uint64_t total = 0;
    for (const auto& [name, n] : c.dropped) total += n;
    // Asserted, not just expected, because the total serves as an index into the snapshot below.
    ASSERT_EQ(report.total_dropped, total);
    if (total > 0) {
      // The report names the hash of the last entry removed, which is the one the first kept entry
      // links back to.
      EXPECT_EQ(report.new_chain_anchor, before[total - 1].hash);
    } else {
      EXPECT_FALSE(report.new_chain_anchor);
    }
    EXPECT_EQ(rows(), static_cast<std::int64_t>(c.seeds.size() - total));
    expect_still_verifies(*log);

    // The trail records its own trim as its newest entry.
    record_trim(*log, report);
    if (total > 0) {
      const auto last = log->recent(1)[0];
      EXPECT_EQ(last.action, AuditAction::RetentionTrim);
      EXPECT_EQ(last.radur_id, "system");
      EXPECT_EQ(last.outcome, "ok");
      const auto detail = Json::parse(last.detail);
      EXPECT_EQ(detail["total_dropped"], total);
      EXPECT_EQ(detail["new_chain_anchor"], *report.new_chain_anchor);
      EXPECT_EQ(detail.begin().key(), "dropped_by_action");
      expect_still_verifies(*log);
    } else {
      EXPECT_EQ(log->len(), c.seeds.size());
    }
  }
}

TEST_F(AuditRetentionTest, TrimDetailIsCompactJsonInItsFixedOrder) {
  // The actions come out sorted by name whatever their order here. The outer keys are not sorted:
  // total_dropped stands before new_chain_anchor.
  TrimReport report{7, {{"ToolInvoke", 5}, {"RadurMessage", 2}}, std::string(64, 'a')};
  EXPECT_EQ(trim_report_detail(report),
            R"({"dropped_by_action":{"RadurMessage":2,"ToolInvoke":5},"total_dropped":7,"new_chain_anchor":")" +
                std::string(64, 'a') + "\"}");
  // With nothing dropped the anchor is written as null instead of being left out.
  EXPECT_EQ(trim_report_detail(TrimReport{}),
            R"({"dropped_by_action":{},"total_dropped":0,"new_chain_anchor":null})");
}

TEST_F(AuditRetentionTest, AnUnparsableTimestampStopsTheWalkButNotTheCap) {
  constexpr auto T = AuditAction::ToolInvoke;
  seed({{T, 1}, {T, 0, "yesterday"}, {T, 40}});
  auto log = open();
  types::AuditRetentionConfig policy;
  policy.retention_days_by_action = {{"ToolInvoke", 30}};
  // The walk already stops at the head, which is one day old against a limit of 30.
  EXPECT_TRUE(log->trim(policy, now_).empty());
  policy.max_in_memory_entries = 2;  // the young head goes by the cap alone
  // The cap takes one of three entries. The unreadable timestamp is then at the head and stops the
  // walk, so the entry of 40 days behind it stays.
  EXPECT_EQ(log->trim(policy, now_).total_dropped, 1u);
  EXPECT_EQ(log->recent(1)[0].timestamp, log->retained_snapshot().first.back().timestamp);
  EXPECT_EQ(log->retained_snapshot().first.front().timestamp, "yesterday");
  expect_still_verifies(*log);
}

TEST_F(AuditRetentionTest, ADatabaseFailureChangesNothing) {
  seed({{AuditAction::ToolInvoke, 100}, {AuditAction::ToolInvoke, 100}, {AuditAction::ToolInvoke, 1}});
  auto log = open();
  const auto anchor = anchor_text();
  // A trigger that refuses every delete stands in for a failing database.
  ASSERT_TRUE((*pool_->get())->execute_batch(
      "CREATE TRIGGER no_delete BEFORE DELETE ON audit_entries BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  // Both ways of cutting have to delete from the table before they touch the window or the anchor;
  // otherwise memory and table would differ after the refusal.
  EXPECT_EQ(log->prune(90), 0u);
  types::AuditRetentionConfig policy;
  policy.max_in_memory_entries = 1;
  EXPECT_TRUE(log->trim(policy, now_).empty());
  EXPECT_EQ(log->len(), 3u);
  EXPECT_EQ(log->durable_rows(), 3u);
  EXPECT_EQ(anchor_text(), anchor);
  EXPECT_TRUE(log->verify_integrity());
  // Once the database takes deletes again the next run does the work.
  ASSERT_TRUE((*pool_->get())->execute_batch("DROP TRIGGER no_delete;"));
  // The two entries of 100 days are still there to be removed, so the failed run left nothing half
  // done.
  EXPECT_EQ(log->prune(90), 2u);
  expect_still_verifies(*log);
}

TEST_F(AuditRetentionTest, WithoutADatabaseTheWindowIsCutAndStillVerifies) {
  auto log = AuditLog::in_memory();
  for (int i = 0; i < 5; ++i) log->record("system", AuditAction::ToolInvoke, "x", "ok");
  types::AuditRetentionConfig policy;
  policy.max_in_memory_entries = 2;
  // Entries come oldest first, so index 0 of the newest two is seq 3, and its prev_hash is the
  // hash of seq 2, the third of five entries.
  const auto third = log->recent(2)[0].prev_hash;  // the hash of the last entry to go
  auto report = log->trim(policy, core::now_utc());
  EXPECT_EQ(report.total_dropped, 3u);
  EXPECT_EQ(report.new_chain_anchor, third);
  EXPECT_EQ(log->len(), 2u);
  // The window now starts at seq 3, and the check must accept that with neither a table nor an
  // anchor file to go by.
  EXPECT_TRUE(log->verify_integrity());
}

}  // namespace
}  // namespace corvexa::memory
