#include "memory/db/turn_commit.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/sqlite/transaction.h"
#include "memory/db/database.h"
#include "support/temp_dir.h"

namespace corvexa::memory {
namespace {

class TurnCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = open_database(dir_.path() / "corvexa.db", 3);
    ASSERT_TRUE(pool) << pool.error().display();
    pool_ = *pool;
    log_ = AuditLog::with_db_anchored(pool_, dir_.path() / "audit.anchor");
    sql("CREATE TABLE turn_rows (v TEXT NOT NULL)");
  }
  void sql(const std::string& statement) {
    auto c = pool_->get();
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->execute_batch(statement));
  }
  // A write as a store makes it: its own borrow and its own transaction.
  void store_write(const std::string& value) {
    auto c = pool_->get();
    ASSERT_TRUE(c);
    auto tx = core::sqlite::Transaction::begin(**c, core::sqlite::TransactionBehavior::Immediate);
    ASSERT_TRUE(tx) << tx.error().display();
    ASSERT_TRUE((*c)->execute("INSERT INTO turn_rows (v) VALUES (?1)", value));
    ASSERT_TRUE(tx->commit());
  }
  // Counted by another thread, so on a connection of its own.
  std::int64_t rows_seen_elsewhere(std::string_view table) {
    std::int64_t count = -1;
    std::thread([&] {
      auto c = pool_->get();
      if (!c) return;
      count = (*c)->query_row<std::int64_t>("SELECT COUNT(*) FROM " + std::string(table)).value_or(-1);
    }).join();
    return count;
  }

  testing::TempDir dir_;
  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<AuditLog> log_;
};

// The rows of several stores' writes and the audit entries recorded between
// open and commit land together: none is seen by another connection before
// the commit, the chain moves only with it, and it verifies after.
TEST_F(TurnCommitTest, WritesAndAuditEntriesLandInOneCommit) {
  log_->record("system", AuditAction::ToolInvoke, "before", "ok");
  const std::size_t before = log_->len();
  std::string last;
  {
    TurnCommit settlement(pool_, log_.get());
    ASSERT_TRUE(settlement.open());
    EXPECT_TRUE(settlement.is_open());
    store_write("reply");
    store_write("memory");
    log_->record("system", AuditAction::RadurMessage, "one", "ok");
    last = log_->record("system", AuditAction::RadurMessage, "two", "ok");
    EXPECT_EQ(rows_seen_elsewhere("turn_rows"), 0);
    EXPECT_EQ(rows_seen_elsewhere("audit_entries"), 1);
    ASSERT_TRUE(settlement.commit());
    EXPECT_FALSE(settlement.is_open());
  }
  EXPECT_EQ(rows_seen_elsewhere("turn_rows"), 2);
  EXPECT_EQ(rows_seen_elsewhere("audit_entries"), 3);
  EXPECT_EQ(log_->len(), before + 2);
  EXPECT_EQ(log_->tip_hash(), last);
  EXPECT_EQ(log_->durable_rows(), 3u);
  EXPECT_TRUE(log_->verify_integrity());
}

// A settlement dropped (or abandoned) before its commit leaves nothing: no
// row, no audit entry, the chain where it was, and the next entry chains on
// from there.
TEST_F(TurnCommitTest, ASettlementNotCommittedLeavesNoRowAndTheChainWhereItWas) {
  log_->record("system", AuditAction::ToolInvoke, "before", "ok");
  const std::string tip = log_->tip_hash();
  for (const bool abandon : {false, true}) {
    TurnCommit settlement(pool_, log_.get());
    ASSERT_TRUE(settlement.open());
    store_write("reply");
    log_->record("system", AuditAction::RadurMessage, "lost", "ok");
    if (abandon) settlement.abandon();
  }
  EXPECT_EQ(rows_seen_elsewhere("turn_rows"), 0);
  EXPECT_EQ(rows_seen_elsewhere("audit_entries"), 1);
  EXPECT_EQ(log_->tip_hash(), tip);
  log_->record("system", AuditAction::ToolInvoke, "after", "ok");
  EXPECT_EQ(log_->len(), 2u);
  EXPECT_TRUE(log_->verify_integrity());
  // A settlement never opened commits nothing and succeeds.
  TurnCommit unopened(pool_, log_.get());
  EXPECT_TRUE(unopened.commit());
}

// While one thread's settlement is open, another thread's audit append
// waits for it and then chains after the settlement's entries.
TEST_F(TurnCommitTest, AnotherThreadsAppendChainsAfterTheSettlement) {
  TurnCommit settlement(pool_, log_.get());
  ASSERT_TRUE(settlement.open());
  log_->record("system", AuditAction::RadurMessage, "settled", "ok");
  std::thread other([&] { log_->record("system", AuditAction::ToolInvoke, "other", "ok"); });
  ASSERT_TRUE(settlement.commit());
  other.join();
  const auto entries = log_->recent(2);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].detail, "settled");
  EXPECT_EQ(entries[1].detail, "other");
  EXPECT_EQ(rows_seen_elsewhere("audit_entries"), 2);
  EXPECT_TRUE(log_->verify_integrity());
}

}  // namespace
}  // namespace corvexa::memory
