/*
 * Runs the audit log against a real database file and an anchor file that holds a row count and
 * the hash of the newest entry. Records go through the log into the table, and dropping a log and
 * opening another over the same pool and anchor plays a restart. Several tests change the table or
 * the anchor behind the log's back, then look at what the next boot and the integrity check say.
 * Others cover the memory window, two writers on one table, and the queries.
 */
#include "memory/audit/audit_log.h"

#include <gtest/gtest.h>

#include <string>

#include "core/fs.h"
#include "memory/db/database.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::memory {
namespace {

class AuditLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = open_database(dir_.path() / "corvexa.db", 4);
    ASSERT_TRUE(pool) << pool.error().display();
    pool_ = *pool;
  }
  // Every call builds a new log over the same table and anchor, so calling it again after the
  // first log is gone acts as a reboot.
  std::unique_ptr<AuditLog> open() { return AuditLog::with_db_anchored(pool_, anchor_); }
  void record_n(AuditLog& log, int n, AuditAction action = AuditAction::ToolInvoke) {
    for (int i = 0; i < n; ++i) log.record("system", action, "detail " + std::to_string(i), "ok");
  }
  std::string anchor_text() { return core::read_file(anchor_).value_or("<missing>"); }
  // Goes straight to the table, so neither the open log nor the anchor learns of the change.
  void sql(const std::string& statement) {
    auto c = pool_->get();
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->execute_batch(statement));
  }

  // The order of the members matters: `anchor_` is built from `dir_`, and the pool is released
  // before the folder, since members are destroyed in reverse.
  testing::TempDir dir_;
  std::filesystem::path anchor_ = dir_.path() / "audit.anchor";
  std::shared_ptr<ConnectionPool> pool_;
};

TEST_F(AuditLogTest, FirstBootCreatesTheAnchorAndAppendsChainDurably) {
  auto log = open();
  // The anchor exists before the first record, with a count of zero and the hash that the first
  // entry will chain on.
  EXPECT_EQ(anchor_text(), "0 " + std::string(kGenesisHash) + "\n");
  const auto first = log->record_with_context("system", AuditAction::ConfigChange, "config set: x", "applied",
                                              core::Uuid::new_v4(), "api");
  auto entries = log->recent(10);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].seq, 0u);
  EXPECT_EQ(entries[0].prev_hash, kGenesisHash);
  EXPECT_TRUE(entries[0].timestamp.ends_with("+00:00")) << entries[0].timestamp;
  EXPECT_EQ(first, log->tip_hash());
  // Together with the first entry this makes ten rows, with seq 0 to 9.
  record_n(*log, 9);
  log->flush_anchor();  // the flusher would write it within its interval
  EXPECT_EQ(anchor_text(), "10 " + log->tip_hash() + "\n");
  EXPECT_TRUE(log->verify_integrity());

  // A new process reads every row back, chained and anchored.
  const auto tip = log->tip_hash();
  log.reset();
  auto again = open();
  EXPECT_EQ(again->len(), 10u);
  EXPECT_EQ(again->durable_rows(), 10u);
  EXPECT_EQ(again->tip_hash(), tip);
  EXPECT_EQ(again->recent(10)[0].user_id, entries[0].user_id);
  EXPECT_TRUE(again->verify_integrity());
  // The bound is exclusive: the newest seq is 9, so asking from 8 gives one entry and asking from
  // 9 gives none.
  EXPECT_EQ(again->entries_since(8).size(), 1u);
  EXPECT_TRUE(again->entries_since(9).empty());
}

TEST_F(AuditLogTest, WindowIsCutPastItsMarkAndStillVerifies) {
  auto log = open();
  log->set_max_in_memory(100);  // mark 150, cut to 135
  record_n(*log, 150);
  EXPECT_EQ(log->len(), 150u);
  // The 151st entry passes the mark. Of seq 0 to 150 the window keeps the newest 135, which are 16
  // to 150, while the table keeps all 151 rows.
  record_n(*log, 1);
  EXPECT_EQ(log->len(), 135u);
  EXPECT_EQ(log->recent(1)[0].seq, 150u);
  EXPECT_TRUE(log->verify_integrity());
  EXPECT_EQ(log->durable_rows(), 151u);
}

TEST_F(AuditLogTest, SecondWriterOnTheSameDatabaseIsChainedOnto) {
  auto a = open();
  // This log opens on an empty table, so what it knows of the chain is out of date once the other
  // one writes.
  auto b = AuditLog::with_db(pool_);
  record_n(*a, 2);
  b->record("other", AuditAction::RadurSpawn, "b", "ok");  // tail moved under b
  const auto entries = b->recent(10);
  // The append made `b` take in the two rows of `a` before its own, so that its entry links to the
  // real tail.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].seq, 2u);
  EXPECT_EQ(entries[2].prev_hash, entries[1].hash);
  EXPECT_TRUE(b->verify_integrity());
  // Now `a` is the one behind: it last wrote seq 1, `b` took 2, and the new entry must get 3.
  a->record("system", AuditAction::ToolInvoke, "a", "ok");
  EXPECT_EQ(a->recent(1)[0].seq, 3u);
  EXPECT_TRUE(AuditLog::with_db(pool_)->verify_integrity());
}

TEST_F(AuditLogTest, TamperingIsReportedAtBootAndByTheCheck) {
  {
    // The inner scope closes the log, which leaves an anchor naming three rows before one is
    // deleted.
    auto log = open();
    record_n(*log, 3);
  }
  // The newest row removed while the daemon was down: the anchor disagrees.
  sql("DELETE FROM audit_entries WHERE seq = 2");
  auto log = open();
  auto verified = log->verify_integrity();
  ASSERT_FALSE(verified);
  EXPECT_TRUE(verified.error().starts_with("audit anchor mismatch: anchor says seq=3 tip=")) << verified.error();
  // The next append rewrites the anchor from this process's view.
  record_n(*log, 1);
  EXPECT_TRUE(log->verify_integrity());

  // An anchor that vanishes under an open log is reported, whereas opening a log without one
  // creates it.
  std::filesystem::remove(anchor_);
  EXPECT_TRUE(log->verify_integrity().error().starts_with("audit anchor file")) << log->verify_integrity().error();
}

// An unclean stop between two anchor writes leaves the file naming an older
// row of the chain: boot accepts and advances it. An anchor naming a hash
// that is not in the chain at its count is still a mismatch.
TEST_F(AuditLogTest, AnAnchorBehindTheChainIsAdvancedAndAForeignOneIsNot) {
  std::string behind;
  std::string tip;
  {
    auto log = open();
    record_n(*log, 3);
    log->flush_anchor();
    // Names three rows and the hash of the third entry, which is a true earlier state of the
    // chain.
    behind = anchor_text();
    record_n(*log, 2);
    tip = log->tip_hash();
  }  // closing writes the tip
  EXPECT_EQ(anchor_text(), "5 " + tip + "\n");

  struct Case {
    std::string anchor;
    bool verifies;
  };
  // The count is plausible, but no entry has this hash, so the row at that count cannot match.
  const std::string foreign = "3 " + std::string(64, 'a') + "\n";
  for (const Case& c : {Case{behind, true}, Case{foreign, false}}) {
    SCOPED_TRACE(c.anchor);
    testing::write_file(anchor_, c.anchor);
    auto log = open();
    auto verified = log->verify_integrity();
    EXPECT_EQ(verified.has_value(), c.verifies) << (verified ? "" : verified.error());
    // The anchor has moved from three rows to five without any new record.
    if (c.verifies) EXPECT_EQ(anchor_text(), "5 " + tip + "\n");
    // A mismatch leaves the file untouched, so the evidence is not overwritten.
    if (!c.verifies) EXPECT_EQ(anchor_text(), foreign);
  }
}

TEST_F(AuditLogTest, AnUnknownActionRowMakesTheReloadPartial) {
  {
    auto log = open();
    record_n(*log, 2);
  }
  // This name parses to no action, so the row at index 1 cannot be decoded and only the row before
  // it is loaded.
  sql("UPDATE audit_entries SET action = 'LlmCompletion' WHERE seq = 1");
  auto log = open();
  EXPECT_EQ(log->len(), 1u);
  auto verified = log->verify_integrity();
  ASSERT_FALSE(verified);
  EXPECT_TRUE(verified.error().starts_with("audit trail was only partially loaded: failed to decode audit row at "
                                           "ordered index 1: "))
      << verified.error();
  // In memory only from here on: nothing more reaches the table.
  record_n(*log, 1);
  auto c = pool_->get();
  EXPECT_EQ((*c)->query_row<std::int64_t>("SELECT COUNT(*) FROM audit_entries"), 2);
}

TEST_F(AuditLogTest, AnchorFileForms) {
  const std::string hash(64, 'A');
  struct Case {
    std::string text;
    std::string expected;  // "none", "rows hash" or the error
  };
  // A file with nothing but blank lines counts as no anchor. Only the first line is read; a
  // leading plus, a tab as separator and a carriage return are accepted, and the case of the hash
  // is kept. Dropping one character leaves 63, which is refused.
  const Case cases[] = {
      {"", "none"},
      {"\n\n", "none"},
      {"+12 " + hash + "\nextra", "12 " + hash},
      {"7\t" + hash + "\r\n", "7 " + hash},
      {"7", "anchor file has no hash column"},
      {"x " + hash, "anchor seq is not a u64: invalid digit found in string"},
      {"7 " + hash.substr(1), "anchor hash is not 64 hex chars: \"" + hash.substr(1) + "\""},
  };
  for (const auto& c : cases) {
    testing::write_file(anchor_, c.text);
    const auto read = AuditLog::read_anchor(anchor_);
    std::string got = "none";
    if (const auto* a = std::get_if<AuditAnchor>(&read)) got = std::to_string(a->rows) + " " + a->hash;
    if (const auto* e = std::get_if<std::string>(&read)) got = *e;
    EXPECT_EQ(got, c.expected) << c.text;
  }
  std::filesystem::remove(anchor_);
  // A missing file gives the same answer as an empty one, not an error.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(AuditLog::read_anchor(anchor_)));
}

TEST_F(AuditLogTest, AgentQueriesReadTheTable) {
  auto log = open();
  log->record("r1", AuditAction::RadurMessage, "a", "ok");
  log->record("r1", AuditAction::RadurMessage, "b", "error: boom");
  log->record("r1", AuditAction::BudgetExceeded, "c", "DENIED");
  log->record("r2", AuditAction::RadurMessage, "d", "denied");
  // `error: boom` and `DENIED` count, `ok` does not, and the denied entry of r2 belongs to another
  // id. Letter case does not matter.
  EXPECT_EQ(log->count_radur_errors("r1"), 2u);
  auto denied = log->query_radur_entries("r1", "denied", 10, 0);
  ASSERT_TRUE(denied);
  ASSERT_EQ(denied->size(), 1u);
  EXPECT_EQ((*denied)[0].detail, "c");
  // A limit of one and an offset of one pick the middle of the three entries of r1.
  auto page = log->query_radur_entries("r1", std::nullopt, 1, 1);
  ASSERT_TRUE(page && page->size() == 1u);
  EXPECT_EQ((*page)[0].detail, "b");

  // Without a database the same queries are answered from the window, with the same disregard for
  // case; `success` is no error either.
  auto memory_only = AuditLog::in_memory();
  memory_only->record("r1", AuditAction::RadurMessage, "a", "success");
  memory_only->record("r1", AuditAction::RadurMessage, "b", "Denied");
  EXPECT_EQ(memory_only->count_radur_errors("r1"), 1u);
  EXPECT_EQ(memory_only->query_radur_entries("r1", "denied", 5, 0)->size(), 1u);
  EXPECT_TRUE(memory_only->verify_integrity());
}

}  // namespace
}  // namespace corvexa::memory
