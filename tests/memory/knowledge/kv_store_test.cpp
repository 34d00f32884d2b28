/*
 * Tests the key-value store kept for each agent over a real database: versions, listings by
 * prefix, the size cap, concurrent changes and damaged rows. Values go in and out through the
 * store, while SQL on a connection from the same pool reads the version column and plants rows
 * that the store would not write itself. Two random agents share the database, which shows that
 * their keys stay apart.
 */
#include "memory/knowledge/kv_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "memory/db/database.h"
#include "support/temp_dir.h"

namespace corvexa::memory {
namespace {

class KvStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = open_database(dir_.path() / "corvexa.db", 2);
    ASSERT_TRUE(pool) << pool.error().display();
    pool_ = *pool;
    store_ = std::make_unique<KvStore>(pool_);
  }
  // Reads the version straight from the table. The answer is -1 when there is no row or the query
  // fails, which cannot be mistaken for a count, since versions start at 1.
  std::int64_t version(const types::RadurId& radur, std::string_view key) {
    auto c = pool_->get();
    EXPECT_TRUE(c);
    auto v = (*c)->query_row<std::int64_t>("SELECT version FROM kv_store WHERE radur_id = ?1 AND key = ?2",
                                           radur.to_string(), key);
    return v ? *v : -1;
  }
  testing::TempDir dir_;
  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<KvStore> store_;
  types::RadurId alpha_ = types::RadurId::random();
  types::RadurId beta_ = types::RadurId::random();
};

TEST_F(KvStoreTest, WritesCountVersionsPerAgentAndReadBackTheValue) {
  EXPECT_EQ(store_->set(alpha_, "colour", Json("blue")).value(), KvWrite::Created);
  // A write replaces the whole value, even with one of another JSON type, and raises the version
  // of the same row.
  EXPECT_EQ(store_->set(alpha_, "colour", Json{{"shade", "navy"}, {"n", 2}}).value(), KvWrite::Updated);
  EXPECT_EQ(version(alpha_, "colour"), 2);
  EXPECT_EQ(store_->get(alpha_, "colour").value(), (Json{{"shade", "navy"}, {"n", 2}}));
  // A stored null is a value like others: reading it gives a filled optional that holds null,
  // whereas a missing key gives an empty optional.
  EXPECT_EQ(store_->set(alpha_, "nothing", Json()).value(), KvWrite::Created);
  EXPECT_EQ(store_->get(alpha_, "nothing").value(), Json());
  EXPECT_FALSE(store_->get(beta_, "colour").value()) << "another agent's key space";
  EXPECT_FALSE(store_->get(alpha_, "missing").value());
}

TEST_F(KvStoreTest, KeysAscendAndPrefixesMatchBytesNotPatterns) {
  // The keys are written out of order so that the sorted listing proves something. "bx" is the
  // trap for the prefix "b_": were "_" a wildcard, it would match too.
  for (const char* key : {"b_2", "a%", "b_1", "bx", "c"}) ASSERT_TRUE(store_->set(alpha_, key, Json(1)));
  ASSERT_TRUE(store_->set(beta_, "b_9", Json(1)));
  EXPECT_EQ(store_->keys(alpha_).value(), (std::vector<std::string>{"a%", "b_1", "b_2", "bx", "c"}));
  // "_" and "%" are ordinary bytes of the prefix, not wildcards.
  EXPECT_EQ(store_->keys_with_prefix(alpha_, "b_", 10).value(), (std::vector<std::string>{"b_1", "b_2"}));
  // Three keys start with "b"; the limit keeps the first two in key order.
  EXPECT_EQ(store_->keys_with_prefix(alpha_, "b", 2).value(), (std::vector<std::string>{"b_1", "b_2"}));
  // "a%" contains the sign but does not start with it, so nothing matches; as a wildcard it would
  // have listed every key.
  EXPECT_EQ(store_->keys_with_prefix(alpha_, "%", 10).value(), std::vector<std::string>{});
}

// The left-out range is dropped before the limit counts, so keys that sort
// first but are left out never crowd out the ones asked for.
TEST_F(KvStoreTest, AnExcludedRangeIsLeftOutBeforeTheLimitCounts) {
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(store_->set(alpha_, "peer:x:" + std::to_string(i), Json(i)));
  for (const char* key : {"pa", "pb", "pc", "peer:", "peer"}) ASSERT_TRUE(store_->set(alpha_, key, Json(1)));
  struct Case {
    std::string prefix;
    // Leaves out the keys that start with this text. Leaving out "peer:x:1" drops that key and
    // "peer:x:10" to "peer:x:19", eleven in all, so a limit of 3 gives 0, 2 and 3. Leaving out
    // "peer:" still keeps "peer", which lacks the colon.
    std::optional<std::string_view> excluded;
    std::size_t limit;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"p", "peer:", 2, {"pa", "pb"}},
      {"p", "peer:", 10, {"pa", "pb", "pc", "peer"}},
      {"peer:", "peer:", 10, {}},
      {"peer:x:", "peer:x:1", 3, {"peer:x:0", "peer:x:2", "peer:x:3"}},
      {"p", std::nullopt, 2, {"pa", "pb"}},
      {"peer", std::nullopt, 3, {"peer", "peer:", "peer:x:0"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store_->keys_with_prefix(alpha_, c.prefix, c.limit, c.excluded).value(), c.keys)
        << c.prefix << " without " << c.excluded.value_or("-") << " limit " << c.limit;
  }
}

TEST_F(KvStoreTest, StoredTextThatIsNotJsonIsASerializationError) {
  auto c = pool_->get();
  ASSERT_TRUE(c);
  // Planted by SQL, because set() takes a Json and so offers no way to store broken text.
  ASSERT_TRUE((*c)->execute("INSERT INTO kv_store (radur_id, key, value, version, updated_at) VALUES (?1, 'k', "
                            "'not json', 1, 'now')",
                            alpha_.to_string()));
  auto read = store_->get(alpha_, "k");
  ASSERT_FALSE(read);
  // The damaged row is reported as an error and not as an absent key, so a caller does not take it
  // for free.
  EXPECT_EQ(read.error().kind(), types::CorvexaError::Kind::Serialization);
}

// A string value whose compact JSON (the quotes included) is `bytes` long.
Json value_of_size(std::size_t bytes) { return Json(std::string(bytes - 2, 'x')); }

TEST_F(KvStoreTest, TheSizeCapCountsEncodedBytesAndARefusalKeepsTheOldValue) {
  ASSERT_TRUE(store_->set(alpha_, "big", Json("old")));
  struct Case {
    std::size_t bytes;
    bool stored;
  };
  // The order matters: the value of exactly the cap is stored first and becomes the old value that
  // the refused write, one byte longer, must leave alone.
  for (const Case& c : {Case{kKvValueMaxBytes, true}, Case{kKvValueMaxBytes + 1, false}}) {
    SCOPED_TRACE(c.bytes);
    auto written = store_->set(beta_, "big", value_of_size(c.bytes));
    EXPECT_EQ(written.has_value(), c.stored);
    if (!c.stored) {
      EXPECT_EQ(written.error().kind(), types::CorvexaError::Kind::InvalidInput);
      EXPECT_NE(written.error().display().find("memory value for key 'big' is 262145 bytes, exceeds the "
                                               "262144-byte limit"),
                std::string::npos)
          << written.error().display();
    }
  }
  // The refused write changed neither the value nor the version.
  EXPECT_EQ(store_->get(beta_, "big").value(), value_of_size(kKvValueMaxBytes));
  // Still 1, from the single write that was accepted.
  EXPECT_EQ(version(beta_, "big"), 1);
  // "é" is two bytes: the cap counts bytes, not characters.
  std::string wide;
  // Half the cap in two-byte characters is 262144 bytes, and the two quotes make it 262146. That
  // is over the cap, although the text has only 131072 characters.
  for (std::size_t i = 0; i < kKvValueMaxBytes / 2; ++i) wide += "\xc3\xa9";
  // The cap applies to the result of modify() as it does to set(), and here too the old value
  // stays.
  EXPECT_FALSE(store_->modify(alpha_, "big", [&](auto) -> std::expected<Json, types::CorvexaError> {
    return Json(wide);
  }));
  EXPECT_EQ(store_->get(alpha_, "big").value(), Json("old"));
}

TEST_F(KvStoreTest, VersionsCountEveryWriteAndStartAgainAfterADelete) {
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(store_->set(alpha_, "k", Json(i)));
  EXPECT_EQ(version(alpha_, "k"), 3);
  EXPECT_EQ(store_->get(alpha_, "k").value(), Json(3));
  // The version lives in the row and goes with it, so the next write is version 1 again. A low
  // version therefore does not prove that a key is new.
  ASSERT_TRUE(store_->remove(alpha_, "k"));
  EXPECT_FALSE(store_->get(alpha_, "k").value());
  EXPECT_TRUE(store_->remove(alpha_, "k")) << "removing an absent key succeeds";
  ASSERT_TRUE(store_->set(alpha_, "k", Json("again")));
  EXPECT_EQ(version(alpha_, "k"), 1);
}

// modify() has to read, change and write as one step. With a separate get and set, two threads
// could read the same number and one increment would vanish; here 8 x 25 calls must give both a
// counter and a version of 200.
TEST_F(KvStoreTest, EightThreadsModifyingOneKeyLoseNoUpdate) {
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  // Threads only count their failures here, and the checks wait until all have been joined.
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        auto done = store_->modify(alpha_, "counter", [](std::optional<Json> current) -> std::expected<Json, types::CorvexaError> {
          // The first caller finds no key and gets an empty optional, so the count starts from 1.
          return Json(current ? current->get<int>() + 1 : 1);
        });
        if (!done) ++failures;
      }
    });
  }
  // The threads hold references to locals of this test, so they must end before the results are
  // read and the locals go away.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(store_->get(alpha_, "counter").value(), Json(kThreads * kEach));
  EXPECT_EQ(version(alpha_, "counter"), kThreads * kEach);
}

TEST_F(KvStoreTest, AFailedChangeRollsBackAndACorruptValueStopsModifyButNotTheListing) {
  ASSERT_TRUE(store_->set(alpha_, "a", Json{{"first", 1}}));
  // An error returned by the callback cancels the write and reaches the caller as it is; the
  // version stays 1.
  auto refused = store_->modify(alpha_, "a", [](std::optional<Json>) -> std::expected<Json, types::CorvexaError> {
    return std::unexpected(types::CorvexaError::invalid_input("no thanks"));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), types::CorvexaError::invalid_input("no thanks").display());
  EXPECT_EQ(version(alpha_, "a"), 1);
  // Members keep their order when a value is changed and written back.
  ASSERT_TRUE(store_->modify(alpha_, "a", [](std::optional<Json> v) -> std::expected<Json, types::CorvexaError> {
    (*v)["second"] = 2;
    // Dereferencing relies on "a" being stored already; for an absent key the callback would be
    // handed an empty optional.
    return *v;
  }));
  EXPECT_EQ(dump_json(store_->get(alpha_, "a").value().value()), R"({"first":1,"second":2})");

  {
    // The connection is held only inside this block, so it is not kept while the store does its
    // own work below.
    auto c = pool_->get();
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->execute("INSERT INTO kv_store (radur_id, key, value, version, updated_at) VALUES (?1, 'b', "
                              "X'7b7b', 1, 'now')",
                              alpha_.to_string()));
  }
  ASSERT_TRUE(store_->set(alpha_, "c", Json::array({1, 2})));
  // Shows whether the callback was entered. It must not be: given an empty optional for the
  // damaged value, it would take the key for new and write over it.
  bool ran = false;
  auto corrupt = store_->modify(alpha_, "b", [&](std::optional<Json>) -> std::expected<Json, types::CorvexaError> {
    ran = true;
    return Json(1);
  });
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().kind(), types::CorvexaError::Kind::Serialization);
  EXPECT_FALSE(ran);
  // The listing is more lenient than get() and modify(): a row it cannot parse is passed over
  // without an error, so fewer pairs may come back than there are keys.
  auto pairs = store_->pairs(alpha_);
  ASSERT_TRUE(pairs) << pairs.error().display();
  ASSERT_EQ(pairs->size(), 2u) << "the damaged row is skipped, the others listed";
  EXPECT_EQ((*pairs)[0].key, "a");
  EXPECT_EQ((*pairs)[1].key, "c");
  EXPECT_EQ((*pairs)[1].value, Json::array({1, 2}));
}

}  // namespace
}  // namespace corvexa::memory
