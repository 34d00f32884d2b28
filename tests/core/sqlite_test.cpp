#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/sqlite/connection.h"
#include "core/sqlite/transaction.h"

namespace corvexa::core::sqlite {
namespace {

Connection memory_db() {
  auto c = Connection::open_in_memory();
  EXPECT_TRUE(c.has_value());
  EXPECT_TRUE(c->execute_batch("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB);"));
  return std::move(*c);
}

TEST(SqliteStatement, BoundValuesReadBackByType) {
  Connection db = memory_db();
  const std::vector<std::uint8_t> bytes{0, 1, 0xff};
  ASSERT_EQ(db.execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4)", -7, 2.5, "it's", Blob{bytes}), 1);
  // An empty blob stays a blob, and absent optionals bind NULL.
  ASSERT_EQ(db.execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4)", std::optional<int>(), std::nullopt,
                       std::optional<std::string>(), Blob{}),
            1);

  auto stmt = db.prepare("SELECT i, r, s, b FROM t ORDER BY rowid");
  ASSERT_TRUE(stmt);
  ASSERT_EQ(stmt->step(), true);
  EXPECT_EQ(stmt->get<int>(0), -7);
  EXPECT_EQ(stmt->get<double>(1), 2.5);
  EXPECT_EQ(stmt->get<std::string>(2), "it's");
  EXPECT_EQ(stmt->get<std::vector<std::uint8_t>>(3), bytes);
  EXPECT_EQ(stmt->get<double>(0), -7.0);  // INTEGER widens to double

  ASSERT_EQ(stmt->step(), true);
  EXPECT_EQ(stmt->get<std::optional<std::int64_t>>(0), std::nullopt);
  EXPECT_EQ(stmt->get<std::optional<std::string>>(2), std::nullopt);
  EXPECT_EQ(stmt->column_type(3), ColumnType::Blob);
  EXPECT_EQ(stmt->get<std::vector<std::uint8_t>>(3), std::vector<std::uint8_t>{});
  EXPECT_EQ(stmt->step(), false);
}

TEST(SqliteStatement, ReadsOfAnotherTypeAreRefused) {
  Connection db = memory_db();
  ASSERT_TRUE(db.execute("INSERT INTO t (i, s) VALUES (?1, ?2)", -1, "x"));
  auto stmt = db.prepare("SELECT i, s, r FROM t");
  ASSERT_TRUE(stmt && *stmt->step());

  auto unsigned_read = stmt->get<std::uint32_t>(0);
  ASSERT_FALSE(unsigned_read);
  EXPECT_EQ(unsigned_read.error().code(), SQLITE_MISMATCH);
  EXPECT_EQ(unsigned_read.error().display(), "integer -1 is out of range at index 0 (i)");

  auto text_as_int = stmt->get<std::int64_t>(1);
  ASSERT_FALSE(text_as_int);
  EXPECT_EQ(text_as_int.error().display(), "invalid column type TEXT at index 1 (s), expected INTEGER");

  auto null_as_text = stmt->get<std::string>(2);
  ASSERT_FALSE(null_as_text);
  EXPECT_EQ(null_as_text.error().display(), "invalid column type NULL at index 2 (r), expected TEXT");
}

TEST(SqliteConnection, ErrorsCarrySqliteCodesAndText) {
  Connection db = memory_db();
  auto missing = db.execute("INSERT INTO nowhere VALUES (1)");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), SQLITE_ERROR);
  EXPECT_EQ(missing.error().display(), "no such table: nowhere");

  auto two = db.prepare("SELECT 1; SELECT 2");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().display(), "more than one SQL statement in one prepare");
  EXPECT_TRUE(db.prepare("SELECT 1; -- trailing comment\n"));

  auto none = db.query_row<int>("SELECT i FROM t");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "query returned no rows");
  auto absent = db.query_optional<int>("SELECT i FROM t");
  ASSERT_TRUE(absent);
  EXPECT_EQ(*absent, std::nullopt);

  // A batch stops at the first failing statement; the ones before it stay.
  auto batch = db.execute_batch("INSERT INTO t (i) VALUES (1); INSERT INTO nowhere VALUES (2); INSERT INTO t (i) VALUES (3);");
  ASSERT_FALSE(batch);
  EXPECT_EQ(db.query_row<int>("SELECT COUNT(*) FROM t"), 1);

  auto unopenable = Connection::open("/nonexistent-dir/x.db");
  ASSERT_FALSE(unopenable);
  EXPECT_EQ(unopenable.error().code(), SQLITE_CANTOPEN);
  EXPECT_EQ(unopenable.error().display(), "unable to open database file");
}

TEST(SqliteTransaction, DroppedWithoutCommitRollsBack) {
  Connection db = memory_db();
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.execute("INSERT INTO t (i) VALUES (1)"));
    EXPECT_FALSE(db.autocommit());
  }
  EXPECT_TRUE(db.autocommit());
  EXPECT_EQ(db.query_row<int>("SELECT COUNT(*) FROM t"), 0);

  auto tx = Transaction::begin(db, TransactionBehavior::Immediate);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(db.execute("INSERT INTO t (i) VALUES (2)"));
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(db.query_row<int>("SELECT i FROM t"), 2);
}

// Begun inside an open transaction, a transaction is a savepoint of it: its
// commit keeps its rows in the enclosing one (gone if that one rolls back),
// and its rollback undoes only its own rows.
TEST(SqliteTransaction, NestedInAnOpenOneItIsASavepointOfIt) {
  Connection db = memory_db();
  {
    auto outer = Transaction::begin(db, TransactionBehavior::Immediate);
    ASSERT_TRUE(outer);
    ASSERT_TRUE(db.execute("INSERT INTO t (i) VALUES (1)"));
    {
      auto kept = Transaction::begin(db, TransactionBehavior::Immediate);
      ASSERT_TRUE(kept) << kept.error().display();
      ASSERT_TRUE(db.execute("INSERT INTO t (i) VALUES (2)"));
      ASSERT_TRUE(kept->commit());
    }
    {
      auto undone = Transaction::begin(db);
      ASSERT_TRUE(undone);
      ASSERT_TRUE(db.execute("INSERT INTO t (i) VALUES (3)"));
    }  // dropped: rolled back to its savepoint
    EXPECT_FALSE(db.autocommit());
    EXPECT_EQ(db.query_row<int>("SELECT SUM(i) FROM t"), 3);
  }  // the enclosing one dropped: nothing stays
  EXPECT_TRUE(db.autocommit());
  EXPECT_EQ(db.query_row<int>("SELECT COUNT(*) FROM t"), 0);

  auto outer = Transaction::begin(db);
  ASSERT_TRUE(outer);
  auto inner = Transaction::begin(db);
  ASSERT_TRUE(inner);
  ASSERT_TRUE(db.execute("INSERT INTO t (i) VALUES (4)"));
  ASSERT_TRUE(inner->commit());
  ASSERT_TRUE(outer->commit());
  EXPECT_EQ(db.query_row<int>("SELECT i FROM t"), 4);
}

// A statement run again is the one compiled before, handed back reset and
// with its bindings cleared; two at once of one text are two statements.
TEST(SqliteStatementCache, ReusesStatementsPerTextAndResetsThem) {
  Connection db = memory_db();
  ASSERT_EQ(db.execute("INSERT INTO t (i) VALUES (?1)", 1), 1);
  ASSERT_EQ(db.execute("INSERT INTO t (i) VALUES (?1)", 2), 1);
  EXPECT_EQ(db.cached_statement_count(), 1u);

  constexpr std::string_view kSelect = "SELECT i FROM t WHERE i >= ?1 ORDER BY i";
  {
    auto first = db.prepare(kSelect);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->bind_all(1));
    ASSERT_EQ(first->step(), true);  // left mid-way: the reset must end the read
    auto second = db.prepare(kSelect);  // the first is lent out: a new one
    ASSERT_TRUE(second);
    EXPECT_EQ(db.cached_statement_count(), 1u);
  }
  EXPECT_EQ(db.cached_statement_count(), 2u);  // the insert and one select; the twin was finalized

  {
    auto again = db.prepare(kSelect);
    ASSERT_TRUE(again);
    // Bindings were cleared: NULL compares with nothing.
    EXPECT_EQ(again->step(), false);
    again->reset();
    ASSERT_TRUE(again->bind_all(2));
    ASSERT_EQ(again->step(), true);  // left mid-way again, then handed back
    EXPECT_EQ(again->get<int>(0), 2);
  }

  // Reads handed back mid-way were reset: they do not block a schema change.
  ASSERT_TRUE(db.execute_batch("DROP TABLE t;"));
}

// Texts that differ are different statements, however alike; a refused text
// is never kept; a statement outliving its connection is finalized.
TEST(SqliteStatementCache, KeysByExactTextAndSurvivesConnectionClose) {
  std::optional<Statement> survivor;
  {
    Connection db = memory_db();
    ASSERT_TRUE(db.query_row<int>("SELECT 1"));
    ASSERT_TRUE(db.query_row<int>("SELECT  1"));
    EXPECT_EQ(db.cached_statement_count(), 2u);
    EXPECT_FALSE(db.prepare("SELECT 1; SELECT 2"));
    EXPECT_EQ(db.cached_statement_count(), 2u);
    auto held = db.prepare("SELECT 3");
    ASSERT_TRUE(held);
    survivor.emplace(std::move(*held));
  }
  survivor.reset();  // finalizes; the closed connection's cache keeps nothing
}

}  // namespace
}  // namespace corvexa::core::sqlite
