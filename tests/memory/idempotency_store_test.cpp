// The Idempotency-Key record store over a real database: reservation,
// completion with the caller's token only, expiry of completed and in-flight
// records, the once-a-minute prune, and a status that does not fit.

#include "memory/idempotency_store.h"

#include <gtest/gtest.h>

#include "memory/db/database.h"
#include "support/temp_dir.h"

namespace corvexa::memory {
namespace {

// The store reads the time through test_clock, so a test moves time by adding seconds to this
// variable and never has to sleep.
std::int64_t g_now = 1'800'000'000;
std::int64_t test_clock() { return g_now; }

class IdempotencyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable outlives each test, so time moved by an earlier test is put back before the new
    // store is built.
    g_now = 1'800'000'000;
    auto pool = open_database(dir_.path() / "corvexa.db", 2);
    ASSERT_TRUE(pool) << pool.error().display();
    pool_ = *pool;
    store_ = std::make_unique<SqliteIdempotencyStore>(pool_, &test_clock);
  }
  // Reserves a key that must be free and hands back its token. The check is non-fatal, because a
  // fatal one cannot be used in a function that returns a value; on failure the caller gets an
  // empty token.
  std::string reserve_token(std::string_view key, std::string_view hash) {
    auto r = store_->reserve(key, hash);
    EXPECT_TRUE(r && std::holds_alternative<Reserved>(*r));
    return r && std::holds_alternative<Reserved>(*r) ? std::get<Reserved>(*r).token : std::string();
  }
  // Reads a held record by reserving its key again. It works only while the record is alive: on a
  // free or expired key the call would make a new reservation and fail the check.
  IdempotencyRecord existing(std::string_view key, std::string_view hash) {
    auto r = store_->reserve(key, hash);
    EXPECT_TRUE(r && std::holds_alternative<Existing>(*r));
    return r && std::holds_alternative<Existing>(*r) ? std::get<Existing>(*r).record : IdempotencyRecord{};
  }

  testing::TempDir dir_;
  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<SqliteIdempotencyStore> store_;
};

TEST_F(IdempotencyStoreTest, ReserveCompleteReplayAndExpire) {
  const std::string token = reserve_token("k", "h1");
  EXPECT_EQ(token.size(), 36u);
  // The second hash differs, yet the answer is the first record with its own hash, so comparing
  // hashes is left to the caller. Status 0 marks a request still in flight.
  const auto in_flight = existing("k", "h2");
  EXPECT_EQ(in_flight.body_hash, "h1");
  EXPECT_EQ(in_flight.response_status, 0);

  // Neither a wrong token nor a wrong hash uses up the reservation; the correct call after them
  // still succeeds.
  EXPECT_FALSE(store_->complete("k", "h1", "wrong-token", 201, "{}"));
  EXPECT_FALSE(store_->complete("k", "h2", token, 201, "{}"));
  ASSERT_TRUE(store_->complete("k", "h1", token, 201, R"({"id":1})"));
  // A token completes a record once. The repeat is an error, and its "{}" does not replace the
  // body stored first.
  const auto err = store_->complete("k", "h1", token, 201, "{}");
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().display(), R"(invariant: pending reservation for key "k" was lost before completion)");

  const auto done = existing("k", "h1");
  EXPECT_EQ(done.response_status, 201);
  EXPECT_EQ(done.response_body, R"({"id":1})");
  EXPECT_TRUE(store_->release("k", "h1", token));  // nothing to release: fine
  EXPECT_TRUE(store_->lookup("k").value());

  // The end is exclusive: at exactly the lifetime the record is gone, and the key may be taken
  // with another hash.
  g_now += kCompletedLifetimeSecs;
  EXPECT_FALSE(store_->lookup("k").value());
  reserve_token("k", "h3");
}

TEST_F(IdempotencyStoreTest, InFlightRecordsExpireSoADeadRequestFreesItsKey) {
  reserve_token("k", "h");
  g_now += kInFlightLifetimeSecs - 1;
  // Looking at the record does not lengthen its life, since one second later the key is free.
  EXPECT_EQ(existing("k", "h").response_status, 0);
  g_now += 1;
  reserve_token("k", "h");
}

TEST_F(IdempotencyStoreTest, ReleaseNeedsTheTokenAndPruneRunsOncePerMinute) {
  const std::string token = reserve_token("a", "h");
  // A release with a foreign token reports success but removes nothing, so only the next line
  // shows that the reservation survived.
  ASSERT_TRUE(store_->release("a", "h", "other"));
  EXPECT_EQ(existing("a", "h").response_status, 0);
  ASSERT_TRUE(store_->release("a", "h", token));
  EXPECT_FALSE(store_->lookup("a").value());

  const std::string t1 = reserve_token("b", "h");
  ASSERT_TRUE(store_->complete("b", "h", t1, 200, "x"));  // expires a day from now
  // Counts rows by SQL, because lookup answers no for an expired record whether or not its row has
  // been deleted.
  const auto count = [&] {
    auto conn = pool_->get();
    return (*conn)->query_row<std::int64_t>("SELECT COUNT(*) FROM idempotency_keys").value();
  };
  g_now += kCompletedLifetimeSecs - 30;
  ASSERT_TRUE(store_->prune_expired());  // runs; nothing has expired yet
  EXPECT_EQ(count(), 1);
  g_now += 30;
  ASSERT_TRUE(store_->prune_expired());  // expired now, but pruned less than a minute ago
  EXPECT_EQ(count(), 1);
  // This prune comes 30 seconds plus a full interval after the one that ran, so it is no longer
  // held back and deletes the row.
  g_now += kPruneIntervalSecs;
  ASSERT_TRUE(store_->prune_expired());
  EXPECT_EQ(count(), 0);
}

TEST_F(IdempotencyStoreTest, StatusOutsideSixteenBitsIsAnError) {
  reserve_token("k", "h");
  auto conn = pool_->get();
  // SQL puts the value in behind the store's back. Cut to sixteen bits, 70000 would read as 4464,
  // a wrong status that looks real, so lookup must fail instead.
  ASSERT_TRUE((*conn)->execute("UPDATE idempotency_keys SET response_status = 70000"));
  const auto looked = store_->lookup("k");
  ASSERT_FALSE(looked);
  EXPECT_EQ(looked.error().display(), "invariant: idempotency response status 70000 is outside the u16 range");
}

}  // namespace
}  // namespace corvexa::memory
