/*
 * Takes SQLite files up the ladder of schema steps and checks the schema, the user_version header
 * and the migrations audit table that result. Some tests start from an empty file; others stop at
 * an earlier version, plant rows or damage there, and then let the remaining steps run. The header
 * and the audit table have to agree, and much of the code is about what happens when they do not:
 * gaps are filled, while a contradiction or a missing table is refused. The other tests cover two
 * processes racing to create one file and the conversion of stored data by single steps.
 */
#include "memory/migration/runner.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/serde/serde.h"
#include "core/sqlite/connection.h"
#include "memory/db/database.h"
#include "memory/migration/steps.h"
#include "support/schema_dump.h"
#include "support/temp_dir.h"
#include "types/message/message.h"

namespace corvexa::memory::migration {
namespace {

using core::sqlite::Blob;
using core::sqlite::Connection;
using testing::dump;
using testing::migrations_of;
using testing::schema_of;

// Gives each test its own folder, so file names can repeat between tests. Opening the same name
// twice within a test reaches the same database, which several tests use to close and reopen it.
class MigrationTest : public ::testing::Test {
 protected:
  // A connection as the pool opens it, to a file in the temporary folder.
  Connection open(const std::string& name = "corvexa.db") {
    auto c = open_db_connection(dir_ / name);
    EXPECT_TRUE(c) << (c ? "" : c.error().display());
    // Moves the connection out, so the caller owns it and its scope decides when the file is
    // closed.
    return std::move(*c);
  }

  corvexa::testing::TempDir dir_;
};

// Reports the error text on failure. The error may only be read when there is one, hence the
// conditional in the message.
void expect_ok(const std::expected<void, core::sqlite::Error>& r) {
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
}

TEST_F(MigrationTest, NewDatabaseClimbsToCurrentVersionWithOneAuditRowPerStep) {
  Connection db = open();
  expect_ok(run_migrations(db));
  EXPECT_EQ(read_schema_version(db), kCurrentSchemaVersion);

  // Expected rows are built from the ladder itself, so a new step needs no edit here, and a step
  // that runs without leaving its audit row is noticed.
  std::vector<std::string> expected;
  for (const Step& step : ladder_steps()) expected.push_back(fmt::format("{} | {}", step.version, step.description));
  EXPECT_EQ(dump(db, "SELECT CAST(version AS TEXT), description FROM migrations ORDER BY version"), expected);
  // datetime('now') text: date, blank, time, no zone letter.
  EXPECT_EQ(db.query_row<std::int64_t>(
                "SELECT COUNT(*) FROM migrations WHERE applied_at GLOB "
                "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'"),
            kCurrentSchemaVersion);
}

// The layout is a stored format: pinned whole, so that any change to a step's
// SQL shows up here.
TEST_F(MigrationTest, CurrentSchemaMatchesTheGoldenLayout) {
  Connection db = open();
  expect_ok(run_migrations(db));
  std::string actual;
  // The separator line marks where one schema entry ends, since an entry may span several lines.
  for (const std::string& row : schema_of(db)) actual += row + "\n;;\n";

  const std::string golden_path = std::string(CORVEXA_SOURCE_DIR) + "/tests/memory/golden/schema_v75.txt";
  // With the variable set, the current schema is written out first and then compared with itself,
  // so that run passes and the change shows in the golden file. The stream is a temporary: it is
  // flushed and closed at the end of this statement, before the file is read again.
  if (std::getenv("CORVEXA_UPDATE_GOLDEN") != nullptr) std::ofstream(golden_path) << actual;
  std::ifstream golden(golden_path);
  ASSERT_TRUE(golden) << "missing " << golden_path;
  std::stringstream expected;
  expected << golden.rdbuf();
  EXPECT_EQ(actual, expected.str());
}

TEST_F(MigrationTest, DatabaseMadeAtVersionOneClimbsToTheSameSchemaAsANewOne) {
  {
    // The inner scope closes the connection, so the climb below starts from what is in the file
    // and not from the state of an open connection.
    Connection old_db = open("old.db");
    expect_ok(run_migrations_to(old_db, 1));
    EXPECT_EQ(read_schema_version(old_db), 1u);
  }
  Connection old_db = open("old.db");
  expect_ok(run_migrations(old_db));
  Connection new_db = open("new.db");
  expect_ok(run_migrations(new_db));

  // Upgraded and new databases must not differ in layout, nor in the versions and descriptions of
  // their audit rows. The times of the steps are left out, as they can differ.
  EXPECT_EQ(schema_of(old_db), schema_of(new_db));
  EXPECT_EQ(dump(old_db, "SELECT CAST(version AS TEXT), description FROM migrations ORDER BY version"),
            dump(new_db, "SELECT CAST(version AS TEXT), description FROM migrations ORDER BY version"));
}

TEST_F(MigrationTest, SecondRunChangesNothing) {
  Connection db = open();
  expect_ok(run_migrations(db));
  const auto schema = schema_of(db);
  const auto audit = migrations_of(db);
  // total_changes() counts the rows inserted, updated or deleted through this connection since it
  // was opened, so both readings have to come from the same one. It does not cover the header,
  // which is checked separately.
  const auto writes = db.query_row<std::int64_t>("SELECT total_changes()");

  expect_ok(run_migrations(db));
  EXPECT_EQ(schema_of(db), schema);
  EXPECT_EQ(migrations_of(db), audit);
  EXPECT_EQ(read_schema_version(db), kCurrentSchemaVersion);
  EXPECT_EQ(db.query_row<std::int64_t>("SELECT total_changes()"), writes);  // not one row written
}

// Each case sets up a base the runner must not build on, and pins the error code and the full
// message, because the message tells the user how to recover.
TEST_F(MigrationTest, RefusalsLeaveTheFileUnchanged) {
  struct Case {
    std::string name;
    std::string setup;
    int code;
    std::string message;
  };
  // The first case is one above the supported 75, so its numbers move with each new step. In the
  // second the audit table reaches 45 while the header says 40, and nothing shows which one is
  // right. In the third the header is negative and does not fit the unsigned version.
  const Case cases[] = {
      {"newer", "PRAGMA user_version = 76", SQLITE_CANTOPEN,
       "Database schema version 76 is newer than this binary supports (75). Downgrade is not supported. Use the "
       "correct binary version or restore from backup."},
      {"inconsistent",
       "CREATE TABLE migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL, description TEXT);"
       "INSERT INTO migrations VALUES (45, 'x', 'y'); PRAGMA user_version = 40",
       SQLITE_CORRUPT,
       "InconsistentLadder: migrations audit table reports MAX(version)=45 but pragma user_version=40. Refusing to "
       "apply migrations from an inconsistent base. Recovery: if live schema matches version 45, run `PRAGMA "
       "user_version = 45;`. If it matches version 40, run `DELETE FROM migrations WHERE version > 40;`. Back up the "
       "database first."},
      {"negative", "PRAGMA user_version = -1", SQLITE_MISMATCH,
       "integer -1 is out of range at index 0 (user_version)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection db = open(c.name + ".db");
    ASSERT_TRUE(db.execute_batch(c.setup));
    // Taken after the setup, so the comparison at the end shows only what the refused run did.
    const auto schema = schema_of(db);
    auto run = run_migrations(db);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().code(), c.code);
    EXPECT_EQ(run.error().display(), c.message);
    EXPECT_EQ(schema_of(db), schema);
  }
}

// A header above zero claims that steps have been applied, and without the audit table that claim
// cannot be checked. The run fails instead of creating the table and carrying on.
TEST_F(MigrationTest, HeaderWithoutAuditTableFailsAndChangesNothing) {
  // A file whose header was set by something other than this ladder.
  Connection foreign = open("foreign.db");
  ASSERT_TRUE(foreign.execute_batch("CREATE TABLE notes (body TEXT); PRAGMA user_version = 5;"));
  const auto before = schema_of(foreign);
  auto run = run_migrations(foreign);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().display(), "no such table: migrations");
  // The header stays at 5 and the schema is unchanged, so the attempt does not mark a foreign file
  // as one of ours.
  EXPECT_EQ(read_schema_version(foreign), 5u);
  EXPECT_EQ(schema_of(foreign), before);

  // One of ours that lost its audit table fails the same way.
  Connection lost = open("lost.db");
  expect_ok(run_migrations_to(lost, 20));
  ASSERT_TRUE(lost.execute_batch("DROP TABLE migrations"));
  auto again = run_migrations(lost);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "no such table: migrations");
  EXPECT_EQ(read_schema_version(lost), 20u);
}

// Two processes may both find an empty file and both start to migrate it. Each must end with a
// usable pool, and the steps must be recorded once. Real processes are used because separate
// connections in one process would not show the same locking between them.
TEST_F(MigrationTest, TwoProcessesOpeningAFreshFileAtOnceBothBootAndLeaveItConsistent) {
  // A race may go well by chance, so it is repeated, with a new file for each round.
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const auto path = dir_ / fmt::format("race-{}.db", round);
    // Both children wait on the pipe so they start at the same moment.
    int gate[2];
    // The pipe is a starting gate: nothing is ever written to it. A read returns only when no
    // process holds the write end any more, which happens once the parent closes its copy after
    // both forks.
    ASSERT_EQ(::pipe(gate), 0);
    pid_t children[2];
    for (pid_t& child : children) {
      child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(gate[1]);
        // The child has closed its own copy of the write end just above; if it kept it, this read
        // would wait on itself for ever. The byte stays unset, as the read ends with end of file.
        char byte;
        (void)!::read(gate[0], &byte, 1);
        // The outcome leaves the child as its exit status. It ends with _exit so that it runs
        // neither the destructors nor the exit handlers inherited from the test process, which
        // would touch the parent's temporary folder and test report.
        auto pool = open_database(path, 2);
        if (!pool) std::fprintf(stderr, "child failed: %s\n", pool.error().display().c_str());
        ::_exit(pool ? 0 : 1);
      }
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (const pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      // A child killed by a signal has no exit status, so WIFEXITED is checked before the code is
      // looked at.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    auto db = open_db_connection(path);
    ASSERT_TRUE(db);
    EXPECT_EQ(read_schema_version(*db), kCurrentSchemaVersion);
    // Backfilled rows are left out of the count: every version must have been recorded by the step
    // that ran, not filled in afterwards to cover a gap.
    EXPECT_EQ(db->query_row<std::int64_t>("SELECT COUNT(*) FROM migrations WHERE description != ?1",
                                          kBackfillDescription),
              kCurrentSchemaVersion);
    expect_ok(run_migrations(*db));
  }
}

// Deleting row 17 leaves the highest audit version at 40, equal to the header, so the base still
// counts as consistent and the gap is filled instead of refused.
TEST_F(MigrationTest, MissingAuditRowsAreBackfilled) {
  Connection db = open();
  expect_ok(run_migrations_to(db, 40));
  ASSERT_TRUE(db.execute_batch("DELETE FROM migrations WHERE version = 17"));
  expect_ok(run_migrations(db));
  EXPECT_EQ(db.query_row<std::string>("SELECT description FROM migrations WHERE version = 17"), kBackfillDescription);
  // The ladder is indexed from zero, so entry 40 is version 41, the first step applied after the
  // gap. It keeps its own description; only the missing row gets the backfill text.
  EXPECT_EQ(db.query_row<std::string>("SELECT description FROM migrations WHERE version = 41"),
            ladder_steps()[40].description);
  EXPECT_EQ(db.query_row<std::int64_t>("SELECT COUNT(*) FROM migrations"), kCurrentSchemaVersion);
}

TEST_F(MigrationTest, FailingStepIsRolledBackAndRetriedNextTime) {
  Connection db = open();
  expect_ok(run_migrations_to(db, 34));
  // Version 35 adds this column without looking first.
  ASSERT_TRUE(db.execute_batch("ALTER TABLE pending_approvals ADD COLUMN tool_use_id TEXT"));
  // Version 35 now fails on the column that is already there. Its work, its audit row and the
  // header change must be undone together; with the header still at 34, the step remains due on
  // the next run.
  auto run = run_migrations(db);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().display(), "duplicate column name: tool_use_id");
  EXPECT_EQ(read_schema_version(db), 34u);
  EXPECT_EQ(db.query_row<std::int64_t>("SELECT COUNT(*) FROM migrations WHERE version >= 35"), 0);
  // Autocommit is on only outside a transaction, so this shows that the failed step did not leave
  // one open on the connection.
  EXPECT_TRUE(db.autocommit());
}

TEST_F(MigrationTest, ColumnAndTableChecks) {
  Connection db = open();
  expect_ok(run_migrations_to(db, 1));
  EXPECT_EQ(try_column_exists(db, "sessions", "radur_id"), true);
  // SQLite itself ignores case in column names, so this answer comes from the helper's own
  // comparison.
  EXPECT_EQ(try_column_exists(db, "sessions", "RADUR_ID"), false);  // byte for byte
  EXPECT_EQ(try_column_exists(db, "nowhere", "radur_id"), false);
  EXPECT_EQ(try_table_exists(db, "memories"), true);
  EXPECT_EQ(try_table_exists(db, "idx_memories_radur"), false);  // an index, not a table
}

TEST_F(MigrationTest, MessageCountsAreBackfilledFromStoredMessageLists) {
  Connection db = open();
  // Stops one version short of the step under test, so the rows go in as an older database would
  // have held them.
  expect_ok(run_migrations_to(db, 31));
  const std::vector<types::Message> two{types::Message::user("hi"), types::Message::assistant("hello")};
  const auto packed = serde::to_msgpack(two);
  const auto empty_list = serde::to_msgpack(std::vector<types::Message>{});
  // MessagePack assigns no meaning to the byte 0xc1, so this blob cannot be decoded. The blob
  // below has no bytes at all, which is different from an encoded empty list.
  const std::vector<std::uint8_t> garbage{0xc1};
  const std::vector<std::uint8_t> nothing;
  const std::pair<const char*, const std::vector<std::uint8_t>*> sessions[] = {
      {"two", &packed}, {"none", &empty_list}, {"broken", &garbage}, {"blank", &nothing}};
  for (const auto& [id, blob] : sessions) {
    ASSERT_TRUE(db.execute(
        "INSERT INTO sessions (id, radur_id, messages, created_at, updated_at) VALUES (?1, 'a', ?2, 't', 't')", id,
        Blob{*blob}));
  }
  expect_ok(run_migrations_to(db, 32));
  // Only the list of two messages gets a count. The unreadable and the empty blob end at 0 without
  // failing the step, so one bad session does not block the upgrade.
  EXPECT_EQ(dump(db, "SELECT id, CAST(message_count AS TEXT) FROM sessions ORDER BY id"),
            (std::vector<std::string>{"blank | 0", "broken | 0", "none | 0", "two | 2"}));
}

TEST_F(MigrationTest, WorkspacesBecomePerAgentAndSessionsFollow) {
  Connection db = open();
  expect_ok(run_migrations_to(db, 71));
  // Before the step, workspaces have no owner. The sessions cover the built-in default, a
  // workspace shared by two agents, and no workspace at all.
  ASSERT_TRUE(db.execute_batch(R"sql(
INSERT INTO workspaces (id, name, is_default, created_at, updated_at) VALUES ('shared', 'Research', 0, 't', 't');
INSERT INTO sessions (id, radur_id, messages, created_at, updated_at, workspace_id) VALUES
  ('a1', 'agent-a', x'', 't', 't', '00000000-0000-0000-0000-000000000001'),
  ('a2', 'agent-a', x'', 't', 't', 'shared'),
  ('a3', 'agent-a', x'', 't', 't', NULL),
  ('b1', 'agent-b', x'', 't', 't', 'shared');
)sql"));
  expect_ok(run_migrations_to(db, 72));

  // Every workspace now belongs to an agent; the shared one was copied per agent.
  EXPECT_EQ(dump(db, "SELECT radur_id, name, CAST(is_default AS TEXT) FROM workspaces ORDER BY radur_id, name"),
            (std::vector<std::string>{"agent-a | General | 1", "agent-a | Research | 0", "agent-b | General | 1",
                                      "agent-b | Research | 0"}));
  // Each session must point to the copy owned by its own agent, and a3, which had no workspace,
  // moves to its agent's General. The inner join would drop a session whose workspace id leads
  // nowhere, so the four rows also prove the links.
  EXPECT_EQ(dump(db,
                 "SELECT s.id, w.radur_id, w.name FROM sessions s JOIN workspaces w ON w.id = s.workspace_id "
                 "ORDER BY s.id"),
            (std::vector<std::string>{"a1 | agent-a | General", "a2 | agent-a | Research", "a3 | agent-a | General",
                                      "b1 | agent-b | Research"}));
  // A second default for one agent is refused by the per-agent index.
  EXPECT_FALSE(db.execute(
      "INSERT INTO workspaces (id, name, is_default, radur_id, created_at, updated_at) "
      "VALUES ('x', 'Other', 1, 'agent-a', 't', 't')"));
}


// A database whose histories are whole blobs (one full-text row per session)
// keeps reading after the step: each message becomes a row with its own
// full-text row, the blob is emptied, and a blob that does not read stays as
// it is with its full-text row.
TEST_F(MigrationTest, WholeHistoryBlobsBecomeOneRowPerMessage) {
  // The ids begin with 0, 1 and 2, so sorting by id gives moved, broken, empty in the results
  // below.
  const std::string radur = "6f1c2a9e-8d3b-4f5a-9c7e-1b2d3e4f5a6b";
  const std::string moved = "0b7d9c1e-2f3a-4b5c-8d6e-7f8091a2b3c4";
  const std::string broken = "1c8e0d2f-3a4b-4c5d-9e7f-8091a2b3c4d5";
  const std::string empty = "2d9f1e3a-4b5c-4d6e-8f80-91a2b3c4d5e6";
  {
    Connection db = open();
    expect_ok(run_migrations_to(db, 74));
    // The message in the middle has no text. It must still become a row, to keep the sequence
    // complete, but has nothing to index.
    const std::vector<types::Message> history{types::Message::user("where is the lighthouse"),
                                              types::Message::assistant(""),
                                              types::Message::assistant("past the harbour wall")};
    // 0x93 announces an array of three and 0xc1 is not a valid element, so decoding starts well
    // and then fails. The 0x90 below is an encoded array with no elements.
    const std::vector<std::uint8_t> garbage{0x93, 0xc1};
    const std::vector<std::uint8_t> none{0x90};
    const std::pair<const std::string*, std::vector<std::uint8_t>> rows[] = {
        {&moved, serde::to_msgpack(history)}, {&broken, garbage}, {&empty, none}};
    for (const auto& [id, blob] : rows) {
      ASSERT_TRUE(db.execute(
          "INSERT INTO sessions (id, radur_id, messages, message_count, created_at, updated_at) "
          "VALUES (?1, ?2, ?3, 3, 't', 't')",
          *id, radur, Blob{blob}));
      ASSERT_TRUE(db.execute("INSERT INTO sessions_fts (session_id, radur_id, content) VALUES (?1, ?2, ?3)", *id,
                             radur, *id == moved ? "where is the lighthouse\npast the harbour wall" : "old text"));
      // The map needs the rowid of the full-text row, so last_insert_rowid() must be read before
      // any other insert on this connection.
      ASSERT_TRUE(db.execute("INSERT INTO sessions_fts_map (session_id, fts_rowid) VALUES (?1, ?2)", *id,
                             db.last_insert_rowid()));
    }
  }
  Connection db = open();
  expect_ok(run_migrations(db));

  // The last column is 1 where a message has no full-text row, which is the case only for the
  // empty message at seq 1.
  EXPECT_EQ(dump(db, "SELECT session_id, CAST(seq AS TEXT), CAST(fts_rowid IS NULL AS TEXT) FROM session_messages "
                     "ORDER BY session_id, seq"),
            (std::vector<std::string>{moved + " | 0 | 0", moved + " | 1 | 1", moved + " | 2 | 0"}));
  // An emptied history is stored as 90, the encoded empty list, so the column can still be
  // decoded. The unreadable blob keeps its bytes 93C1.
  EXPECT_EQ(dump(db, "SELECT id, hex(messages) FROM sessions ORDER BY id"),
            (std::vector<std::string>{moved + " | 90", broken + " | 93C1", empty + " | 90"}));
  // The joined text of the moved session is replaced by one row per message with text, and the old
  // row of the empty session is gone. The broken session keeps its row, as its text cannot be
  // rebuilt from the blob.
  EXPECT_EQ(dump(db, "SELECT session_id, content FROM sessions_fts ORDER BY rowid"),
            (std::vector<std::string>{broken + " | old text", moved + " | where is the lighthouse",
                                      moved + " | past the harbour wall"}));
  // Only a session still stored as a whole blob needs the map; converted messages hold their own
  // full-text rowid.
  EXPECT_EQ(dump(db, "SELECT session_id FROM sessions_fts_map"), (std::vector<std::string>{broken}));
  // Removing a session removes its rows.
  ASSERT_TRUE(db.execute("DELETE FROM sessions WHERE id = ?1", moved));
  // The three message rows all belonged to the removed session, so the table must now be empty.
  EXPECT_EQ(db.query_row<std::int64_t>("SELECT COUNT(*) FROM session_messages"), 0);
}

}  // namespace
}  // namespace corvexa::memory::migration
