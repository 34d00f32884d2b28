#include "memory/db/database.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "memory/db/connection_pool.h"
#include "memory/migration/runner.h"
#include "support/temp_dir.h"

namespace corvexa::memory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A failed stat records a failure without stopping the test and returns 0, since the struct starts
// zeroed, so a later comparison with 0600 fails too.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Masking drops the file type bits: a regular file's 0100600 compares as 0600.
  return st.st_mode & 0777;
}

// Sets the process's file-creation mask for one scope.
class ScopedUmask {
 public:
  // The mask belongs to the whole process, so files created by other threads during the scope are
  // affected as well.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Short timings, so that waits and retirements happen within a test.
PoolOptions quick_pool(std::uint32_t size) {
  // The 200 ms timeout bounds a borrow from an exhausted pool. Idle and reaper times are far
  // longer than the waits here, so a test that wants retirement overrides them.
  return {.max_size = size,
          .connection_timeout = 200ms,
          .idle_timeout = 30s,
          .max_lifetime = 3600s,
          .reaper_interval = 30s};
}

TEST(DatabaseFile, PathComesFromSettingsOrDataDirectory) {
  EXPECT_EQ(resolve_db_path({}, "/home/u/.radur-ostrel/data"), fs::path("/home/u/.radur-ostrel/data/corvexa.db"));
  EXPECT_EQ(resolve_db_path({.sqlite_path = "/srv/x.sqlite"}, "/data"), fs::path("/srv/x.sqlite"));
}

TEST(DatabaseFile, CreatedPrivateWhateverTheUmask) {
  corvexa::testing::TempDir dir;
  const fs::path path = dir / "corvexa.db";
  {
    // A mask of 0 removes no bits, so a file created with a wider mode would keep it and fail the
    // check. Under a mask such as 077 the test could pass whatever mode was asked for.
    ScopedUmask open_mask(0);
    auto pool = open_database(path, 2, quick_pool(2));
    ASSERT_TRUE(pool) << pool.error().display();
    auto c = (*pool)->get();
    ASSERT_TRUE(c);
    // The write brings the -wal and -shm files into being. The connection stays borrowed while the
    // modes are read, because SQLite removes both files when the last connection closes.
    ASSERT_TRUE((*c)->execute("INSERT INTO kv_store (radur_id, key, value, updated_at) VALUES ('a', 'k', x'00', 't')"));
    for (const char* file : {"corvexa.db", "corvexa.db-wal", "corvexa.db-shm"}) {
      EXPECT_EQ(mode_of(dir / file), 0600u) << file;
    }
  }
  // Created private from the first moment, not narrowed afterwards.
  ScopedUmask open_mask(0);
  const fs::path other = dir / "other.db";
  // Called directly rather than through open_database, so no later tightening step can hide a
  // wider creation mode.
  ASSERT_TRUE(create_private_db_file(other));
  EXPECT_EQ(mode_of(other), 0600u);
  EXPECT_EQ(fs::file_size(other), 0u);
}

TEST(DatabaseFile, ExistingFileIsKeptAndSymbolicLinkRefused) {
  corvexa::testing::TempDir dir;
  const fs::path existing = dir / "existing.db";
  // The stream is a temporary, closed at the end of the statement, so its one byte is on disk
  // before the size is compared. Truncation would give 0.
  std::ofstream(existing) << "x";
  ASSERT_TRUE(create_private_db_file(existing));
  EXPECT_EQ(fs::file_size(existing), 1u);

  const fs::path link = dir / "link.db";
  // The target does not exist, so creating through the link would make elsewhere.db appear; the
  // last check rules that out.
  fs::create_symlink(dir / "elsewhere.db", link);
  auto refused = create_private_db_file(link);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "cannot create database file '" + link.string() + "': a symbolic link is in the way");
  EXPECT_FALSE(fs::exists(dir / "elsewhere.db"));
}

TEST(DatabaseFile, PermissionsTightenedAndMissingFilesSkipped) {
  corvexa::testing::TempDir dir;
  const fs::path path = dir / "corvexa.db";
  std::ofstream(path) << "";
  std::ofstream(dir / "corvexa.db-wal") << "";
  fs::permissions(path, fs::perms(0644));
  fs::permissions(dir / "corvexa.db-wal", fs::perms(0666));
  restrict_db_file_permissions(path);  // no -shm: skipped without complaint
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(dir / "corvexa.db-wal"), 0600u);
  EXPECT_FALSE(fs::exists(dir / "corvexa.db-shm"));
}

TEST(DatabaseOpening, UnusableDirectoryStopsTheBootWithTheMemoryError) {
  corvexa::testing::TempDir dir;
  const fs::path path = dir / "missing" / "corvexa.db";
  auto pool = open_database(path, 1, quick_pool(1));
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().display(),
            "Memory error: cannot create database file '" + path.string() + "': No such file or directory");
  // The boot error puts its own prefix in front and leaves the inner message unchanged.
  EXPECT_EQ(memory_init_failed(pool.error()).display(),
            "Boot failed: Memory init failed: Memory error: cannot create database file '" + path.string() +
                "': No such file or directory");
}

TEST(DatabaseOpening, NewerSchemaStopsTheBootBeforeTighteningPermissions) {
  corvexa::testing::TempDir dir;
  const fs::path path = dir / "corvexa.db";
  {
    auto c = open_db_connection(path);
    ASSERT_TRUE(c);
    // One above the 75 named in the expected message. Raising the supported schema version means
    // changing both numbers here.
    ASSERT_TRUE(c->execute_batch("PRAGMA user_version = 76"));
  }
  fs::permissions(path, fs::perms(0644));
  auto pool = open_database(path, 1, quick_pool(1));
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().display(),
            "Memory error: Database schema version 76 is newer than this binary supports (75). Downgrade is not "
            "supported. Use the correct binary version or restore from backup.");
  // A mode still at 0644 shows that the version check comes first; had permissions been restricted
  // before it, this would read 0600.
  EXPECT_EQ(mode_of(path), 0644u);
}

// Every connection the pool hands out, including replacements, is tuned.
void expect_tuned(core::sqlite::Connection& c) {
  // Journal mode is stored in the database file, but the other settings belong to one connection,
  // so a new connection starts without them until they are set again.
  const std::pair<const char*, std::string> pragmas[] = {
      {"PRAGMA journal_mode", "wal"}, {"PRAGMA cache_size", "-2000"},
      {"PRAGMA mmap_size", "0"},      {"PRAGMA foreign_keys", "1"},    {"PRAGMA synchronous", "1"},
  };
  for (const auto& [pragma, expected] : pragmas) {
    auto stmt = c.prepare(pragma);
    ASSERT_TRUE(stmt && *stmt->step()) << pragma;
    // Text is tried first. Where that read fails, the value is taken as an integer and compared in
    // decimal form, so -2000 matches "-2000".
    auto text = stmt->get<std::optional<std::string>>(0);
    if (!text) {
      auto number = stmt->get<std::int64_t>(0);
      ASSERT_TRUE(number) << pragma;
      EXPECT_EQ(std::to_string(*number), expected) << pragma;
    } else {
      EXPECT_EQ(text->value_or(""), expected) << pragma;
    }
  }
}

TEST(ConnectionPool, EveryConnectionRunsTheInitialisationPragmas) {
  corvexa::testing::TempDir dir;
  auto pool = open_database(dir / "corvexa.db", 3, quick_pool(3));
  ASSERT_TRUE(pool) << pool.error().display();
  // Holding all three keeps the pool from lending the same connection again, which would check one
  // connection three times.
  std::vector<PooledConnection> held;
  for (int i = 0; i < 3; ++i) {
    auto c = (*pool)->get();
    ASSERT_TRUE(c) << c.error().display();
    expect_tuned(**c);
    held.push_back(std::move(*c));
  }
}

// A writer that finds the write lock taken waits for it (the connection's
// own busy wait) and writes once the holder commits.
TEST(ConnectionPool, AWriterWaitsForTheWriteLockAndThenWrites) {
  corvexa::testing::TempDir dir;
  auto pool = open_database(dir / "corvexa.db", 2, quick_pool(2));
  ASSERT_TRUE(pool) << pool.error().display();
  auto holder = (*pool)->get();
  auto waiter = (*pool)->get();
  ASSERT_TRUE(holder && waiter);
  // BEGIN IMMEDIATE takes the write lock at once, so the other connection's insert cannot go
  // through before the commit.
  ASSERT_TRUE((*holder)->execute_batch("CREATE TABLE t (v INTEGER); BEGIN IMMEDIATE; INSERT INTO t VALUES (1);"));
  std::promise<void> started;
  std::thread second([&] {
    started.set_value();
    auto written = (*waiter)->execute("INSERT INTO t VALUES (2)");
    EXPECT_TRUE(written) << written.error().display();
  });
  // Waits for the thread to start, not for its insert, which may run on either side of the commit
  // and must succeed in both cases.
  started.get_future().wait();
  ASSERT_TRUE((*holder)->execute_batch("COMMIT"));
  second.join();
  EXPECT_EQ(*(*holder)->query_row<std::int64_t>("SELECT COUNT(*) FROM t"), 2);
}

TEST(ConnectionPool, SizeLimitsAndBorrowTimeout) {
  corvexa::testing::TempDir dir;
  const fs::path path = dir / "corvexa.db";
  auto opener = [path] { return open_db_connection(path); };

  // A size of 0 is a pool of one.
  auto pool = ConnectionPool::build(opener, quick_pool(0));
  ASSERT_TRUE(pool);
  EXPECT_EQ((*pool)->max_size(), 1u);
  EXPECT_EQ((*pool)->size(), 1u);
  {
    auto first = (*pool)->get();
    ASSERT_TRUE(first);
    // The only connection is still held by `first`, so this borrow waits out the 200 ms. The
    // message has no suffix, as no opening failed.
    auto second = (*pool)->get();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().display(), "timed out waiting for connection");
  }
  // Returned, the connection is lent again.
  EXPECT_TRUE((*pool)->get());

  // A waiting borrower gets the connection as soon as it comes back.
  auto held = (*pool)->get();
  ASSERT_TRUE(held);
  // The handle moves into the thread and then into a local, so the connection returns when the
  // body ends, after 20 ms and well inside the 200 ms timeout.
  std::thread giver([c = std::move(*held)]() mutable {
    std::this_thread::sleep_for(20ms);
    auto done = std::move(c);
  });
  EXPECT_TRUE((*pool)->get());
  giver.join();
}

TEST(ConnectionPool, AssigningOverABorrowedConnectionReturnsIt) {
  corvexa::testing::TempDir dir;
  const fs::path path = dir / "corvexa.db";
  auto pool = ConnectionPool::build([path] { return open_db_connection(path); }, quick_pool(2));
  ASSERT_TRUE(pool);
  auto first = (*pool)->get();
  auto second = (*pool)->get();
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*pool)->idle_count(), 0u);
  *first = std::move(*second);  // the connection `first` held goes back to the pool
  // One of two connections is idle and the size stays 2: the old one was returned, not closed, and
  // `second` no longer owns anything to give back.
  EXPECT_EQ((*pool)->idle_count(), 1u);
  EXPECT_EQ((*pool)->size(), 2u);
  auto again = (*pool)->get();
  EXPECT_TRUE(again) << again.error().display();
  // Self-assignment keeps the connection.
  auto& self = *first;
  *first = std::move(self);
  // An empty batch runs no SQL but still goes through the handle, so it shows that a connection is
  // held.
  EXPECT_TRUE((*first)->execute_batch(""));
}

TEST(ConnectionPool, BuildFailsWithTheLastOpeningError) {
  corvexa::testing::TempDir dir;
  // SQLite creates a missing file but not a missing directory, so opening keeps failing and the
  // last error is appended to the timeout text.
  auto pool = ConnectionPool::build([&] { return open_db_connection(dir / "missing" / "x.db"); }, quick_pool(2));
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().display(), "timed out waiting for connection: unable to open database file");
}

TEST(ConnectionPool, IdleConnectionsAreRetiredAndReplaced) {
  corvexa::testing::TempDir dir;
  const fs::path path = dir / "corvexa.db";
  int opened = 0;
  // Declared before the pool and so destroyed after it: the opener captures the counter and mutex
  // by reference and can run while the pool lives.
  std::mutex m;
  PoolOptions options = quick_pool(2);
  options.idle_timeout = 10ms;
  options.reaper_interval = 20ms;
  auto pool = ConnectionPool::build(
      [&] {
        std::lock_guard lock(m);
        ++opened;
        return open_db_connection(path);
      },
      options);
  ASSERT_TRUE(pool);
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(m);
      // Two openings fill the pool, so four mean two replacements. The loop polls for at most
      // about a second, 200 times 5 ms.
      if (opened >= 4) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  {
    std::lock_guard lock(m);
    EXPECT_GE(opened, 4);
  }
  // An upper bound, since a retired connection may not have been replaced yet at this moment.
  EXPECT_LE((*pool)->size(), 2u);
  auto c = (*pool)->get();
  ASSERT_TRUE(c);
  expect_tuned(**c);
}

}  // namespace
}  // namespace corvexa::memory
