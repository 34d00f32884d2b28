/*
 * Checks the cleanup that deletes the sessions, and their search index rows, of agents missing
 * from a list of live ids. The fixture tests save sessions through the store, run the cleanup on
 * the same pool and look at both the session and the index. The limit test opens its own
 * one-connection database, so a limit set on that connection also governs the cleanup that
 * follows.
 */
#include "memory/session/orphan_sessions.h"

#include <sqlite3.h>

#include "session_store_fixture.h"

namespace corvexa::memory::testing {
namespace {

class OrphanSessionsTest : public SessionStoreTest {
 protected:
  // Counts in the index table itself, since a session lookup would not reveal index rows left
  // behind.
  std::uint64_t index_rows(const types::RadurId& agent) {
    auto c = pool_->get();
    EXPECT_TRUE(c);
    return static_cast<std::uint64_t>(
        *(*c)->query_row<std::int64_t>("SELECT COUNT(*) FROM sessions_fts WHERE radur_id = ?1", agent.to_string()));
  }
  // A failed lookup and a missing session both read as false.
  bool exists(const Session& s) { return store_->get_session(s.id).value_or(std::nullopt).has_value(); }
};

TEST_F(OrphanSessionsTest, DeletesOnlySessionsAndIndexRowsOfAgentsNotLive) {
  const types::RadurId live = agent_;
  const types::RadurId gone = types::RadurId::random();
  const Session kept = saved_with(live, "alpha");
  const Session first = saved_with(gone, "beta");
  const Session second = saved_with(gone, "gamma");
  // Without rows here, the later check for zero would pass even if the index were never touched.
  ASSERT_GT(index_rows(gone), 0u);

  const std::vector<types::RadurId> live_ids{live};
  auto deleted = cleanup_orphan_sessions(*pool_, live_ids);
  ASSERT_TRUE(deleted) << deleted.error().display();
  EXPECT_EQ(*deleted, 2u);
  EXPECT_TRUE(exists(kept));
  EXPECT_FALSE(exists(first));
  EXPECT_FALSE(exists(second));
  EXPECT_EQ(index_rows(gone), 0u);
  EXPECT_GT(index_rows(live), 0u);

  // A second pass finds nothing left.
  EXPECT_EQ(cleanup_orphan_sessions(*pool_, live_ids).value_or(99), 0u);
}

TEST_F(OrphanSessionsTest, NoLiveAgentDeletesNothing) {
  const Session s = saved_with(types::RadurId::random(), "kept");
  // An empty list must not mean that every session is an orphan, although a plain NOT IN over no
  // ids would match every row.
  auto deleted = cleanup_orphan_sessions(*pool_, {});
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, 0u);
  EXPECT_TRUE(exists(s));
}

// More live agents than the connection accepts bound parameters: the ids
// travel as one parameter, so the cleanup still works.
TEST(OrphanSessionsLimit, MoreLiveAgentsThanBoundParametersStillWork) {
  corvexa::testing::TempDir dir;
  auto pool = open_database(dir / "corvexa.db", 1);
  ASSERT_TRUE(pool) << pool.error().display();
  constexpr int kVariableLimit = 4;
  SessionStore store(*pool);
  std::vector<types::RadurId> live;
  // Twelve ids against a limit of four.
  for (int i = 0; i < 3 * kVariableLimit; ++i) live.push_back(types::RadurId::random());
  // Owned by the last id, so a cleanup that only considered the first few would wrongly delete it.
  Session kept = Session::create(live.back());
  kept.push_message(text_message(Role::User, "kept"));
  ASSERT_TRUE(store.save_session(kept));
  Session orphan = Session::create(types::RadurId::random());
  orphan.push_message(text_message(Role::User, "gone"));
  ASSERT_TRUE(store.save_session(orphan));
  {
    // The pool's one connection accepts no more bound parameters from here.
    auto c = (*pool)->get();
    ASSERT_TRUE(c);
    // The limit belongs to the connection, not the database, which is why the pool holds just one.
    sqlite3_limit((*c)->handle(), SQLITE_LIMIT_VARIABLE_NUMBER, kVariableLimit);
    // One placeholder per live agent would not even prepare.
    std::string placeholders = "?";
    for (std::size_t i = 1; i < live.size(); ++i) placeholders += ",?";
    EXPECT_FALSE((*c)->prepare("DELETE FROM sessions WHERE radur_id NOT IN (" + placeholders + ")"));
  }

  auto deleted = cleanup_orphan_sessions(**pool, live);
  ASSERT_TRUE(deleted) << deleted.error().display();
  EXPECT_EQ(*deleted, 1u);
  EXPECT_TRUE(store.get_session(kept.id).value_or(std::nullopt).has_value());
  EXPECT_FALSE(store.get_session(orphan.id).value_or(std::nullopt).has_value());
}

}  // namespace
}  // namespace corvexa::memory::testing
