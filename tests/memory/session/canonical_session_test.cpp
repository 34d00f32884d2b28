/*
 * Covers the one canonical session an agent has across its sessions: a stored list of messages,
 * each tagged with its session or untagged, plus a summary that belongs to one session. Appending
 * adds entries and, once their number passes a threshold, cuts all but the newest 50 and folds the
 * text of the cut ones into the summary. Loading returns the whole row, while the context view
 * filters messages and summary by session. Tests append through the store, then read back through
 * it or by raw SQL, and some damage the row first to see which faults are tolerated.
 */
#include "memory/session/canonical_session.h"

#include <gtest/gtest.h>

#include "core/serde/serde.h"
#include "core/utf8.h"
#include "memory/session/session_store_fixture.h"

namespace corvexa::memory {
namespace {

using namespace corvexa::memory::testing;

class CanonicalTest : public SessionStoreTest {
 protected:
  // A failure is recorded and an empty session returned, because a helper that returns a value
  // cannot use ASSERT; the test therefore runs on. Leaving out the threshold uses the store's
  // default, which the compaction test shows to be 100.
  CanonicalSession append(std::vector<Message> added, std::optional<types::SessionId> session,
                          std::optional<std::size_t> threshold = std::nullopt) {
    auto appended = store_->append_canonical(agent_, added, threshold, session);
    EXPECT_TRUE(appended) << appended.error().display();
    return appended ? *appended : CanonicalSession{};
  }
  static std::vector<std::string> texts(const std::vector<Message>& messages) {
    std::vector<std::string> out;
    for (const Message& m : messages) out.push_back(m.content.text_content());
    return out;
  }
  // `messages` followed by 50 messages without text, so that a threshold of 0
  // cuts exactly `messages` and the fillers add nothing to a summary.
  static std::vector<Message> with_fillers(std::vector<Message> messages) {
    // The count has to match the number of entries a compaction keeps. With one real message there
    // are 51 entries, the 50 fillers stay and the message is cut. Fillers left from an earlier
    // append are cut too, but they hold no text and so leave no trace in the summary.
    for (int i = 0; i < 50; ++i) {
      messages.push_back(Message{Role::Assistant,
                                 types::MessageContent::Blocks{ContentBlock::ToolUse{"t", "x", Json::object(), {}}},
                                 false, std::nullopt});
    }
    return messages;
  }
  types::SessionId a_ = types::SessionId::random();
  types::SessionId b_ = types::SessionId::random();
};

TEST_F(CanonicalTest, MissingRowLoadsEmptyAndFirstAppendCreatesIt) {
  auto empty = store_->load_canonical(agent_);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->messages.empty());
  EXPECT_EQ(empty->compacted_summary, std::nullopt);
  // Loading a missing row gives an empty session without creating the row.
  EXPECT_EQ(rows("SELECT radur_id FROM canonical_sessions WHERE radur_id = ?1", agent_.to_string()).size(), 0u);

  append({text_message(Role::User, "hello")}, a_);
  append({}, std::nullopt);  // no messages still saves the row
  auto loaded = store_->load_canonical(agent_);
  ASSERT_TRUE(loaded);
  // The empty append rewrote the row and kept the earlier message instead of replacing the list.
  ASSERT_EQ(loaded->messages.size(), 1u);
  EXPECT_EQ(loaded->messages[0].session_id, a_);
  EXPECT_EQ(rows("SELECT radur_id FROM canonical_sessions WHERE radur_id = ?1", agent_.to_string()).size(), 1u);
}

TEST_F(CanonicalTest, StoredBlobIsPositionalPairsAndPlainListsStillRead) {
  Message m = text_message(Role::User, "hi");
  append({m}, a_);
  append({m}, std::nullopt);
  // [[["user","hi",false], bin16], [["user","hi",false], nil]]
  const auto& id_bytes = a_.uuid().bytes();
  const std::string id_hex = hex(std::vector<std::uint8_t>(id_bytes.begin(), id_bytes.end()));
  // Pins the exact stored form: the id is 16 raw bytes rather than text, and an absent tag is
  // written as nil instead of being left out. A change of layout in the writer fails here even if
  // the reader can still follow it.
  EXPECT_EQ(rows("SELECT lower(hex(messages)) FROM canonical_sessions WHERE radur_id = ?1", agent_.to_string()),
            std::vector<std::string>{"9292" "93a475736572a26869c2" "c410" + id_hex + "92" "93a475736572a26869c2" "c0"});

  // A plain list of messages (the older form) reads with every entry untagged.
  run("UPDATE canonical_sessions SET messages = ?1 WHERE radur_id = ?2",
      core::sqlite::Blob{serde::to_msgpack(std::vector<Message>{m, m})}, agent_.to_string());
  auto plain = store_->load_canonical(agent_);
  ASSERT_TRUE(plain) << plain.error().display();
  ASSERT_EQ(plain->messages.size(), 2u);
  EXPECT_EQ(plain->messages[0], (CanonicalEntry{m, std::nullopt}));

  // Maps, one-element entries and ids as text are read too.
  const Json tolerant = Json::array({Json{{"message", Json::array({"user", "x"})}, {"session_id", a_.to_string()}},
                                     Json::array({Json::array({"assistant", "y"})})});
  std::vector<std::uint8_t> blob = Json::to_msgpack(tolerant);
  auto entries = decode_canonical_entries(blob);
  ASSERT_TRUE(entries) << entries.error().display();
  EXPECT_EQ((*entries)[0].session_id, a_);
  EXPECT_EQ((*entries)[1].session_id, std::nullopt);

  const std::vector<std::uint8_t> junk{0x92, 0x01, 0x02};
  auto broken = decode_canonical_entries(junk);
  ASSERT_FALSE(broken);
  // Unreadable content is an error, not an empty list, so a caller can tell it from an agent
  // without history.
  EXPECT_EQ(broken.error().kind(), CorvexaError::Kind::Serialization);
}

TEST_F(CanonicalTest, CompactionSummarisesOwnAndUntaggedEntriesAndKeepsFifty) {
  std::vector<Message> mine;
  mine.push_back(text_message(Role::User, "hello"));
  mine.push_back(text_message(Role::Assistant, "hi"));
  append(mine, a_);
  append({text_message(Role::User, "elsewhere")}, b_);
  append({text_message(Role::User, "untagged")}, std::nullopt);
  // 4 entries so far; 97 more make 101, one over the threshold.
  append(numbered(97), a_);
  auto c = store_->load_canonical(agent_);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->messages.size(), 50u);
  EXPECT_EQ(c->compaction_cursor, 0u);
  // The session whose append set off the compaction becomes the summary's owner, which later
  // decides who may see it.
  EXPECT_EQ(c->compacted_summary_session_id, a_);
  // 51 cut: hello, hi, (b's skipped), untagged, then m0..m46.
  std::string expected = "User: hello\nAssistant: hi\nUser: untagged";
  // The cut takes 101 - 50 = 51 entries. Four came before the numbered ones, so 47 of those go, m0
  // to m46, and m47 to m96 stay.
  for (int i = 0; i < 47; ++i) expected += "\nUser: m" + std::to_string(i);
  EXPECT_EQ(c->compacted_summary, expected);

  // With exactly the threshold nothing is cut.
  auto at_threshold = append(numbered(50), a_);
  // The 50 kept entries plus 50 new ones make exactly 100; compaction needs more than the
  // threshold.
  EXPECT_EQ(at_threshold.messages.size(), 100u);
}

TEST_F(CanonicalTest, SummaryPartsAndWholeSummaryAreCutOnCharacterBoundaries) {
  // A part over 200 bytes: 199 letters and a two-byte letter straddling 200.
  const std::string straddling = repeat("a", 199) + "\u00e9" + "tail";
  // The first text has 205 bytes. A cut at 200 would split the two-byte letter, so it falls back
  // to 199 and "..." is added. The second has exactly 200 and stays whole, which also shows that
  // the "User: " prefix is not counted.
  append(with_fillers({text_message(Role::User, straddling), text_message(Role::User, repeat("b", 200))}), a_, 0);
  auto c = store_->load_canonical(agent_);
  ASSERT_TRUE(c && c->compacted_summary);
  EXPECT_EQ(*c->compacted_summary, "User: " + repeat("a", 199) + "...\nUser: " + repeat("b", 200));

  // A joined summary beyond 4000 bytes keeps its end only, from a character
  // boundary.
  std::vector<Message> many;
  // Each text is 1 two-byte letter and 198 others, 200 bytes, so no part is shortened by itself.
  // With prefixes and line breaks the 40 parts come to 40 * 206 + 39 = 8279 bytes, well over the
  // limit.
  for (int i = 0; i < 40; ++i) many.push_back(text_message(Role::User, "\u00e9" + repeat("x", 198)));
  append(with_fillers(std::move(many)), a_, 0);
  c = store_->load_canonical(agent_);
  ASSERT_TRUE(c && c->compacted_summary);
  EXPECT_LE(c->compacted_summary->size(), kCanonicalSummaryMaxBytes);
  // The widest character here has two bytes, so moving the start to a character boundary can cost
  // one byte at most.
  EXPECT_GE(c->compacted_summary->size(), kCanonicalSummaryMaxBytes - 1);
  EXPECT_TRUE(core::utf8_valid(*c->compacted_summary));
  EXPECT_TRUE(c->compacted_summary->ends_with(repeat("x", 198)));
}

TEST_F(CanonicalTest, AnotherSessionsSummaryIsNotCarriedAndNoPartKeepsTheOldOne) {
  append(with_fillers({text_message(Role::User, "from b")}), b_, 0);
  // The list now holds b's 50 fillers, "from a" and 50 new fillers. The cut removes the first 51,
  // and "from a" is the one text among them that belongs to this session.
  append(with_fillers({text_message(Role::User, "from a")}), a_, 0);
  auto c = store_->load_canonical(agent_);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->compacted_summary, "User: from a");  // b's summary and b's entries left out
  EXPECT_EQ(c->compacted_summary_session_id, a_);

  // A compaction for a third session that finds no text of its own keeps
  // summary and owner, yet still cuts.
  append(with_fillers({}), types::SessionId::random(), 0);
  c = store_->load_canonical(agent_);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->compacted_summary, "User: from a");
  EXPECT_EQ(c->compacted_summary_session_id, a_);
  EXPECT_EQ(c->messages.size(), kCanonicalKeptEntries);
}

TEST_F(CanonicalTest, ContextShowsOwnAndUntaggedEntriesAndOnlyAnOwnOrUnownedSummary) {
  append({text_message(Role::User, "a1")}, a_);
  append({text_message(Role::User, "b1")}, b_);
  append({text_message(Role::User, "free")}, std::nullopt);
  // No session row was saved for b_, and the call still succeeds, so the summary can be stored
  // without one.
  ASSERT_TRUE(store_->store_compaction_state(agent_, b_, "summary of b", 12, 0));

  auto for_a = store_->canonical_context(agent_, a_);
  ASSERT_TRUE(for_a);
  EXPECT_EQ(texts(for_a->messages), (std::vector<std::string>{"a1", "free"}));
  // The summary belongs to b_, so a_ sees none rather than another session's text.
  EXPECT_EQ(for_a->summary, std::nullopt);
  auto for_b = store_->canonical_context(agent_, b_);
  ASSERT_TRUE(for_b);
  EXPECT_EQ(for_b->summary, "summary of b");
  // Without a session nothing is filtered: all messages and the summary are returned, whoever owns
  // them.
  auto all = store_->canonical_context(agent_, std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(texts(all->messages), (std::vector<std::string>{"a1", "b1", "free"}));
  EXPECT_EQ(all->summary, "summary of b");

  // Only the last 50 visible messages.
  append(numbered(60), a_, 1000);
  auto recent = store_->canonical_context(agent_, a_);
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->messages.size(), 50u);
  EXPECT_EQ(recent->messages.front().content.text_content(), "m10");

  ASSERT_TRUE(store_->delete_canonical_session(agent_));
  ASSERT_TRUE(store_->delete_canonical_session(agent_));  // a missing row is fine
  EXPECT_TRUE(store_->load_canonical(agent_)->messages.empty());
}

TEST_F(CanonicalTest, CompactionStateMovesSummaryAndCursorTogether) {
  Session s = Session::create(agent_);
  for (auto& m : numbered(5)) s.push_message(m);
  save(s);
  append({text_message(Role::User, "kept")}, a_);
  // The summary and its 42 tokens go into the canonical row, and the cursor 3 goes into the row of
  // session s. The call thus writes two tables.
  ASSERT_TRUE(store_->store_compaction_state(agent_, s.id, "the gist", 42, 3));
  auto c = store_->load_canonical(agent_);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->compacted_summary, "the gist");
  EXPECT_EQ(c->compacted_summary_session_id, s.id);
  EXPECT_EQ(c->compacted_summary_tokens, 42u);
  EXPECT_EQ(c->messages.size(), 1u);  // the history is untouched
  EXPECT_EQ(load(s).compaction_cursor, 3u);

  // A canonical row that does not decode fails the whole step: the cursor
  // stays where it was.
  run("UPDATE canonical_sessions SET messages = X'C1' WHERE radur_id = ?1", agent_.to_string());
  // The cursor 5 fits the five saved messages, so the damaged canonical row alone causes the
  // failure.
  auto failed = store_->store_compaction_state(agent_, s.id, "other", 1, 5);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), CorvexaError::Kind::Serialization);
  // The cursor must not move without its summary: messages before it would count as summarised
  // while no summary holds them.
  EXPECT_EQ(load(s).compaction_cursor, 3u);

  // An append that fails leaves the row as it was.
  auto appended = store_->append_canonical(agent_, numbered(1), std::nullopt, a_);
  ASSERT_FALSE(appended);
  // The damaged bytes are still there, so a failed append does not overwrite history it could not
  // read.
  EXPECT_EQ(rows("SELECT hex(messages) FROM canonical_sessions WHERE radur_id = ?1", agent_.to_string()),
            std::vector<std::string>{"C1"});
}

TEST_F(CanonicalTest, UnreadableTokenCountAndSummaryOwnerReadAsAbsent) {
  append({text_message(Role::User, "x")}, a_);
  // SQLite keeps text that is not a number as text even in an integer column, so a row can really
  // hold such values.
  run("UPDATE canonical_sessions SET compacted_summary_tokens = 'many', compacted_summary_session_id = 'nope' "
      "WHERE radur_id = ?1",
      agent_.to_string());
  auto c = store_->load_canonical(agent_);
  // Faults in these two side columns cost just their own values and the load succeeds, unlike a
  // damaged message list, which fails it.
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_EQ(c->compacted_summary_tokens, std::nullopt);
  EXPECT_EQ(c->compacted_summary_session_id, std::nullopt);
}

}  // namespace
}  // namespace corvexa::memory
