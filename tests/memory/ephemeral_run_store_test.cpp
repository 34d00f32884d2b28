// The worker run history on a real database file: the record cut, pruning
// to the newest 200 per parent, listing order, refusals that store nothing,
// and the roll-up.

#include "memory/ephemeral_run_store.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "memory/db/database.h"
#include "support/temp_dir.h"

namespace corvexa::memory {
namespace {

// Gives each test a fresh database and a pool of two connections, so a test can hold one while the
// store borrows another.
class EphemeralRunStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = open_database(dir_ / "corvexa.db", 2);
    ASSERT_TRUE(pool) << pool.error().display();
    pool_ = *pool;
  }

  // Builds a valid completed row. The arguments are what pruning and ordering depend on; the
  // finish times share one fixed-width UTC format, so their text order is their time order.
  static EphemeralRunRow run(std::string id, std::string parent, std::string finished_at) {
    EphemeralRunRow row;
    row.id = std::move(id);
    row.parent_radur_id = std::move(parent);
    row.label = "research";
    row.worker_name = "research-0a1b2c3d";
    row.task = "find it";
    row.response = "found";
    row.status = "completed";
    row.provider = "openai";
    row.model = "gpt-4o";
    row.started_at = "2026-01-01T00:00:00Z";
    row.finished_at = std::move(finished_at);
    return row;
  }

  std::vector<std::string> ids_of(std::string_view parent) {
    // The limit of 1000 is above the 200 kept per parent, so a count of 200 comes from pruning and
    // not from the listing.
    auto rows = EphemeralRunStore(pool_).list_for_parent(parent, 1000);
    EXPECT_TRUE(rows) << rows.error().display();
    std::vector<std::string> ids;
    if (rows) {
      for (const auto& row : *rows) ids.push_back(row.id);
    }
    return ids;
  }

  // Declared before the pool, so it is destroyed after it and the directory outlives the open
  // connections.
  testing::TempDir dir_;
  std::shared_ptr<ConnectionPool> pool_;
};

TEST(TruncateForRecord, CutsAtCharactersNeverInsideOne) {
  const std::string exact(kEphemeralRecordMaxChars, 'a');
  EXPECT_EQ(truncate_for_record(exact), exact);
  // The marker is added on top of the limit, so a cut record is longer than
  // kEphemeralRecordMaxChars.
  EXPECT_EQ(truncate_for_record(exact + "b"), exact + "… [truncated]");
  std::string wide;
  // Each "é" takes two bytes in UTF-8, so this string has twice the limit in bytes and still
  // passes uncut: the limit counts characters.
  for (std::size_t i = 0; i < kEphemeralRecordMaxChars; ++i) wide += "é";
  EXPECT_EQ(truncate_for_record(wide), wide);
  EXPECT_EQ(truncate_for_record(wide + "ж"), wide + "… [truncated]");
}

TEST_F(EphemeralRunStoreTest, RoundTripsEveryFieldNewestFirst) {
  const EphemeralRunStore store(pool_);
  // Recorded first but with the earliest finish, so it is listed last. Fields get values unlike
  // their defaults, so one lost in storage breaks the whole-row comparison.
  auto full = run("r1", "p", "2026-01-01T00:00:05Z");
  full.radur_type = "coder";
  full.status = "failed";
  full.error = "boom";
  full.iterations = 3;
  full.tool_calls = 2;
  full.input_tokens = 100;
  full.output_tokens = 40;
  full.cost_usd = 0.25;
  full.latency_ms = 1234;
  full.truncated = true;
  ASSERT_TRUE(store.record(full));
  ASSERT_TRUE(store.record(run("r2", "p", "2026-01-01T00:00:09Z")));
  // Equal finish times: the later insert is listed first.
  ASSERT_TRUE(store.record(run("r3", "p", "2026-01-01T00:00:09Z")));
  auto rows = store.list_for_parent("p", 10);
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 3U);
  EXPECT_EQ((*rows)[0].id, "r3");
  EXPECT_EQ((*rows)[1].id, "r2");
  EXPECT_EQ((*rows)[2], full);
  EXPECT_EQ(store.list_for_parent("p", 1)->size(), 1U);
}

TEST_F(EphemeralRunStoreTest, KeepsTheNewest200OfEachParentOnly) {
  const EphemeralRunStore store(pool_);
  // Older than all of p's rows, so pruning that ignored the parent would remove this one first.
  ASSERT_TRUE(store.record(run("other", "q", "2000-01-01T00:00:00Z")));
  // Inserted newest first, so the oldest finish time is not the first row.
  for (int i = 200; i >= 1; --i) {
    // Minutes and seconds come from i: r200 finishes at 00:03:20 and r1 at 00:00:01.
    ASSERT_TRUE(store.record(run(fmt::format("r{}", i), "p", fmt::format("2026-01-01T00:{:02}:{:02}Z", i / 60, i % 60))));
  }
  EXPECT_EQ(ids_of("p").size(), 200U);
  // The 201st row pushes out the earliest finish, r1, although r200 was inserted first. Pruning by
  // insertion order would have kept r1.
  ASSERT_TRUE(store.record(run("r201", "p", "2026-01-01T01:00:00Z")));
  const auto ids = ids_of("p");
  ASSERT_EQ(ids.size(), 200U);
  EXPECT_EQ(ids.front(), "r201");
  EXPECT_EQ(ids.back(), "r2");  // r1, the oldest finish, went
  EXPECT_EQ(ids_of("q"), std::vector<std::string>{"other"});
}

TEST_F(EphemeralRunStoreTest, RefusedRecordsStoreNothing) {
  const EphemeralRunStore store(pool_);
  ASSERT_TRUE(store.record(run("r1", "p", "2026-01-01T00:00:01Z")));

  auto running = run("r2", "p", "2026-01-01T00:00:02Z");
  running.status = "running";
  auto refused = store.record(running);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("invalid ephemeral run status 'running', expected one of completed, failed"),
            std::string::npos);

  // Same id with a later finish and another response, so an insert that replaced the stored row
  // would show up as "other" below.
  auto duplicate = run("r1", "p", "2026-01-01T00:00:03Z");
  duplicate.response = "other";
  refused = store.record(duplicate);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("ephemeral run insert failed: "), std::string::npos);

  auto rows = store.list_for_parent("p", 10);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1U);
  EXPECT_EQ((*rows)[0].response, "found");
  // The logging form never fails its caller.
  record_ephemeral_run(store, running);
}

TEST_F(EphemeralRunStoreTest, AnUnreadableRowFailsTheListing) {
  const EphemeralRunStore store(pool_);
  ASSERT_TRUE(store.record(run("r1", "p", "2026-01-01T00:00:01Z")));
  auto c = pool_->get();
  ASSERT_TRUE(c);
  // SQLite accepts text here, but the store cannot read it back as the flag. The listing then
  // fails as a whole instead of leaving the row out.
  ASSERT_TRUE((*c)->execute("UPDATE ephemeral_runs SET truncated = 'yes' WHERE id = 'r1'"));
  EXPECT_FALSE(store.list_for_parent("p", 10));
}

TEST_F(EphemeralRunStoreTest, RollupSumsTheParentsRows) {
  const EphemeralRunStore store(pool_);
  // A parent without rows gives an empty roll-up, not an error.
  EXPECT_EQ(*store.rollup_for_parent("p"), EphemeralRunRollup{});
  for (int i = 0; i < 3; ++i) {
    auto row = run(fmt::format("r{}", i), "p", fmt::format("2026-01-01T00:00:0{}Z", i));
    // Costs are 0.5, 1.0 and 1.5, adding up to 3.0; input tokens 10, 20 and 30 give 60, output
    // tokens 1, 2 and 3 give 6. Halves are exact in binary, so comparing with == works.
    row.cost_usd = 0.5 * (i + 1);
    row.input_tokens = 10 * (i + 1);
    row.output_tokens = i + 1;
    // The failed run is counted separately and still adds its cost and tokens to the sums.
    if (i == 1) row.status = "failed";
    ASSERT_TRUE(store.record(row));
  }
  // A row of another parent, which would raise the run count to 4 if it leaked in.
  ASSERT_TRUE(store.record(run("x", "q", "2026-01-01T00:00:00Z")));
  EXPECT_EQ(*store.rollup_for_parent("p"), (EphemeralRunRollup{3, 3.0, 60, 6, 1}));
}

}  // namespace
}  // namespace corvexa::memory
