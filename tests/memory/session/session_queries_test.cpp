// Listing, search and retention over many sessions.

#include <gtest/gtest.h>

#include "core/serde/serde.h"
#include "memory/session/session_store_fixture.h"
#include "support/log_capture.h"

namespace corvexa::memory {
namespace {

using namespace corvexa::memory::testing;

// Adds helpers that write times and spend straight to the tables, so that tests can choose values
// which saving through the store does not let them set.
class SessionQueriesTest : public SessionStoreTest {
 protected:
  // Call it after the session is saved: the update silently changes nothing when the row does not
  // exist.
  void stamp(const Session& s, std::string_view created, std::string_view updated) {
    run("UPDATE sessions SET created_at = ?1, updated_at = ?2 WHERE id = ?3", created, updated, s.id.to_string());
  }
  // The fixed time in the past suits totals over a whole session; tests of recent windows insert
  // their own rows.
  void usage(const Session& s, double cost, int input, int output) {
    run("INSERT INTO usage_events (id, radur_id, timestamp, model, input_tokens, output_tokens, cost_usd, "
        "session_id) VALUES (?1, ?2, '2025-01-01T00:00:00+00:00', 'm', ?3, ?4, ?5, ?6)",
        core::Uuid::new_v4().to_string(), s.radur_id.to_string(), input, output, cost, s.id.to_string());
  }
  // Returns the ids in the order of the hits, so comparing with a list also checks the ranking. An
  // error fails the test and yields an empty list.
  std::vector<std::string> search(std::string_view query, std::optional<types::RadurId> agent = std::nullopt,
                                  std::size_t limit = 50, std::size_t offset = 0) {
    auto hits = store_->search_sessions_paginated(query, agent, limit, offset);
    EXPECT_TRUE(hits) << hits.error().display();
    std::vector<std::string> ids;
    if (hits) {
      for (const auto& hit : *hits) ids.push_back(hit.session_id);
    }
    return ids;
  }
  types::RadurId other_ = types::RadurId::random();
};

TEST_F(SessionQueriesTest, PageListsNewestFirstWithSpendLabelsAndWorkspace) {
  Session old_one = Session::create(agent_);
  // The uneven spaces and line breaks must collapse to single spaces in the derived label, "plan
  // the trip".
  Message first = text_message(Role::User, "  plan   the\n\ntrip ");
  first.timestamp = at("2025-01-01T00:00:00Z");
  Message last = text_message(Role::Assistant, "ok");
  last.timestamp = at("2025-01-01T00:00:01.5Z");
  old_one.push_message(first);
  old_one.push_message(last);
  old_one.context_window_tokens = 77;
  save(old_one);
  stamp(old_one, "2025-01-01T00:00:00+00:00", "2025-01-01T00:00:00+00:00");
  // Two rows for one session, so the listing has to add them up: 0.25 + 0.5 = 0.75 in cost and 10
  // + 5 + 1 + 1 = 17 tokens.
  usage(old_one, 0.25, 10, 5);
  usage(old_one, 0.5, 1, 1);

  Session labelled = saved_with(other_, "anything");
  ASSERT_TRUE(store_->set_session_label(labelled.id, "Mine"));
  stamp(labelled, "2025-02-01T00:00:00+00:00", "2025-02-01T00:00:00+00:00");
  // A corrupt history still lists, with a null duration.
  Session broken = saved_with(other_, "x");
  run("UPDATE sessions SET messages = X'C1', created_at = '2025-03-01T00:00:00+00:00' WHERE id = ?1",
      broken.id.to_string());
  // The agent's default workspace. No session is assigned to it, yet old_one lists with its id,
  // while the sessions of other_, which has no workspace, list with none.
  run("INSERT INTO workspaces (id, name, is_default, created_at, updated_at, radur_id) VALUES (?1, 'General', 1, "
      "'t', 't', ?2)",
      "5f0c7c9e-0000-4000-8000-000000000001", agent_.to_string());

  auto page = store_->list_sessions_paginated(2, 0);
  ASSERT_TRUE(page) << page.error().display();
  // The total counts all sessions and not just the two on this page.
  EXPECT_EQ(page->total, 3u);
  ASSERT_EQ(page->sessions.size(), 2u);
  // Ordered by creation time: March, February, then January on the next page.
  EXPECT_EQ(page->sessions[0].session_id, broken.id.to_string());
  EXPECT_EQ(page->sessions[0].duration_ms, std::nullopt);
  EXPECT_EQ(page->sessions[0].label, std::nullopt);
  EXPECT_EQ(page->sessions[0].workspace_id, std::nullopt);
  EXPECT_EQ(page->sessions[1].label, "Mine");
  // A session without usage rows costs zero rather than null.
  EXPECT_EQ(page->sessions[1].cost_usd, 0.0);

  auto rest = store_->list_sessions_paginated(2, 2);
  ASSERT_TRUE(rest);
  ASSERT_EQ(rest->sessions.size(), 1u);
  // Creation and update times are equal here, so the 1500 ms can only come from the first and last
  // message times.
  EXPECT_EQ(serde::to_json(rest->sessions[0]),
            dump_json(Json{{"session_id", old_one.id.to_string()},
                           {"radur_id", agent_.to_string()},
                           {"message_count", 2},
                           {"context_window_tokens", 77},
                           {"created_at", "2025-01-01T00:00:00+00:00"},
                           {"label", "plan the trip"},
                           {"duration_ms", 1500},
                           {"cost_usd", 0.75},
                           {"total_tokens", 17},
                           {"pinned", false},
                           {"workspace_id", "5f0c7c9e-0000-4000-8000-000000000001"}}));
  // An offset past the end gives an empty page, not an error.
  EXPECT_TRUE(store_->list_sessions_paginated(10, 5)->sessions.empty());
}

TEST_F(SessionQueriesTest, ListedLabelAndDurationEqualThoseOfTheWholeHistory) {
  // Without a time the message keeps whatever text_message gives it.
  const auto stamped = [](Role role, std::string text, std::optional<std::string_view> when) {
    Message m = text_message(role, std::move(text));
    if (when) m.timestamp = at(*when);
    return m;
  };
  // The cases cover no messages, no user message, messages without times at both ends and in
  // between, and a last message earlier than the first.
  const std::vector<std::vector<Message>> histories{
      {},
      {stamped(Role::Assistant, "hello", "2025-01-01T00:00:00Z")},
      {stamped(Role::Assistant, "first", std::nullopt), stamped(Role::System, "s", "2025-01-01T00:00:01Z"),
       stamped(Role::User, "  the   question ", std::nullopt), stamped(Role::Assistant, "a", "2025-01-01T00:00:03Z"),
       stamped(Role::User, "late", std::nullopt)},
      {stamped(Role::User, "later first", "2025-01-01T00:00:05Z"),
       stamped(Role::Assistant, "earlier last", "2025-01-01T00:00:01Z")},
  };
  for (const auto& history : histories) {
    // Leaves exactly one session on the page for each history.
    run("DELETE FROM sessions");
    Session s = Session::create(agent_);
    s.replace_messages(history);
    save(s);
    auto page = store_->list_sessions_paginated(10, 0);
    ASSERT_TRUE(page && page->sessions.size() == 1);
    // The expected values come from the functions that see the whole history, so the listing must
    // agree with them however it reads the stored messages.
    EXPECT_EQ(page->sessions[0].label, derive_session_label(history));
    EXPECT_EQ(page->sessions[0].duration_ms, session_duration_ms(history));
  }
}

TEST_F(SessionQueriesTest, AgentListCarriesLineageAndStoredDuration) {
  Session parent = saved_with(agent_, "p");
  Session child = Session::create(agent_);
  child.parent_session_id = parent.id;
  save(child);
  // Unlike the paged listing, this one takes the duration from the stored creation and update
  // times: 2.25 seconds become 2250 ms.
  stamp(parent, "2025-01-01T00:00:00+00:00", "2025-01-01T00:00:02.25+00:00");
  stamp(child, "2025-01-02T00:00:00+00:00", "2025-01-01T00:00:00+00:00");  // updated before created
  saved_with(other_, "not listed");

  auto list = store_->list_radur_sessions(agent_);
  ASSERT_TRUE(list) << list.error().display();
  ASSERT_EQ(list->size(), 2u);
  // The child was created a day later, so it comes first.
  EXPECT_EQ((*list)[0].session_id, child.id.to_string());
  EXPECT_EQ((*list)[0].parent_session_id, parent.id.to_string());
  // A negative span is reported as zero.
  EXPECT_EQ((*list)[0].duration_ms, 0);
  EXPECT_EQ((*list)[1].duration_ms, 2250);
  EXPECT_EQ((*list)[1].label, std::nullopt);  // no derivation here
  // The exact text fixes the field order and shows that absent values are written as null instead
  // of being dropped.
  EXPECT_EQ(serde::to_json((*list)[1]),
            R"({"session_id":")" + parent.id.to_string() + R"(","radur_id":")" + agent_.to_string() +
                R"(","message_count":1,"created_at":"2025-01-01T00:00:00+00:00","label":null,"pinned":false,)"
                R"("parent_session_id":null,"workspace_id":null,"duration_ms":2250,"cost_usd":0.0,)"
                R"("total_tokens":0,"active":false,"is_canonical":false})");
  // An update time that cannot be parsed costs only that row its duration; the list itself still
  // succeeds.
  run("UPDATE sessions SET updated_at = 'soon' WHERE id = ?1", parent.id.to_string());
  EXPECT_EQ(store_->list_radur_sessions(agent_).value()[1].duration_ms, std::nullopt);
  EXPECT_TRUE(store_->list_radur_sessions(types::RadurId::random()).value().empty());
}

TEST_F(SessionQueriesTest, TouchedSinceIsStrictlyAfterAndHonoursTheExclusion) {
  Session a = saved_with(agent_, "a");
  Session b = saved_with(agent_, "b");
  Session c = saved_with(agent_, "c");
  stamp(a, "2025-01-01T00:00:00+00:00", "2025-01-01T00:00:00+00:00");
  stamp(b, "2025-01-01T00:00:00+00:00", "2025-01-01T00:00:01+00:00");
  stamp(c, "2025-01-01T00:00:00+00:00", "2025-01-01T00:00:02+00:00");
  // Exactly the update time of session a, so a strict comparison leaves b and c.
  const std::int64_t at_a = 1735689600000;  // 2025-01-01T00:00:00Z

  EXPECT_EQ(store_->count_radur_sessions_touched_since(agent_, at_a, std::nullopt).value(), 2u);
  EXPECT_EQ(store_->count_radur_sessions_touched_since(agent_, at_a, c.id).value(), 1u);
  // The smallest possible bound must include every session and not fail in the conversion to a
  // time.
  EXPECT_EQ(store_->count_radur_sessions_touched_since(agent_, INT64_MIN, std::nullopt).value(), 3u);
  // The most recently touched session comes first.
  EXPECT_EQ(store_->list_radur_sessions_touched_since(agent_, at_a, 10, std::nullopt).value(),
            (std::vector<std::string>{c.id.to_string(), b.id.to_string()}));
  EXPECT_EQ(store_->list_radur_sessions_touched_since(agent_, at_a, 10, c.id).value(),
            std::vector<std::string>{b.id.to_string()});
  // A limit of zero means no rows, not unlimited rows.
  EXPECT_TRUE(store_->list_radur_sessions_touched_since(agent_, at_a, 0, std::nullopt).value().empty());

  auto ids = store_->get_radur_session_ids(agent_);
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->size(), 3u);
  EXPECT_EQ(store_->count_sessions().value(), 3u);
}

TEST_F(SessionQueriesTest, DeletingAnAgentsSessionsLeavesCanonicalAndUsage) {
  Session mine = saved_with(agent_, "mine");
  Session theirs = saved_with(other_, "theirs");
  usage(mine, 1, 1, 1);
  // The canonical history belongs to the agent and must outlive the session that fed it.
  ASSERT_TRUE(store_->append_canonical(agent_, numbered(1), std::nullopt, mine.id));
  ASSERT_TRUE(store_->delete_radur_sessions(agent_));
  EXPECT_EQ(store_->count_sessions().value(), 1u);
  EXPECT_TRUE(search("mine").empty());
  EXPECT_EQ(search("theirs"), std::vector<std::string>{theirs.id.to_string()});
  // Usage rows stay, so money already spent is still accounted for after the session is gone.
  EXPECT_EQ(rows("SELECT id FROM usage_events WHERE session_id = ?1", mine.id.to_string()).size(), 1u);
  EXPECT_EQ(store_->load_canonical(agent_)->messages.size(), 1u);
  // Rows left in the side tables would not show up in a search or a session count, so they are
  // checked directly.
  EXPECT_TRUE(rows("SELECT session_id FROM sessions_fts_map WHERE session_id = ?1", mine.id.to_string()).empty());
  EXPECT_TRUE(rows("SELECT seq FROM session_messages WHERE session_id = ?1", mine.id.to_string()).empty());
}

TEST(SessionMatchExpression, QuotesEveryTermAndDoublesQuotes) {
  // Each quote inside a term is doubled and the term is then wrapped in quotes, so "hi" with its
  // own quotes ends up with three on each side.
  EXPECT_EQ(session_match_expression("say \"hi\" there"), R"("say" """hi""" "there")");
  // Nothing but whitespace gives an empty expression, for which the search below returns no hits.
  EXPECT_EQ(session_match_expression(" \t\n "), "");
  // Inside quotes, OR and the asterisk lose their meaning as FTS5 operators.
  EXPECT_EQ(session_match_expression("foo OR bar*"), R"("foo" "OR" "bar*")");
}

TEST_F(SessionQueriesTest, SearchNeedsEveryTermAndKnowsNoQuerySyntax) {
  saved_with(agent_, "foo and bar");
  Session all_three = saved_with(agent_, "foo or bar");
  saved_with(agent_, "running late");
  Session exact = saved_with(agent_, "run now");
  Session quoted = saved_with(agent_, "she said \"hi\" twice");

  // OR is an ordinary word here, matched without regard to case. As an operator it would also have
  // found "foo and bar".
  EXPECT_EQ(search("foo OR bar"), std::vector<std::string>{all_three.id.to_string()});
  // As a prefix query this would also find "running late"; as a quoted term it matches only the
  // word "run".
  EXPECT_EQ(search("run*"), std::vector<std::string>{exact.id.to_string()});
  // Unquoted, the open parenthesis would be a syntax error. Quoted, it is just a word that no
  // session holds.
  EXPECT_EQ(search("NEAR( foo"), std::vector<std::string>{});
  EXPECT_EQ(search("\"hi\""), std::vector<std::string>{quoted.id.to_string()});
  EXPECT_EQ(search(""), std::vector<std::string>{});
  EXPECT_EQ(search(" \t\n"), std::vector<std::string>{});
  EXPECT_EQ(search("bar").size(), 2u);
  EXPECT_TRUE(search("bar", std::nullopt, 0).empty());
  // Two sessions match, so skipping two leaves nothing.
  EXPECT_TRUE(search("bar", std::nullopt, 10, 2).empty());
  // On 64-bit platforms this is larger than SQLite's signed integers can hold, yet it must still
  // act as a very large limit.
  EXPECT_EQ(search("bar", std::nullopt, SIZE_MAX).size(), 2u);
}

// Each message is indexed on its own; a session is a hit when its messages
// hold every term between them, ranked and quoted by its best message.
TEST_F(SessionQueriesTest, SearchTermsMaySpreadOverTheMessagesOfASession) {
  Session spread = Session::create(agent_);
  spread.push_message(text_message(Role::User, "north wind"));
  spread.push_message(text_message(Role::Assistant, "a calm sea"));
  spread.push_message(text_message(Role::User, "wind over the sea"));
  save(spread);
  // Lacks "sea", so it may match "wind" but not both words together.
  saved_with(agent_, "only wind here");
  auto hits = store_->search_sessions_paginated("wind sea", agent_, 10, 0);
  ASSERT_TRUE(hits) << hits.error().display();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].session_id, spread.id.to_string());
  // The third message holds both words, so it is the best one and supplies the snippet, although
  // the first two together would also satisfy the query.
  EXPECT_EQ((*hits)[0].snippet, "<b>wind</b> over the <b>sea</b>");
  // "north" is only in the first message and "calm" only in the second.
  EXPECT_EQ(search("north calm"), std::vector<std::string>{spread.id.to_string()});
  EXPECT_EQ(search("wind").size(), 2u);

  std::string many;
  // The inclusive bound makes 17 terms, one more than allowed.
  for (std::size_t i = 0; i <= kSessionSearchMaxTerms; ++i) many += "w" + std::to_string(i) + " ";
  auto refused = store_->search_sessions_paginated(many, agent_, 10, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Invalid input: search query must have at most 16 terms");
}

TEST_F(SessionQueriesTest, SearchFiltersByAgentAndBreaksTiesById) {
  std::vector<std::string> mine;
  // Equal texts rank equally, which leaves the id to decide the order.
  for (int i = 0; i < 3; ++i) mine.push_back(saved_with(agent_, "tea time").id.to_string());
  saved_with(other_, "tea tea tea time");  // ranks better, other agent
  std::sort(mine.begin(), mine.end());
  EXPECT_EQ(search("tea", agent_), mine);
  EXPECT_EQ(search("tea").size(), 4u);
}

TEST_F(SessionQueriesTest, SnippetsEscapeTheTextAndKeepOnlyTheirOwnMarkers) {
  // Mixes markup, quotes, an ampersand, a bold tag of its own and a control character around the
  // search word.
  Session s = saved_with(agent_, "<script>alert('x')</script> & the <b>secret</b> tea \x01 matters");
  auto hits = store_->search_sessions_paginated("tea", agent_, 10, 0);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  // The bold tag from the text is escaped, so the only real one marks the match. The control
  // character passes through and is not mistaken for a marker.
  EXPECT_EQ((*hits)[0].snippet,
            "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; the &lt;b&gt;secret&lt;/b&gt; <b>tea</b> \x01 "
            "matters");
  EXPECT_EQ((*hits)[0].radur_id, agent_.to_string());
  // FTS5 gives better matches lower numbers, so a match ranks below zero.
  EXPECT_LT((*hits)[0].rank, 0.0);
}

TEST_F(SessionQueriesTest, RetentionByAgeRemovesStrictlyOlderSessionsAndRepairsParents) {
  Session old_one = saved_with(agent_, "old words");
  saved_with(agent_, "fresh");
  Session child = Session::create(other_);
  child.parent_session_id = old_one.id;
  child.pinned = true;
  save(child);
  stamp(old_one, "2000-01-01T00:00:00+00:00", "2000-01-01T00:00:00+00:00");
  run("UPDATE sessions SET pinned = 1 WHERE id = ?1", old_one.id.to_string());  // pins do not protect
  // Not a UUID: removed, not reported.
  run("INSERT INTO sessions (id, radur_id, messages, created_at, updated_at) VALUES ('junk', ?1, X'90', ?2, ?2)",
      agent_.to_string(), "2000-01-01T00:00:00+00:00");

  // Zero days switches this retention off; otherwise both sessions from the year 2000 would go.
  EXPECT_TRUE(store_->prune_expired_sessions(0).value().empty());
  auto removed = store_->prune_expired_sessions(30);
  ASSERT_TRUE(removed) << removed.error().display();
  EXPECT_EQ(*removed, std::vector<types::SessionId>{old_one.id});
  // The fresh session and the child remain, which shows that the row with the unusable id is gone
  // although it was not reported.
  EXPECT_EQ(store_->count_sessions().value(), 2u);
  EXPECT_TRUE(search("old").empty());
  // The link to the removed parent is cleared, so the child does not point at a missing session.
  EXPECT_EQ(load(child).parent_session_id, std::nullopt);
  // Millions of years back: a cutoff that wrapped into the future would delete the remaining
  // sessions.
  EXPECT_TRUE(store_->prune_expired_sessions(UINT32_MAX).value().empty());
}

TEST_F(SessionQueriesTest, RetentionByCountKeepsEachAgentsNewest) {
  std::vector<Session> mine;
  for (int i = 0; i < 5; ++i) {
    mine.push_back(saved_with(agent_, "s" + std::to_string(i)));
    // One day apart, s0 the oldest and s4 the newest, so the order does not depend on how fast the
    // test runs.
    const std::string t = "2025-01-0" + std::to_string(i + 1) + "T00:00:00+00:00";
    stamp(mine.back(), t, t);
  }
  // The second agent has exactly the two sessions allowed. A limit over all agents together would
  // remove more than the three expected.
  saved_with(other_, "x");
  saved_with(other_, "y");
  auto removed = store_->prune_excess_sessions(2);
  ASSERT_TRUE(removed) << removed.error().display();
  std::vector<std::string> removed_text;
  for (const auto& id : *removed) removed_text.push_back(id.to_string());
  // Both lists are sorted because the order in which removals are reported is not part of the
  // check.
  std::sort(removed_text.begin(), removed_text.end());
  std::vector<std::string> expected{mine[0].id.to_string(), mine[1].id.to_string(), mine[2].id.to_string()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed_text, expected);
  EXPECT_EQ(store_->count_sessions().value(), 4u);
  EXPECT_EQ(search("s4"), std::vector<std::string>{mine[4].id.to_string()});
  EXPECT_TRUE(search("s0").empty());
}

TEST_F(SessionQueriesTest, FailingFullTextDeleteRemovesNothing) {
  Session old_one = saved_with(agent_, "old");
  stamp(old_one, "2000-01-01T00:00:00+00:00", "2000-01-01T00:00:00+00:00");
  // Makes the index delete fail in the middle of the removal.
  run("DROP TABLE sessions_fts");
  auto removed = store_->prune_expired_sessions(1);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().display().starts_with("Memory error: FTS delete failed: ")) << removed.error().display();
  // The session survives, so a failure never leaves an indexed session without its row.
  EXPECT_EQ(store_->count_sessions().value(), 1u);
}

TEST_F(SessionQueriesTest, SingleSessionViewsReadDetailSpendLabelAndWorkspace) {
  Session s = full_session(agent_);
  save(s);
  usage(s, 0.5, 3, 4);
  auto detail = store_->get_session_with_created_at(s.id);
  // Two levels: the outer one holds an error, the inner one whether the session exists.
  ASSERT_TRUE(detail && *detail) << detail.error().display();
  Session expected = s;
  expected.compaction_cursor = 0;  // not part of this view
  EXPECT_EQ((*detail)->first, expected);
  EXPECT_TRUE((*detail)->second.ends_with("+00:00"));
  EXPECT_EQ(store_->get_session_with_created_at(types::SessionId::random()).value(), std::nullopt);

  auto spend = store_->session_cost_and_tokens(s.id);
  ASSERT_TRUE(spend);
  EXPECT_EQ(spend->cost_usd, 0.5);
  EXPECT_EQ(spend->total_tokens, 7u);
  // An unknown session has zero spend and is not an error.
  EXPECT_EQ(store_->session_cost_and_tokens(types::SessionId::random())->total_tokens, 0u);

  auto by_label = store_->get_session_by_label(agent_, "Tea talk");
  ASSERT_TRUE(by_label && *by_label);
  EXPECT_EQ((*by_label)->id, s.id);
  // Labels match by exact case and, as the next check shows, only within the given agent.
  EXPECT_EQ(store_->get_session_by_label(agent_, "tea talk").value(), std::nullopt);
  EXPECT_EQ(store_->get_session_by_label(other_, "Tea talk").value(), std::nullopt);

  const WorkspaceStore workspaces(pool_);
  // The session exists, but neither it nor its agent has a workspace yet, and that too is reported
  // as not found.
  EXPECT_EQ(workspaces.resolve_session_workspace(s.id).error().kind(), CorvexaError::Kind::SessionNotFound);
  auto general = workspaces.ensure_default(agent_);
  ASSERT_TRUE(general);
  // Without a workspace of its own, the session falls back to the agent's default.
  EXPECT_EQ(workspaces.resolve_session_workspace(s.id).value(), general->id);
  run("INSERT INTO workspaces (id, name, is_default, created_at, updated_at, radur_id) VALUES ('not-a-uuid', 'x', 0, "
      "'t', 't', ?1)",
      other_.to_string());
  run("UPDATE sessions SET workspace_id = 'not-a-uuid' WHERE id = ?1", s.id.to_string());
  // A stored id that cannot be parsed is reported; the agent's default is not used in its place.
  EXPECT_NE(workspaces.resolve_session_workspace(s.id).error().display().find("invalid workspace id 'not-a-uuid': "),
            std::string::npos);
}

TEST_F(SessionQueriesTest, ActivityFiguresUseTheirWindowsAndNearestRankPercentile) {
  // All times are taken from one instant, so the gaps between them are exact.
  const auto now = core::now_utc();
  const auto ago = [&](std::chrono::seconds s) { return core::format_rfc3339_offset(now - s); };
  using std::chrono::hours;
  using std::chrono::minutes;
  Session fresh = saved_with(agent_, "a");
  Session yesterday = saved_with(agent_, "b");
  Session old_but_touched = saved_with(agent_, "c");
  // Created 1, 25 and 100 hours ago, the sessions fall into the last day, the day before and
  // neither. The last one was touched two minutes ago, so it alone counts as active now.
  stamp(fresh, ago(hours(1)), ago(hours(1)));
  stamp(yesterday, ago(hours(25)), ago(hours(25)));
  stamp(old_but_touched, ago(hours(100)), ago(minutes(2)));
  // Twenty events with latencies from 100 to 2000 ms and a cost of 0.5 each, which makes 10.0 in
  // total.
  for (int i = 1; i <= 20; ++i) {
    run("INSERT INTO usage_events (id, radur_id, timestamp, model, cost_usd, latency_ms) VALUES (?1, ?2, ?3, 'm', "
        "0.5, ?4)",
        core::Uuid::new_v4().to_string(), agent_.to_string(), ago(minutes(i)), i * 100);
  }
  // Thirty hours old, so its cost counts only towards the previous day.
  run("INSERT INTO usage_events (id, radur_id, timestamp, model, cost_usd, latency_ms) VALUES (?1, ?2, ?3, 'm', "
      "1.0, 0)",
      core::Uuid::new_v4().to_string(), agent_.to_string(), ago(hours(30)));
  run("INSERT INTO usage_events (id, radur_id, timestamp, model, cost_usd) VALUES (?1, ?2, ?3, 'm', 2.0)",
      core::Uuid::new_v4().to_string(), other_.to_string(), ago(hours(2)));

  auto stats = store_->radur_stats_24h(agent_);
  ASSERT_TRUE(stats) << stats.error().display();
  // Nearest rank takes the value at position 0.95 * 20 = 19, which is 1900, without interpolating.
  EXPECT_EQ(dump_json(to_json(*stats)),
            R"({"sessions_24h":1,"cost_24h":10.0,"p95_latency_ms":1900,"active_now":1,"samples":20,)"
            R"("prev":{"sessions_24h":1,"cost_24h":1.0,"p95_latency_ms":0}})");
  auto nobody = store_->radur_stats_24h(types::RadurId::random());
  ASSERT_TRUE(nobody);
  // An agent with no data gets zeros throughout.
  EXPECT_EQ(dump_json(to_json(*nobody)),
            R"({"sessions_24h":0,"cost_24h":0.0,"p95_latency_ms":0,"active_now":0,"samples":0,)"
            R"("prev":{"sessions_24h":0,"cost_24h":0.0,"p95_latency_ms":0}})");

  auto activity = store_->radur_activity_24h();
  ASSERT_TRUE(activity);
  // The second agent appears because of its usage alone, although it has no sessions.
  ASSERT_EQ(activity->size(), 2u);
  EXPECT_EQ(activity->at(agent_.to_string()).sessions, 1u);
  EXPECT_EQ(activity->at(agent_.to_string()).cost, 10.0);
  EXPECT_EQ(activity->at(other_.to_string()).sessions, 0u);
  EXPECT_EQ(activity->at(other_.to_string()).cost, 2.0);
}

}  // namespace
}  // namespace corvexa::memory
