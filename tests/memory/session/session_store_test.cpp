/*
 * Checks what the session store writes, keeps, repairs and refuses, by saving a record, reading it
 * back through the store and comparing the tables underneath with SQL. A history lives as numbered
 * rows in session_messages, each linked to its full-text row by fts_rowid, and the sessions row
 * carries the remaining columns. Several tests turn on how a later save treats rows that are
 * already there: append, rewrite, or cut at kSessionHistoryCap. Others damage a stored row after a
 * good save, because the store itself does not write such values, and then load it.
 */
#include "memory/session/session_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/serde/serde.h"

#include "support/log_capture.h"
#include "memory/session/session_store_fixture.h"

namespace corvexa::memory {
namespace {

using namespace corvexa::memory::testing;

TEST_F(SessionStoreTest, SavedSessionLoadsBackWhole) {
  const Session s = full_session(agent_);
  save(s);
  EXPECT_EQ(load(s), s);

  auto meta = store_->session_meta(s.id);
  ASSERT_TRUE(meta && *meta);
  // The context window is above the signed 64-bit range, so this also shows that session_meta
  // restores the unsigned value, as the full load does.
  EXPECT_EQ(**meta, (SessionMeta{agent_, std::nullopt, s.context_window_tokens, "peer-7"}));

  // An id that was never saved is a successful but empty result, not an error; value() yields the
  // empty optional in both lookups.
  const Session other = Session::create(agent_);
  EXPECT_EQ(store_->get_session(other.id).value(), std::nullopt);
  EXPECT_EQ(store_->session_meta(other.id).value(), std::nullopt);
}

// Pins the stored bytes and text themselves. A round trip alone would still pass if writer and
// reader changed together, while databases written earlier would no longer match.
TEST_F(SessionStoreTest, StoredColumnsHaveTheirFixedForms) {
  Session s = Session::create(agent_);
  Message first = text_message(Role::User, "hi");
  first.timestamp = at("2025-03-01T09:30:00Z");
  s.push_message(std::move(first));
  const types::MessageContent::Blocks blocks{ContentBlock::Text{"Hi", {}}, ContentBlock::Image{"image/png", "AAAA"}};
  // This message has no timestamp, so its encoding must leave the key out and hold three entries,
  // against four for the first message.
  s.push_message(Message{Role::Assistant, blocks, false, std::nullopt});
  s.routing_records = {{1, RoutingRecord{"gpt-x", "cheap"}}};
  save(s);

  // The history is one row per message; the session row keeps an empty array
  // where the older form held the whole history.
  EXPECT_EQ(rows("SELECT hex(messages), hex(routing_records) FROM sessions WHERE id = ?1", s.id.to_string()),
            std::vector<std::string>{
                "90"
                " | "
                // {1: {"served_model":"gpt-x","routing_reason":"cheap"}}
                "810182AC7365727665645F6D6F64656CA56770742D78AE726F7574696E675F726561736F6EA56368656170"});
  EXPECT_EQ(rows("SELECT CAST(seq AS TEXT), hex(message) FROM session_messages WHERE session_id = ?1 ORDER BY seq",
                 s.id.to_string()),
            (std::vector<std::string>{
                // {"role":"user","content":"hi","pinned":false,"timestamp":"2025-03-01T09:30:00Z"}
                "0 | "
                "84A4726F6C65A475736572A7636F6E74656E74A26869A670696E6E6564C2"
                "A974696D657374616D70B4323032352D30332D30315430393A33303A30305A",
                // {"role":"assistant","content":[text, image],"pinned":false}; no timestamp key
                "1 | "
                "83A4726F6C65A9617373697374616E74A7636F6E74656E7492"
                "82A474797065A474657874A474657874A24869"
                "83A474797065A5696D616765AA6D656469615F74797065A9696D6167652F706E67A464617461A441414141"
                "A670696E6E6564C2"}));

  const std::string id = s.id.to_string();
  // A first save gives created_at and updated_at the same text. The pattern accepts a date, a T,
  // and an ending of +00:00, so a time written with a final Z would fail here.
  EXPECT_EQ(rows("SELECT radur_id, CAST(message_count AS TEXT), CAST(pinned AS TEXT), "
                 "CAST(compaction_cursor AS TEXT), IFNULL(label, 'NULL'), CAST(created_at = updated_at AS TEXT), "
                 "CAST(updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T*+00:00' AS TEXT) "
                 "FROM sessions WHERE id = ?1",
                 id),
            std::vector<std::string>{agent_.to_string() + " | 2 | 0 | 0 | NULL | 1 | 1"});

  // An empty routing map is an empty map, not NULL.
  s.routing_records.clear();
  save(s);
  EXPECT_EQ(rows("SELECT hex(routing_records) FROM sessions WHERE id = ?1", id), std::vector<std::string>{"80"});
}

// A later save updates some columns and leaves others as the first save set them. The copy changes
// fields of both kinds, so that each group shows its behaviour in a single save.
TEST_F(SessionStoreTest, LaterSavesKeepLineagePinAndModelOverride) {
  Session s = full_session(agent_);
  save(s);
  const std::string id = s.id.to_string();
  const auto first = rows("SELECT created_at, parent_session_id, branched_from FROM sessions WHERE id = ?1", id);
  // The override goes straight to the database and the record in memory never learns of it. The
  // save below must therefore leave that column alone, or it would erase the override.
  ASSERT_TRUE(store_->set_session_model_override(s.id, "gpt-5"));

  Session changed = s;
  changed.pinned = false;
  changed.parent_session_id.reset();
  changed.branched_from = types::SessionId::random();
  changed.branched_from_turn = 3;
  changed.label.reset();
  changed.peer_id = "peer-8";
  // The one push accounts for both numbers checked at the end: two messages become three, and
  // generation 41 becomes 42.
  changed.push_message(Message::user("more"));
  save(changed);

  EXPECT_EQ(rows("SELECT created_at, parent_session_id, branched_from FROM sessions WHERE id = ?1", id), first);
  Session back = load(s);
  // The changed copy had pinned set to false, so true here is the value from the first save.
  EXPECT_TRUE(back.pinned);
  EXPECT_EQ(back.branched_from_turn, 4'294'967'295u);
  EXPECT_EQ(back.model_override, "gpt-5");
  EXPECT_EQ(back.label, std::nullopt);  // the label is written by every save
  EXPECT_EQ(back.peer_id, "peer-8");
  EXPECT_EQ(back.messages.size(), 3u);
  EXPECT_EQ(back.messages_generation, 42u);
}

// The setters write one column each without going through a session record. An id with no row is
// not an error for them, and std::nullopt clears the column.
TEST_F(SessionStoreTest, SingleColumnUpdates) {
  const Session missing = Session::create(agent_);
  EXPECT_TRUE(store_->set_session_label(missing.id, "x"));
  EXPECT_TRUE(store_->set_session_model_override(missing.id, "m"));

  Session s = full_session(agent_);
  save(s);
  ASSERT_TRUE(store_->set_session_label(s.id, std::nullopt));
  EXPECT_EQ(load(s).label, std::nullopt);
  // The record still holds the old label and writes it back.
  save(s);
  EXPECT_EQ(load(s).label, "Tea talk");
  ASSERT_TRUE(store_->set_session_model_override(s.id, "m2"));
  ASSERT_TRUE(store_->set_session_model_override(s.id, std::nullopt));
  EXPECT_EQ(load(s).model_override, std::nullopt);
}

// Follows the full-text rows through a first save, a full replacement and the move from the older
// storage form. The first query sees the search table by itself; the second goes through fts_rowid
// and so also proves that each message points at its own text.
TEST_F(SessionStoreTest, EachMessageWithTextHasOneFullTextRow) {
  Session s = Session::create(agent_);
  s.push_message(text_message(Role::User, "find the teapot"));
  s.push_message(Message::user_with_blocks({ContentBlock::Image{"image/png", "A"}}));
  // Two text blocks of one message share one full-text row and are joined with nothing between
  // them, hence bluekettle below.
  s.push_message(Message::user_with_blocks({ContentBlock::Text{"blue", {}}, ContentBlock::Text{"kettle", {}}}));
  save(s);
  const std::string id = s.id.to_string();
  const std::string fts = "SELECT session_id, radur_id, content FROM sessions_fts WHERE session_id = ?1 ORDER BY rowid";
  const std::string linked =
      "SELECT CAST(m.seq AS TEXT), IFNULL((SELECT content FROM sessions_fts f WHERE f.rowid = m.fts_rowid), 'NULL') "
      "FROM session_messages m WHERE m.session_id = ?1 ORDER BY m.seq";
  const std::string prefix = id + " | " + agent_.to_string() + " | ";
  EXPECT_EQ(rows(fts, id), (std::vector<std::string>{prefix + "find the teapot", prefix + "bluekettle"}));
  EXPECT_EQ(rows(linked, id), (std::vector<std::string>{"0 | find the teapot", "1 | NULL", "2 | bluekettle"}));

  // The replacement has no text at all, so the old full-text rows must go and no new one may
  // appear; the remaining message row has a NULL link.
  s.replace_messages({Message::user_with_blocks({ContentBlock::Image{"image/png", "A"}})});
  save(s);
  EXPECT_EQ(rows(fts, id), std::vector<std::string>{});
  EXPECT_EQ(rows(linked, id), std::vector<std::string>{"0 | NULL"});

  // A session still in the older form (the whole history in one blob, one
  // full-text row, perhaps with a stale map row) reads as it stands, and its
  // next save moves it to rows and removes its old full-text row.
  Session legacy = Session::create(agent_);
  legacy.push_message(text_message(Role::User, "old teapot"));
  legacy.push_message(text_message(Role::Assistant, "old kettle"));
  // Written by hand because a save would produce the row form. The blob holds both messages and no
  // session_messages rows exist, so the load has to take the history from the blob.
  run("INSERT INTO sessions (id, radur_id, messages, message_count, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, 2, 't', 't')",
      legacy.id.to_string(), agent_.to_string(), core::sqlite::Blob{serde::to_msgpack(legacy.messages)});
  run("INSERT INTO sessions_fts (session_id, radur_id, content) VALUES (?1, ?2, 'old teapot\nold kettle')",
      legacy.id.to_string(), agent_.to_string());
  // The map row names a rowid that no full-text row here has. The old row must still disappear on
  // the next save, so its removal cannot depend on this map being right.
  run("INSERT INTO sessions_fts_map (session_id, fts_rowid) VALUES (?1, 999999)", legacy.id.to_string());
  EXPECT_EQ(load(legacy).messages, legacy.messages);
  legacy.push_message(text_message(Role::User, "new cup"));
  save(legacy);
  const std::string legacy_id = legacy.id.to_string();
  // Three separate rows show that the two old messages were indexed again one by one, and that the
  // joined row with the line break is gone.
  EXPECT_EQ(rows("SELECT content FROM sessions_fts WHERE session_id = ?1 ORDER BY rowid", legacy_id),
            (std::vector<std::string>{"old teapot", "old kettle", "new cup"}));
  EXPECT_EQ(rows("SELECT hex(messages) FROM sessions WHERE id = ?1", legacy_id), std::vector<std::string>{"90"});
  EXPECT_EQ(load(legacy).messages, legacy.messages);
}

TEST_F(SessionStoreTest, FirstSaveDoesNotScanTheFullTextTable) {
  const Session s = Session::create(agent_);
  // A left-over row of a session that does not exist yet stays: a first save
  // deletes nothing.
  exec("INSERT INTO sessions_fts (session_id, radur_id, content) VALUES (?1, 'x', 'old')", s);
  save(s);
  EXPECT_EQ(rows("SELECT content FROM sessions_fts WHERE session_id = ?1 ORDER BY rowid", s.id.to_string()),
            (std::vector<std::string>{"old"}));
}

// A history that only grew gets its new messages appended: the stored rows
// and their full-text rows stay as they are. Any other change of the history,
// or one the generation does not account for, writes it again whole.
TEST_F(SessionStoreTest, GrowthIsAppendedAndOtherChangesRewriteTheHistory) {
  Session s = Session::create(agent_);
  s.replace_messages(numbered(3));
  save(s);
  const std::string id = s.id.to_string();
  // Counts every stored message row removed, which only a rewrite does.
  run("CREATE TABLE removed_rows (n INTEGER)");
  run("CREATE TRIGGER count_removed AFTER DELETE ON session_messages BEGIN INSERT INTO removed_rows VALUES (1); END");
  // The helper binds a session id to each query, so the condition on ?1 is there to give that
  // value a place; it does not filter the count.
  const auto removed = [&] { return rows("SELECT CAST(COUNT(*) AS TEXT) FROM removed_rows WHERE ?1 IS NOT NULL", id); };

  // The cases run in order on the same session, each starting from the history the one before it
  // saved. The flag says whether the stored rows must survive the save.
  struct Case {
    const char* name;
    std::function<void(Session&)> change;
    bool appended;
  };
  const Case cases[] = {
      {"two pushes", [](Session& x) {
         x.push_message(text_message(Role::User, "next"));
         x.push_message(text_message(Role::Assistant, "reply"));
       }, true},
      {"no change", [](Session&) {}, true},
      {"an edit in place", [](Session& x) {
         x.messages[1] = text_message(Role::User, "edited");
         x.mark_messages_changed();
       }, false},
      {"an edit the generation missed, then a push", [](Session& x) {
         // Skips mark_messages_changed on purpose. The push adds one message and one generation
         // step, which looks just like plain growth, so the store has to notice the edited message
         // by some other means.
         x.messages.back() = text_message(Role::User, "silently edited");
         x.push_message(text_message(Role::User, "after"));
       }, false},
      {"a message removed, then one pushed", [](Session& x) {
         // One message out and one in leaves the count at six, so an equal count must not be taken
         // for an unchanged history.
         x.messages.erase(x.messages.begin());
         x.mark_messages_changed();
         x.push_message(text_message(Role::User, "instead"));
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the tally of the previous case, so that the count below belongs to this save alone.
    run("DELETE FROM removed_rows");
    c.change(s);
    save(s);
    EXPECT_EQ(load(s).messages, s.messages);
    EXPECT_EQ(removed() == std::vector<std::string>{"0"}, c.appended) << ::testing::PrintToString(removed());
    // Every message in these cases has text, so the number of full-text rows must equal the number
    // of messages, whether the save appended or rewrote.
    EXPECT_EQ(rows("SELECT CAST(COUNT(*) AS TEXT) FROM sessions_fts WHERE session_id = ?1", id),
              std::vector<std::string>{std::to_string(s.messages.size())});
  }
}

// At the cap a turn's new messages are appended and the oldest rows go, with
// their full-text rows.
TEST_F(SessionStoreTest, AppendAtTheCapDropsTheOldestRows) {
  Session s = Session::create(agent_);
  s.replace_messages(numbered(kSessionHistoryCap));
  save(s);
  // Saving does not trim the caller's record. By the second save it holds 2002 messages while the
  // table keeps 2000, so the store must match the new message to stored rows that no longer start
  // where the record does.
  Session loaded = load(s);
  loaded.push_message(text_message(Role::User, "newest question"));
  save(loaded);
  loaded.push_message(text_message(Role::Assistant, "newest answer"));
  save(loaded);
  const Session back = load(s);
  ASSERT_EQ(back.messages.size(), kSessionHistoryCap);
  EXPECT_EQ(back.messages.front().content.text_content(), "m2");
  EXPECT_EQ(back.messages.back().content.text_content(), "newest answer");
  const std::string id = s.id.to_string();
  // The rows keep their numbers when older ones go. The first save used 0 to 1999, the two
  // appended messages took 2000 and 2001, and dropping 0 and 1 leaves 2000 rows that start at 2.
  EXPECT_EQ(rows("SELECT CAST(COUNT(*) AS TEXT), CAST(MIN(seq) AS TEXT) FROM session_messages WHERE session_id = ?1",
                 id),
            std::vector<std::string>{"2000 | 2"});
  EXPECT_EQ(rows("SELECT CAST(COUNT(*) AS TEXT) FROM sessions_fts WHERE session_id = ?1", id), std::vector<std::string>{"2000"});
  EXPECT_EQ(rows("SELECT CAST(COUNT(*) AS TEXT) FROM sessions_fts WHERE session_id = ?1 AND content IN ('m0', 'm1')", id),
            std::vector<std::string>{"0"});
}

// Each case breaks the schema after a good save, lets the next save fail partway and checks that
// the earlier history is still whole. Each also has its own database, because the triggers and the
// replaced table would disturb the cases after it.
TEST(SessionStoreFailures, FullTextFailuresRollTheSaveBack) {
  struct Case {
    const char* schema;  // makes one statement of the save fail
    bool append;         // the failing save appends (else it rewrites)
    const char* error;
  };
  // The same insert trigger appears twice because the error text depends on the path: a rewrite
  // reports a failed FTS insert, an append reports a failed history append. The delete trigger
  // needs a rewrite, as an append below the cap removes nothing.
  const Case cases[] = {
      {"CREATE TRIGGER no_delete BEFORE DELETE ON session_messages BEGIN SELECT RAISE(ABORT, 'no deletes'); END;",
       false, "Memory error: FTS delete failed: no deletes"},
      {"DROP TABLE sessions_fts; CREATE TABLE sessions_fts (session_id TEXT, radur_id TEXT, "
       "content TEXT CHECK (content <> 'boom'));",
       false, "Memory error: FTS insert failed: CHECK constraint failed: content <> 'boom'"},
      {"CREATE TRIGGER no_insert BEFORE INSERT ON session_messages BEGIN SELECT RAISE(ABORT, 'no inserts'); END;",
       false, "Memory error: FTS insert failed: no inserts"},
      {"CREATE TRIGGER no_insert BEFORE INSERT ON session_messages BEGIN SELECT RAISE(ABORT, 'no inserts'); END;",
       true, "Memory error: history append failed: no inserts"},
  };
  for (const Case& c : cases) {
    corvexa::testing::TempDir dir;
    auto pool = open_database(dir / "corvexa.db", 1);
    ASSERT_TRUE(pool);
    SessionStore store(*pool);
    Session s = Session::create(types::RadurId::random());
    s.push_message(Message::user("kept"));
    ASSERT_TRUE(store.save_session(s));
    {
      auto conn = (*pool)->get();
      ASSERT_TRUE(conn && (*conn)->execute_batch(c.schema)) << c.schema;
    }
    // Both branches bring in the text boom, which the CHECK constraint refuses; replacing the
    // history forces the rewrite path, and pushing onto it allows the append.
    if (c.append) {
      s.push_message(Message::user("boom"));
    } else {
      s.replace_messages({Message::user("boom")});
    }
    auto saved = store.save_session(s);
    ASSERT_FALSE(saved) << c.schema;
    EXPECT_EQ(saved.error().display(), c.error);
    EXPECT_EQ(saved.error().source(), nullptr);
    auto back = store.get_session(s.id);
    ASSERT_TRUE(back && *back);
    // One message with the old text rules out both kinds of half-finished save: old rows deleted
    // without new ones, and a new row left beside the old.
    ASSERT_EQ((*back)->messages.size(), 1u);
    EXPECT_EQ((*back)->messages[0].content.text_content(), "kept") << c.schema;
  }
}

// Tests both sides of the nesting bound, so that a save cannot accept a history the loader would
// later refuse. With the four enclosing levels, 1019 arrays make 1023 levels and pass, while 1020
// make 1024 and fail.
TEST_F(SessionStoreTest, HistoryNestedBeyondTheReadingBoundIsNotSaved) {
  // 1019 nested arrays in a tool call's arguments are the deepest history the
  // loader reads back (messages, message, blocks and block enclose them).
  auto nested = [](int depth) {
    Json j = 1;
    for (int i = 0; i < depth; ++i) {
      // Each pass wraps the value once more, so a depth of 2 gives [[1]]. The moves avoid copying
      // the whole nest at every step.
      Json outer = Json::array();
      outer.push_back(std::move(j));
      j = std::move(outer);
    }
    return j;
  };
  Session s = Session::create(agent_);
  s.push_message(Message::user_with_blocks({ContentBlock::ToolUse{"t", "f", nested(1019), std::nullopt}}));
  save(s);
  EXPECT_EQ(load(s), s);

  Session deeper = Session::create(agent_);
  // The nest sits in the second field of a text block this time, at the same depth as a tool
  // call's arguments, so the bound is not special to tool calls.
  deeper.push_message(Message::user_with_blocks({ContentBlock::Text{"x", nested(1020)}}));
  auto saved = store_->save_session(deeper);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display(), "Serialization error: recursion limit exceeded");
  // The refused save must not leave a session row without its history.
  EXPECT_EQ(store_->get_session(deeper.id).value(), std::nullopt);
}

// Saving more than the cap stores the newest 2000 messages, and whatever refers to a message by
// index must move down by the number dropped.
TEST_F(SessionStoreTest, LongHistoryIsCutWithRoutingAndCursorShifted) {
  struct Case {
    std::size_t count;
    std::size_t cursor;
    std::size_t stored_cursor;
  };
  // With 2500 messages 500 are dropped: cursor 2300 becomes 1800, while 100 and 500 both end at 0
  // because the subtraction stops there. With 2001 one is dropped and cursor 2001 becomes 2000.
  // Exactly 2000 is within the cap, so nothing moves.
  const Case cases[] = {{2500, 2300, 1800}, {2500, 100, 0}, {2500, 500, 0}, {2001, 2001, 2000}, {2000, 1500, 1500}};
  for (const Case& c : cases) {
    Session s = Session::create(agent_);
    s.replace_messages(numbered(c.count));
    // Index 2400 has no message in the two shorter histories. Such a record is kept all the same,
    // and is shifted like the others when something is dropped.
    s.routing_records = {{100, {"a", ""}}, {600, {"b", ""}}, {2400, {"c", ""}}};
    s.compaction_cursor = c.cursor;
    const Session before = s;
    corvexa::testing::LogCapture warnings;
    save(s);
    const std::string log = warnings.text();
    EXPECT_EQ(s, before) << "the caller's record is untouched";

    // Taking the smaller of count and cap first keeps the unsigned subtraction from wrapping; a
    // history within the cap gives 0.
    const std::size_t dropped = c.count - std::min<std::size_t>(c.count, kSessionHistoryCap);
    const Session back = load(s);
    ASSERT_EQ(back.messages.size(), std::min<std::size_t>(c.count, kSessionHistoryCap));
    EXPECT_EQ(back.messages.front(), s.messages[dropped]);
    EXPECT_EQ(back.messages.back(), s.messages.back());
    // The cursor still names the same message: nothing unsummarised counts as summarised.
    EXPECT_EQ(back.compaction_cursor, c.stored_cursor) << c.count << " " << c.cursor;
    EXPECT_EQ(rows("SELECT CAST(message_count AS TEXT) FROM sessions WHERE id = ?1", s.id.to_string()),
              std::vector<std::string>{std::to_string(back.messages.size())});
    if (dropped == 0) {
      EXPECT_EQ(back.routing_records, s.routing_records);
      EXPECT_EQ(log.find("exceeds persistence cap"), std::string::npos);
    } else {
      RoutingRecords shifted;
      for (const auto& [index, record] : s.routing_records) {
        // Records of dropped messages go too; the first kept message, at index dropped, becomes
        // index 0.
        if (index >= dropped) shifted.emplace(index - dropped, record);
      }
      EXPECT_EQ(back.routing_records, shifted);
      EXPECT_NE(log.find("warning session history exceeds persistence cap; truncating to most-recent window radur_id=" +
                         agent_.to_string() + " session_id=" + s.id.to_string() +
                         " requested_count=" + std::to_string(c.count) + " cap=2000"),
                std::string::npos)
          << log;
    }
  }
}

// States the expected map as plain numbers, where the test above computes it. With 500 dropped,
// the record at 100 goes, 600 becomes 100 and 2400 becomes 1900.
TEST_F(SessionStoreTest, CutRoutingMatchesTheWorkedExample) {
  Session s = Session::create(agent_);
  s.replace_messages(numbered(2500));
  s.routing_records = {{100, {"a", ""}}, {600, {"b", ""}}, {2400, {"c", ""}}};
  save(s);
  EXPECT_EQ(load(s).routing_records, (RoutingRecords{{100, {"b", ""}}, {1900, {"c", ""}}}));
}

// A bad value in one of these columns costs that value alone: the load still succeeds with all 120
// messages and puts a fallback in its place.
TEST_F(SessionStoreTest, DamagedOptionalColumnsLoadWithFallbacks) {
  Session base = Session::create(agent_);
  base.replace_messages(numbered(120));
  struct Case {
    const char* update;
    std::function<void(const Session&)> check;
    // Null means that the load must log nothing at all, not merely that the text goes unchecked.
    const char* warning = nullptr;
  };
  // The cursor is held between 0 and the message count, so 500 becomes 120 and -3 becomes 0. The
  // turn must fit 32 unsigned bits: 4294967295 is kept, and one more is treated as absent instead
  // of wrapping to 0. Malformed ids and an undecodable routing blob are logged, whereas a value of
  // the wrong storage type falls back silently.
  const Case cases[] = {
      {"compaction_cursor = 500", [](const Session& s) { EXPECT_EQ(s.compaction_cursor, 120u); }},
      {"compaction_cursor = -3", [](const Session& s) { EXPECT_EQ(s.compaction_cursor, 0u); }},
      {"compaction_cursor = 'x'", [](const Session& s) { EXPECT_EQ(s.compaction_cursor, 0u); }},
      {"parent_session_id = 'not-a-uuid'", [](const Session& s) { EXPECT_EQ(s.parent_session_id, std::nullopt); },
       "ignoring malformed sessions.parent_session_id value=not-a-uuid error="},
      {"branched_from = 'zz'", [](const Session& s) { EXPECT_EQ(s.branched_from, std::nullopt); },
       "ignoring malformed sessions.branched_from value=zz error="},
      {"branched_from_turn = 4294967296", [](const Session& s) { EXPECT_EQ(s.branched_from_turn, std::nullopt); }},
      {"branched_from_turn = -1", [](const Session& s) { EXPECT_EQ(s.branched_from_turn, std::nullopt); }},
      {"branched_from_turn = 4294967295", [](const Session& s) { EXPECT_EQ(s.branched_from_turn, 4294967295u); }},
      {"label = x'3432', peer_id = x'00', model_override = x'00'",
       [](const Session& s) {
         EXPECT_EQ(s.label, std::nullopt);
         EXPECT_EQ(s.peer_id, std::nullopt);
         EXPECT_EQ(s.model_override, std::nullopt);
       }},
      {"pinned = 7", [](const Session& s) { EXPECT_TRUE(s.pinned); }},
      {"pinned = 'yes'", [](const Session& s) { EXPECT_FALSE(s.pinned); }},
      {"messages_generation = -5", [](const Session& s) { EXPECT_EQ(s.messages_generation, 0u); }},
      {"messages_generation = 9", [](const Session& s) { EXPECT_EQ(s.messages_generation, 9u); }},
      {"routing_records = x'c1'", [](const Session& s) { EXPECT_TRUE(s.routing_records.empty()); },
       "ignoring malformed sessions.routing_records error="},
      {"routing_records = 'text'", [](const Session& s) { EXPECT_TRUE(s.routing_records.empty()); }},
      {"routing_records = NULL", [](const Session& s) { EXPECT_TRUE(s.routing_records.empty()); }},
  };
  for (const Case& c : cases) {
    // A fresh row each time: later saves do not rewrite the lineage columns.
    Session s = base;
    s.id = types::SessionId::random();
    save(s);
    exec(std::string("UPDATE sessions SET ") + c.update + " WHERE id = ?1", s);
    // Starts after the save and the damage, so the captured text comes from the load alone.
    corvexa::testing::LogCapture warnings;
    const Session back = load(s);
    const std::string log = warnings.text();
    EXPECT_EQ(back.messages.size(), 120u) << c.update;
    c.check(back);
    if (c.warning) {
      EXPECT_NE(log.find(c.warning), std::string::npos) << c.update << ": " << log;
    } else {
      EXPECT_EQ(log, "") << c.update;
    }
  }
}

// These columns have no fallback: without a valid agent id, history or context window the load
// must fail and not return a partly made-up session.
TEST_F(SessionStoreTest, DamagedRequiredColumnsFailTheLoad) {
  Session s = Session::create(agent_);
  s.push_message(Message::user("x"));
  struct Case {
    const char* update;
    types::CorvexaError::Kind kind;
    const char* message;
  };
  // The error kind separates the causes: a messages blob that cannot be decoded is a Serialization
  // error, while a wrong column type, a NULL or a bad id is a Memory error. The messages column is
  // still decoded although this history is stored in rows, so damage there is not overlooked.
  const Case cases[] = {
      {"radur_id = 'agent-7'", types::CorvexaError::Kind::Memory,
       "Memory error: invalid UUID: found 7 characters, expected 32, 36, 38 or 45"},
      {"messages = x'c1'", types::CorvexaError::Kind::Serialization, nullptr},
      {"messages = x'9281'", types::CorvexaError::Kind::Serialization, nullptr},
      {"messages = 'text'", types::CorvexaError::Kind::Memory, nullptr},
      {"context_window_tokens = NULL", types::CorvexaError::Kind::Memory, nullptr},
  };
  for (const Case& c : cases) {
    // A new id gives every case an undamaged row of its own, and the UPDATE then touches that row
    // alone.
    s.id = types::SessionId::random();
    save(s);
    exec(std::string("UPDATE sessions SET ") + c.update + " WHERE id = ?1", s);
    auto loaded = store_->get_session(s.id);
    ASSERT_FALSE(loaded) << c.update;
    EXPECT_EQ(loaded.error().kind(), c.kind) << c.update << ": " << loaded.error().display();
    if (c.message) {
      EXPECT_EQ(loaded.error().display(), c.message);
    }
    // The underlying error must stay attached as the source, unlike the rolled-back saves above,
    // whose errors have none.
    EXPECT_NE(loaded.error().source(), nullptr) << c.update;
  }
}

// The substrate shares the fixture's pool. The test never calls save, so finding the session again
// proves that create_session stored it, and the last check finds the agent's default workspace in
// place.
TEST_F(SessionStoreTest, SubstrateCreatesASavedSessionInTheDefaultWorkspace) {
  MemorySubstrate substrate(pool_);
  auto created = substrate.create_session(agent_);
  ASSERT_TRUE(created) << created.error().display();
  EXPECT_EQ(created->radur_id, agent_);
  EXPECT_TRUE(created->messages.empty());
  auto loaded = substrate.get_session(created->id);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, *created);
  EXPECT_TRUE(substrate.workspaces().get_default(agent_));
}

// The to-do operations of the store, on the same database as the sessions.

}  // namespace
}  // namespace corvexa::memory
