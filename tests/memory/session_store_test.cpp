/*
 * Tests the session store end to end on a real database file: whole records, the exact stored form
 * of columns, the full-text index kept beside them, the cap on long histories, loading of damaged
 * rows and the to-do items. The usual path is to build a Session in memory, save it through
 * SessionStore, read or alter the row with plain SQL through the same pool, and load it again.
 * SessionStoreTest gives each of its tests a fresh directory, pool and store; the tests of pure
 * functions need none of these.
 */
#include "memory/session_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/fs.h"
#include "core/log.h"
#include "core/time.h"
#include "core/uuid.h"
#include "memory/database.h"
#include "memory/memory_substrate.h"
#include "support/hex.h"
#include "support/temp_dir.h"

namespace corvexa::memory {
namespace {

using corvexa::testing::hex;
using corvexa::testing::unhex;
using types::ContentBlock;
using types::Message;
using types::Role;
using types::RoutingRecord;
using types::RoutingRecords;
using types::CorvexaError;
using types::SessionTodo;
using types::TodoStatus;

core::Timestamp at(std::string_view text) { return *core::parse_rfc3339(text); }

// Sends warn events to a file while alive; written() ends logging and answers
// what was written.
class Warnings {
 public:
  // The logger is shared by the process, so two of these must not be alive at once, and tests
  // build one right before the call whose warnings they want. A failed start is reported but does
  // not stop the test.
  Warnings() { EXPECT_TRUE(core::log::init(dir_.path(), core::log::Level::Warn).has_value()); }
  // Runs before dir_ is destroyed, so logging has ended when the directory goes. After written()
  // this is a second shutdown, which must therefore tolerate being repeated.
  ~Warnings() { core::log::shutdown(); }
  // Logging ends first so that the file is complete when it is read. A file that cannot be read
  // counts as no warnings.
  std::string written() {
    core::log::shutdown();
    return core::read_file(dir_ / core::log::kDefaultLogFile).value_or("");
  }

 private:
  corvexa::testing::TempDir dir_;
};

// Leaves the pin and the timestamp at their defaults; the duration tests rely on the missing time.
Message text_message(Role role, std::string text) {
  Message m;
  m.role = role;
  m.content = std::move(text);
  return m;
}

// `times` counts units, not bytes, so a two-byte letter repeated 61 times is 61 characters in 122
// bytes.
std::string repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// Each text carries its index (m0, m1, ...), so after a cut the first kept message shows how many
// were dropped.
std::vector<Message> numbered(std::size_t count) {
  std::vector<Message> messages;
  for (std::size_t i = 0; i < count; ++i) messages.push_back(text_message(Role::User, "m" + std::to_string(i)));
  return messages;
}

class SessionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = open_database(dir_ / "corvexa.db", 2);
    ASSERT_TRUE(pool) << pool.error().display();
    pool_ = *pool;
    store_ = std::make_unique<SessionStore>(pool_);
  }

  // Runs a query with the session id as ?1 and joins the columns of each row with " | ". Columns
  // are read as text, which is why the queries cast numbers, and a NULL and a failed read both
  // show as NULL. An error while stepping ends the loop like the last row does, so it appears as
  // missing rows.
  std::vector<std::string> rows(std::string_view query, const std::string& session_id) {
    auto c = pool_->get();
    EXPECT_TRUE(c);
    auto stmt = (*c)->prepare(query);
    EXPECT_TRUE(stmt);
    std::vector<std::string> out;
    if (!stmt || !stmt->bind_all(session_id)) return out;
    while (stmt->step().value_or(false)) {
      std::string row;
      for (int i = 0; i < stmt->column_count(); ++i) {
        if (i > 0) row += " | ";
        auto text = stmt->get<std::optional<std::string>>(i);
        row += text && *text ? **text : "NULL";
      }
      out.push_back(std::move(row));
    }
    return out;
  }
  // Runs fixed SQL with the session id bound as ?1.
  void exec(std::string_view sql, const Session& s) {
    auto c = pool_->get();
    ASSERT_TRUE(c);
    auto done = (*c)->execute(sql, s.id.to_string());
    ASSERT_TRUE(done) << done.error().display();
  }
  void save(const Session& s) {
    auto saved = store_->save_session(s);
    ASSERT_TRUE(saved) << saved.error().display();
  }
  // The store can answer with an error, with success but no session, or with a session. Only the
  // last passes here; the other two fail the test and give an empty Session so that the caller can
  // go on.
  Session load(const Session& s) {
    auto loaded = store_->get_session(s.id);
    EXPECT_TRUE(loaded) << loaded.error().display();
    EXPECT_TRUE(loaded && *loaded);
    return loaded && *loaded ? **loaded : Session{};
  }

  // Declared first so that it is destroyed last, after the fixture's store and pool have let go of
  // the database file.
  corvexa::testing::TempDir dir_;
  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<SessionStore> store_;
  types::RadurId agent_ = types::RadurId::random();
};

// A session with every field set and messages of every content kind.
Session full_session(types::RadurId agent) {
  Session s = Session::create(agent);
  using B = ContentBlock;
  Message mixed;
  mixed.role = Role::Assistant;
  mixed.content = types::MessageContent::Blocks{
      B::Text{"Hello", Json{{"sig", "x"}}},
      B::Image{"image/png", "AAAA"},
      B::ImageFile{"image/jpeg", "/tmp/a.jpg"},
      B::ToolUse{"t1", "search", Json{{"q", "tea"}, {"n", 3}}, std::nullopt},
      B::ToolResult{"t1", "search", "found", true, types::ToolExecutionStatus::Completed, "ap-1"},
      B::Thinking{"hm", std::nullopt},
  };
  mixed.pinned = true;
  mixed.timestamp = at("2025-03-01T09:30:00.250Z");
  s.push_message(text_message(Role::User, "hi"));
  s.push_message(std::move(mixed));
  s.routing_records = {{1, RoutingRecord{"gpt-x", "cheap"}}};
  s.context_window_tokens = 0xFFFF'FFFF'FFFF'FFF0ull;  // beyond the signed range: stored with the same bits
  s.label = "Tea talk";
  s.parent_session_id = types::SessionId::random();
  s.branched_from = types::SessionId::random();
  s.branched_from_turn = 4'294'967'295u;
  // Set after the two pushes, which have already raised the counter; in the other order it would
  // end at 43.
  s.messages_generation = 41;
  s.peer_id = "peer-7";
  s.pinned = true;
  // Must not exceed the two messages present, since a load clamps a larger cursor and the record
  // would no longer compare equal.
  s.compaction_cursor = 1;
  return s;
}

TEST(Session, HistoryChangesRaiseTheGeneration) {
  Session s = Session::create(types::RadurId::random());
  EXPECT_EQ(s.messages_generation, 0u);
  s.push_message(Message::user("a"));
  s.push_message(Message::user("b"));
  EXPECT_EQ(s.messages_generation, 2u);
  s.replace_messages({Message::user("c")});
  s.mark_messages_changed();
  EXPECT_EQ(s.messages_generation, 4u);
  ASSERT_EQ(s.messages.size(), 1u);
  // The unsigned counter wraps to 0, so two generations can be tested for being equal, but across
  // the wrap the larger number is not the newer one.
  s.messages_generation = UINT64_MAX;
  s.mark_messages_changed();
  EXPECT_EQ(s.messages_generation, 0u);
}

TEST(Session, LabelComesFromTheFirstUserMessage) {
  using B = ContentBlock;
  const std::string sixty(60, 'a');
  struct Case {
    std::vector<Message> messages;
    std::optional<std::string> label;
  };
  // Runs of white space shrink to one space and the ends are trimmed. Text blocks are joined by a
  // space and images are skipped. The ellipsis marks text cut at 60 characters; where gathering
  // stops at 60 bytes, the second block is left out without one.
  const Case cases[] = {
      {{text_message(Role::User, "  hello \n\n world  ")}, "hello world"},
      {{text_message(Role::User, sixty + "b")}, sixty + "\u2026"},
      {{text_message(Role::User, sixty)}, sixty},
      // Characters, not bytes: 61 two-byte letters are cut after 60.
      {{text_message(Role::User, repeat("\u00e9", 61))}, repeat("\u00e9", 60) + "\u2026"},
      {{Message::user_with_blocks({B::Text{"one", {}}, B::Image{"image/png", "A"}, B::Text{"two", {}}})}, "one two"},
      // The walk stops once 60 bytes are gathered.
      {{Message::user_with_blocks({B::Text{sixty, {}}, B::Text{"later", {}}})}, sixty},
      {{text_message(Role::Assistant, "no user")}, std::nullopt},
      {{text_message(Role::User, " \n\t"), text_message(Role::User, "later text")}, std::nullopt},
      {{Message::user_with_blocks({B::Image{"image/png", "A"}})}, std::nullopt},
      {{text_message(Role::System, "sys"), text_message(Role::User, "first"), text_message(Role::User, "second")},
       "first"},
  };
  for (const Case& c : cases) EXPECT_EQ(derive_session_label(c.messages), c.label) << c.messages.size();
}

TEST(Session, DurationSpansTheFirstAndLastTimestamps) {
  auto stamped = [](std::optional<std::string_view> t) {
    Message m = text_message(Role::User, "x");
    if (t) m.timestamp = at(*t);
    return m;
  };
  // The first and last stamps present are used, whatever surrounds them. Their distance is
  // 1500.999 ms and the fraction is dropped.
  EXPECT_EQ(session_duration_ms(std::vector{stamped(std::nullopt), stamped("2025-01-01T00:00:00Z"),
                                            stamped("2025-01-01T00:00:01.500999Z"), stamped(std::nullopt)}),
            1500);
  EXPECT_EQ(session_duration_ms(std::vector{stamped("2025-01-01T00:00:00Z")}), std::nullopt);
  EXPECT_EQ(session_duration_ms(std::vector{stamped("2025-01-01T00:00:00Z"), stamped("2025-01-01T00:00:00Z")}),
            std::nullopt);
  EXPECT_EQ(session_duration_ms(std::vector{stamped("2025-01-01T00:00:02Z"), stamped("2025-01-01T00:00:00Z")}),
            std::nullopt);
  EXPECT_EQ(session_duration_ms(std::vector{stamped(std::nullopt)}), std::nullopt);
}

TEST(Session, RoutingRecordsReadLeniently) {
  const RoutingRecords one{{2, {"a", "r"}}};
  const RoutingRecords two{{2, {"a", "r"}}, {5, {"b", ""}}};
  struct Case {
    const char* what;
    std::optional<std::string> hex;
    RoutingRecords expected;
    bool warns;
  };
  // Records: 82 "served_model" "a" "routing_reason" "r".
  const std::string rec_a = "82ac7365727665645f6d6f64656ca161ae726f7574696e675f726561736f6ea172";
  const std::string rec_b = "82ac7365727665645f6d6f64656ca162ae726f7574696e675f726561736f6ea0";
  // Lenient about extras, strict about shape. In the extra-key case 83 announces three pairs: one
  // unknown pair, then rec_a without its own leading 82. Key ff is -1 and is refused, as is the
  // text key. When index 2 comes twice the later record replaces the earlier, so rec_a remains.
  const Case cases[] = {
      {"NULL", std::nullopt, {}, false},
      {"zero bytes", "", {}, true},
      {"empty map", "80", {}, false},
      {"indices out of order", "82 05" + rec_b + "02" + rec_a, two, false},
      {"extra key skipped", "81 02 83a178c0" + rec_a.substr(2), one, false},
      {"missing reason", "81 02 81ac7365727665645f6d6f64656ca161", {}, true},
      {"model not a string", "81 02 82ac7365727665645f6d6f64656c05ae726f7574696e675f726561736f6ea172", {}, true},
      {"positional record", "81 02 92a161a172", one, false},
      {"positional record of three", "81 02 93a161a172a173", {}, true},
      {"negative key", "81 ff" + rec_a, {}, true},
      {"text key", "81 a131" + rec_a, {}, true},
      {"index given twice", "82 02" + rec_b + "02" + rec_a, one, false},
      {"trailing bytes", "81 02" + rec_a + "c3c3", one, false},
      {"not a map", "91" + rec_a, {}, true},
      {"truncated", "81 02" + rec_a.substr(0, 20), {}, true},
  };
  for (const Case& c : cases) {
    Warnings warnings;
    std::vector<std::uint8_t> bytes;
    if (c.hex) bytes = unhex(*c.hex);
    // Keeps a NULL column (nullopt, silent) apart from a column of zero bytes (an empty span, with
    // a warning). `bytes` must outlive the span that points into it.
    const auto blob = c.hex ? std::optional<std::span<const std::uint8_t>>(bytes) : std::nullopt;
    EXPECT_EQ(parse_routing_records(blob), c.expected) << c.what;
    const bool warned = warnings.written().find("ignoring malformed sessions.routing_records") != std::string::npos;
    EXPECT_EQ(warned, c.warns) << c.what;
  }
}

TEST_F(SessionStoreTest, SavedSessionLoadsBackWhole) {
  const Session s = full_session(agent_);
  save(s);
  EXPECT_EQ(load(s), s);

  auto meta = store_->session_meta(s.id);
  ASSERT_TRUE(meta && *meta);
  EXPECT_EQ(**meta, (SessionMeta{agent_, std::nullopt, s.context_window_tokens, "peer-7"}));

  // Reading an unknown id is a success that holds nothing, so callers must check both the call and
  // the value it carries.
  const Session other = Session::create(agent_);
  EXPECT_EQ(store_->get_session(other.id).value(), std::nullopt);
  EXPECT_EQ(store_->session_meta(other.id).value(), std::nullopt);
}

TEST_F(SessionStoreTest, StoredColumnsHaveTheirFixedForms) {
  Session s = Session::create(agent_);
  Message first = text_message(Role::User, "hi");
  first.timestamp = at("2025-03-01T09:30:00Z");
  s.push_message(std::move(first));
  const types::MessageContent::Blocks blocks{ContentBlock::Text{"Hi", {}}, ContentBlock::Image{"image/png", "AAAA"}};
  s.push_message(Message{Role::Assistant, blocks, false, std::nullopt});
  s.routing_records = {{1, RoutingRecord{"gpt-x", "cheap"}}};
  save(s);

  // Pins the stored bytes, not just what loads back: a new key order or an explicit nil for the
  // missing timestamp would describe the same history but would fail here. hex() turns the blobs
  // into text that rows() can read.
  EXPECT_EQ(rows("SELECT hex(messages), hex(routing_records) FROM sessions WHERE id = ?1", s.id.to_string()),
            std::vector<std::string>{
                "92"
                // {"role":"user","content":"hi","pinned":false,"timestamp":"2025-03-01T09:30:00Z"}
                "84A4726F6C65A475736572A7636F6E74656E74A26869A670696E6E6564C2"
                "A974696D657374616D70B4323032352D30332D30315430393A33303A30305A"
                // {"role":"assistant","content":[text, image],"pinned":false}; no timestamp key
                "83A4726F6C65A9617373697374616E74A7636F6E74656E7492"
                "82A474797065A474657874A474657874A24869"
                "83A474797065A5696D616765AA6D656469615F74797065A9696D6167652F706E67A464617461A441414141"
                "A670696E6E6564C2"
                " | "
                // {1: {"served_model":"gpt-x","routing_reason":"cheap"}}
                "810182AC7365727665645F6D6F64656CA56770742D78AE726F7574696E675F726561736F6EA56368656170"});

  const std::string id = s.id.to_string();
  // The comparison and the pattern are evaluated in SQL and cast, so the two trailing 1s mean that
  // a first save writes equal creation and update times and that the time ends in +00:00.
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

TEST_F(SessionStoreTest, LaterSavesKeepLineagePinAndModelOverride) {
  Session s = full_session(agent_);
  save(s);
  const std::string id = s.id.to_string();
  const auto first = rows("SELECT created_at, parent_session_id, branched_from FROM sessions WHERE id = ?1", id);
  // Made in the database only: the record s knows nothing of it, so the later save shows whether a
  // save overwrites it.
  ASSERT_TRUE(store_->set_session_model_override(s.id, "gpt-5"));

  // Changes two kinds of field at once: the pin and the lineage, which a second save must ignore,
  // and the label, peer and messages, which it must write.
  Session changed = s;
  changed.pinned = false;
  changed.parent_session_id.reset();
  changed.branched_from = types::SessionId::random();
  changed.branched_from_turn = 3;
  changed.label.reset();
  changed.peer_id = "peer-8";
  changed.push_message(Message::user("more"));
  save(changed);

  EXPECT_EQ(rows("SELECT created_at, parent_session_id, branched_from FROM sessions WHERE id = ?1", id), first);
  Session back = load(s);
  EXPECT_TRUE(back.pinned);
  EXPECT_EQ(back.branched_from_turn, 4'294'967'295u);
  EXPECT_EQ(back.model_override, "gpt-5");
  EXPECT_EQ(back.label, std::nullopt);  // the label is written by every save
  EXPECT_EQ(back.peer_id, "peer-8");
  EXPECT_EQ(back.messages.size(), 3u);
  EXPECT_EQ(back.messages_generation, 42u);
}

TEST_F(SessionStoreTest, SingleColumnUpdates) {
  const Session missing = Session::create(agent_);
  // Updating an id without a row matches nothing and still succeeds, so success does not prove
  // that the session exists.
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

TEST_F(SessionStoreTest, EachSaveLeavesOneFullTextRow) {
  Session s = Session::create(agent_);
  s.push_message(text_message(Role::User, "find the teapot"));
  s.push_message(Message::user_with_blocks({ContentBlock::Image{"image/png", "A"}}));
  // Within one message the text blocks are joined without a separator (bluekettle); between
  // messages there is a line break. The image-only message in between adds no text and no empty
  // line.
  s.push_message(Message::user_with_blocks({ContentBlock::Text{"blue", {}}, ContentBlock::Text{"kettle", {}}}));
  save(s);
  const std::string id = s.id.to_string();
  const std::string fts = "SELECT session_id, radur_id, content FROM sessions_fts WHERE session_id = ?1";
  // A single 1 shows two things: the session has exactly one map row, and that row holds the rowid
  // of the session's full-text row.
  const std::string map_matches =
      "SELECT CAST(m.fts_rowid = (SELECT rowid FROM sessions_fts WHERE session_id = ?1) AS TEXT) "
      "FROM sessions_fts_map m WHERE m.session_id = ?1";
  EXPECT_EQ(rows(fts, id),
            std::vector<std::string>{id + " | " + agent_.to_string() + " | find the teapot\nbluekettle"});
  EXPECT_EQ(rows(map_matches, id), std::vector<std::string>{"1"});

  // A history without text still gets a full-text row, with empty content, so the map has
  // something to point at.
  s.replace_messages({Message::user_with_blocks({ContentBlock::Image{"image/png", "A"}})});
  save(s);
  EXPECT_EQ(rows(fts, id), std::vector<std::string>{id + " | " + agent_.to_string() + " | "});
  EXPECT_EQ(rows(map_matches, id), std::vector<std::string>{"1"});

  // A map row pointing at a vanished full-text row: the next save removes
  // the session's rows by scanning.
  exec("DELETE FROM sessions_fts_map WHERE session_id = ?1", s);
  // The session now has two full-text rows, the one from the last save and this stray. Removing by
  // the mapped rowid would find neither, and both would stay beside the new row.
  exec("INSERT INTO sessions_fts (session_id, radur_id, content) VALUES (?1, 'x', 'stray')", s);
  exec("INSERT INTO sessions_fts_map (session_id, fts_rowid) VALUES (?1, 999999)", s);
  save(s);
  EXPECT_EQ(rows("SELECT content FROM sessions_fts WHERE session_id = ?1", id), std::vector<std::string>{""});
  EXPECT_EQ(rows(map_matches, id), std::vector<std::string>{"1"});
}

TEST_F(SessionStoreTest, FirstSaveDoesNotScanTheFullTextTable) {
  const Session s = Session::create(agent_);
  // A left-over row of a session that does not exist yet stays: a first save
  // without a map row deletes nothing.
  exec("INSERT INTO sessions_fts (session_id, radur_id, content) VALUES (?1, 'x', 'old')", s);
  save(s);
  // Both rows are there: the untouched old one and then the new one, empty because the session has
  // no messages.
  EXPECT_EQ(rows("SELECT content FROM sessions_fts WHERE session_id = ?1 ORDER BY rowid", s.id.to_string()),
            (std::vector<std::string>{"old", ""}));
}

// Each case breaks the schema and so gets its own database instead of the fixture's.
TEST(SessionStoreFailures, FullTextFailuresRollTheSaveBack) {
  struct Case {
    const char* schema;  // replaces a full-text table
    const char* error;
  };
  // The cases fail the three full-text steps of a save in turn: removing the old row, inserting
  // the new one and updating the map. The CHECK on the content refuses the text of the second
  // save; the one on fts_rowid refuses any positive rowid.
  const Case cases[] = {
      {"DROP TABLE sessions_fts_map;", "Memory error: FTS delete failed: no such table: sessions_fts_map"},
      {"DROP TABLE sessions_fts; CREATE TABLE sessions_fts (session_id TEXT, radur_id TEXT, "
       "content TEXT CHECK (content <> 'boom'));",
       "Memory error: FTS insert failed: CHECK constraint failed: content <> 'boom'"},
      {"DROP TABLE sessions_fts_map; CREATE TABLE sessions_fts_map (session_id TEXT PRIMARY KEY, "
       "fts_rowid INTEGER NOT NULL CHECK (fts_rowid < 0));",
       "Memory error: FTS map update failed: CHECK constraint failed: fts_rowid < 0"},
  };
  for (const Case& c : cases) {
    corvexa::testing::TempDir dir;
    auto pool = open_database(dir / "corvexa.db", 1);
    ASSERT_TRUE(pool);
    SessionStore store(*pool);
    Session s = Session::create(types::RadurId::random());
    s.push_message(Message::user("kept"));
    // This save must happen while the schema is whole, so that there is an earlier state to return
    // to.
    ASSERT_TRUE(store.save_session(s));
    {
      // The scope gives the connection back before the store needs one.
      auto conn = (*pool)->get();
      ASSERT_TRUE(conn && (*conn)->execute_batch(c.schema)) << c.schema;
    }
    s.replace_messages({Message::user("boom")});
    auto saved = store.save_session(s);
    ASSERT_FALSE(saved) << c.schema;
    EXPECT_EQ(saved.error().display(), c.error);
    EXPECT_EQ(saved.error().source(), nullptr);
    // The session row and the index change together or not at all: with a full-text step failed,
    // the earlier history must still load.
    auto back = store.get_session(s.id);
    ASSERT_TRUE(back && *back);
    ASSERT_EQ((*back)->messages.size(), 1u);
    EXPECT_EQ((*back)->messages[0].content.text_content(), "kept") << c.schema;
  }
}

TEST_F(SessionStoreTest, HistoryNestedBeyondTheReadingBoundIsNotSaved) {
  // 1019 nested arrays in a tool call's arguments are the deepest history the
  // loader reads back (messages, message, blocks and block enclose them).
  auto nested = [](int depth) {
    Json j = 1;
    for (int i = 0; i < depth; ++i) {
      Json outer = Json::array();
      outer.push_back(std::move(j));
      j = std::move(outer);
    }
    return j;
  };
  Session s = Session::create(agent_);
  // 1019 arrays and the four levels around them make 1023, the last depth accepted; one more makes
  // 1024.
  s.push_message(Message::user_with_blocks({ContentBlock::ToolUse{"t", "f", nested(1019), std::nullopt}}));
  save(s);
  EXPECT_EQ(load(s), s);

  Session deeper = Session::create(agent_);
  // The extra data of a text block is measured too, not just tool arguments. Refusing at save time
  // leaves no row behind, whereas storing it would leave a history that no load could read.
  deeper.push_message(Message::user_with_blocks({ContentBlock::Text{"x", nested(1020)}}));
  auto saved = store_->save_session(deeper);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display(), "Serialization error: recursion limit exceeded");
  EXPECT_EQ(store_->get_session(deeper.id).value(), std::nullopt);
}

TEST_F(SessionStoreTest, LongHistoryIsCutWithRoutingAndCursorShifted) {
  struct Case {
    std::size_t count;
    std::size_t cursor;
    std::size_t stored_cursor;
  };
  // The cap is 2000, so the number dropped is 500, 1 or 0. A cursor moves down by that number and
  // stops at 0: 2300 becomes 1800, while 100 and 500 both become 0.
  const Case cases[] = {{2500, 2300, 1800}, {2500, 100, 0}, {2500, 500, 0}, {2001, 2001, 2000}, {2000, 1500, 1500}};
  for (const Case& c : cases) {
    Session s = Session::create(agent_);
    s.replace_messages(numbered(c.count));
    s.routing_records = {{100, {"a", ""}}, {600, {"b", ""}}, {2400, {"c", ""}}};
    s.compaction_cursor = c.cursor;
    const Session before = s;
    // Started just before the save, so the log holds what this one save wrote.
    Warnings warnings;
    save(s);
    const std::string log = warnings.written();
    EXPECT_EQ(s, before) << "the caller's record is untouched";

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
      // Records of dropped messages go; the others shift with their messages. An index past the
      // end is kept, so with 2001 messages 2400 becomes 2399.
      for (const auto& [index, record] : s.routing_records) {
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

TEST_F(SessionStoreTest, CutRoutingMatchesTheWorkedExample) {
  Session s = Session::create(agent_);
  s.replace_messages(numbered(2500));
  s.routing_records = {{100, {"a", ""}}, {600, {"b", ""}}, {2400, {"c", ""}}};
  save(s);
  // Literal numbers, unlike the computed map of the test above, so a mistake shared by store and
  // test would show: 500 messages are dropped, 100 falls away, 600 becomes 100 and 2400 becomes
  // 1900.
  EXPECT_EQ(load(s).routing_records, (RoutingRecords{{100, {"b", ""}}, {1900, {"c", ""}}}));
}

TEST_F(SessionStoreTest, DamagedOptionalColumnsLoadWithFallbacks) {
  Session base = Session::create(agent_);
  base.replace_messages(numbered(120));
  struct Case {
    const char* update;
    std::function<void(const Session&)> check;
    const char* warning = nullptr;
  };
  // A cursor above the 120 messages is clamped to 120, and a negative or text one becomes 0.
  // 4294967296 is one above the 32-bit range and reads as no turn. A value of the wrong SQLite
  // type falls back to absent, false, zero or empty, and even printable bytes in a blob are not
  // taken as a label. Only malformed ids and undecodable routing bytes are logged; the other cases
  // must leave the log empty.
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
    // Started after the save and the damage, so the log holds only what the load wrote.
    Warnings warnings;
    const Session back = load(s);
    const std::string log = warnings.written();
    EXPECT_EQ(back.messages.size(), 120u) << c.update;
    c.check(back);
    if (c.warning) {
      EXPECT_NE(log.find(c.warning), std::string::npos) << c.update << ": " << log;
    } else {
      EXPECT_EQ(log, "") << c.update;
    }
  }
}

TEST_F(SessionStoreTest, DamagedRequiredColumnsFailTheLoad) {
  Session s = Session::create(agent_);
  s.push_message(Message::user("x"));
  struct Case {
    const char* update;
    types::CorvexaError::Kind kind;
    const char* message;
  };
  // The error kind tells where reading failed: bytes that are present but do not decode give
  // Serialization, while a wrong column type, a NULL or an id that does not parse gives Memory. A
  // case without a message has only its kind and cause checked.
  const Case cases[] = {
      {"radur_id = 'agent-7'", types::CorvexaError::Kind::Memory,
       "Memory error: invalid UUID: found 7 characters, expected 32, 36, 38 or 45"},
      {"messages = x'c1'", types::CorvexaError::Kind::Serialization, nullptr},
      {"messages = x'9281'", types::CorvexaError::Kind::Serialization, nullptr},
      {"messages = 'text'", types::CorvexaError::Kind::Memory, nullptr},
      {"context_window_tokens = NULL", types::CorvexaError::Kind::Memory, nullptr},
  };
  for (const Case& c : cases) {
    s.id = types::SessionId::random();
    save(s);
    exec(std::string("UPDATE sessions SET ") + c.update + " WHERE id = ?1", s);
    auto loaded = store_->get_session(s.id);
    ASSERT_FALSE(loaded) << c.update;
    EXPECT_EQ(loaded.error().kind(), c.kind) << c.update << ": " << loaded.error().display();
    if (c.message) {
      EXPECT_EQ(loaded.error().display(), c.message);
    }
    // Unlike the full-text failures, these errors keep the underlying cause for the caller to
    // inspect.
    EXPECT_NE(loaded.error().source(), nullptr) << c.update;
  }
}

TEST_F(SessionStoreTest, SubstrateCreatesASavedSessionInTheDefaultWorkspace) {
  MemorySubstrate substrate(pool_);
  auto created = substrate.create_session(agent_);
  ASSERT_TRUE(created) << created.error().display();
  EXPECT_EQ(created->radur_id, agent_);
  EXPECT_TRUE(created->messages.empty());
  // Loading gives back an equal record, so create_session has already saved what it returns and no
  // further save is needed.
  auto loaded = substrate.get_session(created->id);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, *created);
  EXPECT_TRUE(substrate.workspaces().get_default(agent_));
}

// The to-do operations of the store, on the same database as the sessions.
class SessionTodosTest : public SessionStoreTest {
 protected:
  SessionTodo create(std::string_view text, types::SessionId session) {
    auto todo = store_->create_session_todo(session, text);
    EXPECT_TRUE(todo) << todo.error().display();
    return todo ? *todo : SessionTodo{};
  }
  SessionTodo create(std::string_view text) { return create(text, session_); }

  // Turns a failed listing into a test failure and an empty list, so the test can go on without
  // reading a missing value.
  std::vector<SessionTodo> list(types::SessionId session) {
    auto todos = store_->list_session_todos(session);
    EXPECT_TRUE(todos) << todos.error().display();
    return todos ? *todos : std::vector<SessionTodo>{};
  }

  // Runs fixed SQL with `arg` bound as ?1.
  void exec_with(std::string_view sql, const std::string& arg) {
    // Takes a connection from the pool and so bypasses the store; a failed ASSERT here leaves this
    // helper only.
    auto c = pool_->get();
    ASSERT_TRUE(c);
    auto done = (*c)->execute(sql, arg);
    ASSERT_TRUE(done) << done.error().display();
  }

  types::SessionId session_ = types::SessionId::random();
  types::SessionId other_ = types::SessionId::random();
};

TEST_F(SessionTodosTest, CreatedItemIsPendingStoredAsGivenAndListed) {
  const SessionTodo todo = create("  buy milk \n");
  auto id = core::Uuid::parse(todo.id);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->version(), 4);
  EXPECT_EQ(todo.id, id->to_string());
  EXPECT_EQ(todo.session_id, session_.to_string());
  EXPECT_EQ(todo.text, "  buy milk \n");
  EXPECT_EQ(todo.status, TodoStatus::Pending);
  EXPECT_TRUE(core::parse_rfc3339(todo.created_at)) << todo.created_at;
  EXPECT_TRUE(todo.created_at.ends_with("+00:00")) << todo.created_at;
  EXPECT_EQ(list(session_), std::vector<SessionTodo>{todo});
  EXPECT_TRUE(list(other_).empty());
}

TEST_F(SessionTodosTest, TextLimits) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // Text that is all white space is refused, the ideographic space included, so the test for
  // blankness goes beyond ASCII. The limit counts white space as well: 499 spaces and one letter
  // are exactly 500 characters and pass.
  const std::vector<Case> cases = {
      {"", "Invalid input: todo text must not be empty"},
      {" \n\t\r\n ", "Invalid input: todo text must not be empty"},
      {"\xE3\x80\x80", "Invalid input: todo text must not be empty"},  // ideographic space
      {repeat("a", 500), ""},
      {repeat("\xC3\xA9", 500), ""},  // 1000 bytes, 500 characters
      {repeat(" ", 499) + "a", ""},
      {repeat("a", 501), "Invalid input: todo text must be 500 characters or fewer"},
      {repeat("\xF0\x9F\x98\x80", 501), "Invalid input: todo text must be 500 characters or fewer"},
  };
  for (const Case& c : cases) {
    auto todo = store_->create_session_todo(session_, c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(todo) << todo.error().display();
    } else {
      ASSERT_FALSE(todo) << c.text;
      EXPECT_EQ(todo.error().kind(), CorvexaError::Kind::InvalidInput);
      EXPECT_EQ(todo.error().display(), c.error);
    }
  }
  EXPECT_EQ(list(session_).size(), 3u);
}

TEST_F(SessionTodosTest, EqualCreationTimesKeepInsertionOrder) {
  const std::vector<std::string> texts = {"first", "second", "third"};
  for (const auto& text : texts) create(text);
  create("elsewhere", other_);
  // Forcing one creation time takes away what would set the items apart, so the listing must fall
  // back on insertion order. The random ids could not give it.
  exec_with("UPDATE session_todos SET created_at = '2026-01-01T00:00:00+00:00' WHERE session_id = ?1",
       session_.to_string());
  std::vector<std::string> listed;
  for (const SessionTodo& todo : list(session_)) listed.push_back(todo.text);
  EXPECT_EQ(listed, texts);
}

TEST_F(SessionTodosTest, StatusChangesMatchBothIds) {
  const SessionTodo todo = create("task");
  const SessionTodo foreign = create("theirs", other_);

  auto missing = store_->set_session_todo_status(session_, "no-such-id", TodoStatus::Done);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, std::nullopt);
  // A real id with the wrong session: the update matches on both, so the caller learns no more
  // than for an unknown id.
  auto cross = store_->set_session_todo_status(session_, foreign.id, TodoStatus::Done);
  ASSERT_TRUE(cross);
  EXPECT_EQ(*cross, std::nullopt);
  EXPECT_EQ(list(other_).at(0).status, TodoStatus::Pending);

  SessionTodo done = todo;
  done.status = TodoStatus::Done;
  for (int i = 0; i < 2; ++i) {  // the second write leaves the status as it is and still answers the item
    auto updated = store_->set_session_todo_status(session_, todo.id, TodoStatus::Done);
    ASSERT_TRUE(updated) << updated.error().display();
    EXPECT_EQ(*updated, done);
  }
  EXPECT_EQ(list(session_), std::vector<SessionTodo>{done});
}

TEST_F(SessionTodosTest, DeleteAnswersWhetherOneItemWent) {
  const SessionTodo todo = create("task");
  const SessionTodo foreign = create("theirs", other_);
  // Runs while both items exist, so false can only mean that the session did not match.
  EXPECT_EQ(store_->delete_session_todo(session_, foreign.id), false);
  EXPECT_EQ(store_->delete_session_todo(session_, todo.id), true);
  EXPECT_EQ(store_->delete_session_todo(session_, todo.id), false);
  EXPECT_TRUE(list(session_).empty());
  EXPECT_EQ(list(other_).size(), 1u);
}

TEST_F(SessionTodosTest, UnknownStoredStatusFailsTheListing) {
  const SessionTodo todo = create("task");
  create("other");
  // One row with an unknown spelling fails the whole listing, and the readable item is not
  // returned either. Case matters: Done is not a stored form.
  exec_with("UPDATE session_todos SET status = 'Done' WHERE id = ?1", todo.id);
  auto todos = store_->list_session_todos(session_);
  ASSERT_FALSE(todos);
  EXPECT_EQ(todos.error().kind(), CorvexaError::Kind::Memory);
  EXPECT_EQ(todos.error().display(), "Memory error: unknown session todo status 'Done'");
}

TEST_F(SessionTodosTest, WriteFailuresCarryTheirPrefix) {
  {
    auto c = pool_->get();
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->execute_batch("DROP TABLE session_todos"));
  }
  // With the table gone each statement fails in the database with the same words, and the prefix
  // is what tells the caller which operation it was.
  auto created = store_->create_session_todo(session_, "task");
  auto updated = store_->set_session_todo_status(session_, "x", TodoStatus::Done);
  auto deleted = store_->delete_session_todo(session_, "x");
  ASSERT_FALSE(created);
  ASSERT_FALSE(updated);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(created.error().display(), "Memory error: session todo insert failed: no such table: session_todos");
  EXPECT_EQ(updated.error().display(), "Memory error: session todo update failed: no such table: session_todos");
  EXPECT_EQ(deleted.error().display(), "Memory error: session todo delete failed: no such table: session_todos");
}

}  // namespace
}  // namespace corvexa::memory
