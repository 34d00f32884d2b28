/*
 * Checks how file receipts are written as memories and found again. Recording one for a path
 * already known in the same sender, chat and session scope rewrites that memory; another scope
 * adds a second. Recall takes receipts whose path matches a mention first, then fills up to the
 * limit by vector similarity when an embedder works, leaving out those the asking sender or
 * session may not see. The fixture's stores share one pool, so what one records another can
 * recall, and a raw listing of the agent's memories shows what was really stored.
 */
#include "memory/file_receipts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory/db/database.h"
#include "memory/knowledge/proactive_memory_store.h"
#include "support/temp_dir.h"

namespace corvexa::memory {
namespace {

using types::FileReceipt;

// The modification time is the same for all receipts, so where a test expects the newest, it is
// the order of recording that tells.
FileReceipt receipt(std::string path, std::string hash, std::string summary = "s") {
  FileReceipt r;
  r.path = std::move(path);
  r.content_hash = std::move(hash);
  r.summary = std::move(summary);
  r.mtime_secs = 1700000000;
  return r;
}

class FileReceiptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = open_database(dir_ / "corvexa.db", 2);
    ASSERT_TRUE(pool) << pool.error().display();
    pool_ = *pool;
  }
  // Each call builds a new store on the same pool, without an embedder, so what persists between
  // calls is in the database.
  ProactiveMemoryStore store(types::ProactiveMemoryConfig config = {}) const {
    return ProactiveMemoryStore(KnowledgeStore(pool_), SemanticStore(pool_), std::move(config));
  }
  std::vector<types::MemoryFragment> all() const {
    // The limit of 100 is far above what a test stores, so the size of the result is the number of
    // memories held for this agent.
    auto found = SemanticStore(pool_).recall("", 100, types::MemoryFilter::radur(agent_), std::nullopt, false);
    EXPECT_TRUE(found);
    return found ? *found : std::vector<types::MemoryFragment>{};
  }
  // The query text is empty, so results come from the mentioned paths.
  std::vector<FileReceipt> recall(std::vector<std::string> mentions, std::size_t limit = 6,
                                  std::optional<std::string_view> sender = std::nullopt,
                                  std::optional<std::string_view> session = std::nullopt) const {
    auto found = store().recall_file_receipts(id_, "", mentions, limit, sender, std::nullopt, session);
    EXPECT_TRUE(found) << found.error().display();
    return found ? *found : std::vector<FileReceipt>{};
  }

  corvexa::testing::TempDir dir_;
  std::shared_ptr<ConnectionPool> pool_;
  // Must stay above id_, which is initialised from it; members are initialised in declaration
  // order.
  types::RadurId agent_ = types::RadurId::random();
  std::string id_ = agent_.to_string();
};

TEST_F(FileReceiptsTest, ReadingAgainInOneScopeRewritesTheOneReceipt) {
  const auto s = store();
  ASSERT_TRUE(s.record_file_receipt(id_, receipt("src/a.rs", "h1"), "alice", "chat", "s1", nullptr));
  // Same path and scope with a new hash and an overlong summary, so one memory must show both the
  // rewrite and the cut to kReceiptTextMaxChars.
  ASSERT_TRUE(s.record_file_receipt(id_, receipt("src/a.rs", "h2", std::string(1500, 'x')), "alice", "chat", "s1", nullptr));
  auto stored = all();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].metadata.at("receipt_hash"), "h2");
  EXPECT_EQ(stored[0].metadata.at("receipt_summary").get<std::string>().size(), kReceiptTextMaxChars);
  EXPECT_LE(stored[0].content.size(), kReceiptTextMaxChars);
  // The literal is split after \x1F because a hex escape takes in all hex digits that follow, and
  // the c of "chat" is one.
  EXPECT_EQ(stored[0].metadata.at("receipt_scope_key"), "peer=alice\x1F" "chat=chat\x1F" "session=s1");
  EXPECT_EQ(stored[0].metadata.at("session_scope"), "s1");
  // Another session is another scope: a second memory.
  ASSERT_TRUE(s.record_file_receipt(id_, receipt("src/a.rs", "h3"), "alice", "chat", "s2", nullptr));
  EXPECT_EQ(all().size(), 2u);
}

TEST_F(FileReceiptsTest, SwitchedOffGuardedOrMalformedRecordsWriteNothing) {
  types::ProactiveMemoryConfig off;
  off.file_receipts = false;
  // Switched off, recording reports success and writes nothing, so callers need not check the
  // setting first.
  EXPECT_TRUE(store(off).record_file_receipt(id_, receipt("a.md", "h"), std::nullopt, std::nullopt, std::nullopt, nullptr));
  types::UserMemoryAccess read_only;
  // Grants reading everywhere but names nothing writable, so the guard refuses the write with
  // AuthDenied.
  read_only.readable_namespaces = {"*"};
  const MemoryNamespaceGuard guard(read_only);
  auto denied = store().record_file_receipt(id_, receipt("a.md", "h"), std::nullopt, std::nullopt, std::nullopt, &guard);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind(), types::CorvexaError::Kind::AuthDenied);
  EXPECT_TRUE(all().empty());
  // The agent id must parse as a UUID; otherwise recording fails, even with receipts switched on
  // and no guard.
  EXPECT_FALSE(store().record_file_receipt("not-a-uuid", receipt("a.md", "h"), std::nullopt, std::nullopt, std::nullopt,
                                           nullptr));
  EXPECT_TRUE(store(off).recall_file_receipts(id_, "", std::vector<std::string>{"a.md"}, 6, std::nullopt, std::nullopt,
                                              std::nullopt)->empty());
}

TEST_F(FileReceiptsTest, RecallFindsMentionedPathsPerSenderNewestFirst) {
  const auto s = store();
  ASSERT_TRUE(s.record_file_receipt(id_, receipt("C:\\repo\\src\\lib.rs", "win"), std::nullopt, std::nullopt, std::nullopt, nullptr));
  ASSERT_TRUE(s.record_file_receipt(id_, receipt("src/lib.rs", "old"), std::nullopt, std::nullopt, "s1", nullptr));
  ASSERT_TRUE(s.record_file_receipt(id_, receipt("src/lib.rs", "new"), std::nullopt, std::nullopt, "s2", nullptr));
  ASSERT_TRUE(s.record_file_receipt(id_, receipt("notes.md", "bob's"), "bob", std::nullopt, std::nullopt, nullptr));

  auto found = recall({"./src/lib.rs"});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path, "C:\\repo\\src\\lib.rs");
  EXPECT_EQ(found[1].path, "src/lib.rs");
  // Two receipts share this path under sessions s1 and s2. With no session filter the one recorded
  // later is returned.
  EXPECT_EQ(found[1].content_hash, "new");  // one receipt per path, the newest
  EXPECT_TRUE(found[1].mentioned);
  EXPECT_EQ(found[1].mtime_secs, 1700000000);
  EXPECT_TRUE(found[1].memory_id.has_value());
  EXPECT_EQ(recall({"./src/lib.rs"}, 1).size(), 1u);
  // A session filter keeps that session's receipts and unscoped ones.
  auto in_s1 = recall({"lib.rs"}, 6, std::nullopt, "s1");
  // The s2 receipt has to be filtered out before one per path is chosen. Otherwise "new" would win
  // and then be dropped, and the s1 receipt would be lost.
  ASSERT_EQ(in_s1.size(), 2u);
  EXPECT_EQ(in_s1[1].content_hash, "old");
  // Receipts belong to their sender.
  EXPECT_TRUE(recall({"notes.md"}).empty());
  EXPECT_EQ(recall({"notes.md"}, 6, "bob").size(), 1u);
  // A mention has to match whole path components; a file extension is not one.
  EXPECT_TRUE(recall({"rs"}).empty());
}

// A vector per topic word, so that a query's nearest receipt is known: the
// parser, the network, anything else; or no vector at all when offline.
class TopicEmbedder : public types::EmbeddingDriver {
 public:
  explicit TopicEmbedder(bool works = true) : works_(works) {}
  std::expected<std::vector<float>, types::CorvexaError> embed_one(std::string_view text) override {
    if (!works_) return std::unexpected(types::CorvexaError::memory_msg("embedding model offline"));
    // The small 0.1 parts make parser and network texts slightly alike, with a cosine of about
    // 0.2, while other texts score 0 against the parser. Ranks are thus known in advance. A text
    // with both words counts as parser.
    if (text.find("parser") != std::string_view::npos) return std::vector<float>{1.0F, 0.1F, 0.0F};
    if (text.find("network") != std::string_view::npos) return std::vector<float>{0.1F, 1.0F, 0.0F};
    return std::vector<float>{0.0F, 0.0F, 1.0F};
  }

 private:
  bool works_;
};

TEST_F(FileReceiptsTest, ReceiptsOfOtherPathsAreFoundByMeaningAfterTheMentionedOnes) {
  const ProactiveMemoryStore s{KnowledgeStore(pool_), SemanticStore(pool_), {}, std::make_shared<TopicEmbedder>()};
  ASSERT_TRUE(s.record_file_receipt(id_, receipt("src/parse.cpp", "p", "the parser"), std::nullopt, std::nullopt,
                                    std::nullopt, nullptr));
  ASSERT_TRUE(s.record_file_receipt(id_, receipt("src/net.cpp", "n", "network code"), std::nullopt, std::nullopt,
                                    std::nullopt, nullptr));
  ASSERT_TRUE(s.record_file_receipt(id_, receipt("README.md", "r", "overview"), std::nullopt, std::nullopt,
                                    std::nullopt, nullptr));
  // As close to the query as src/parse.cpp, so its absence from the result can only be due to the
  // sender.
  ASSERT_TRUE(s.record_file_receipt(id_, receipt("bob.txt", "b", "bob's parser notes"), "bob", std::nullopt,
                                    std::nullopt, nullptr));
  // README.md has a cosine of 0 with the query, so its first place must come from being mentioned.
  const std::vector<std::string> mentions = {"README.md"};
  auto found = s.recall_file_receipts(id_, "how does the parser work", mentions, 6, std::nullopt, std::nullopt,
                                      std::nullopt);
  ASSERT_TRUE(found) << found.error().display();
  std::vector<std::string> paths;
  for (const auto& r : *found) paths.push_back(r.path);
  // The mentioned file first, then the others by similarity; README.md is
  // not repeated and bob's receipt is not this sender's.
  EXPECT_EQ(paths, (std::vector<std::string>{"README.md", "src/parse.cpp", "src/net.cpp"}));
  EXPECT_TRUE((*found)[0].mentioned);
  EXPECT_FALSE((*found)[1].mentioned);
  ASSERT_TRUE((*found)[1].score && (*found)[2].score);
  // About 1.0 for the parser text against about 0.2 for the network text.
  EXPECT_GT(*(*found)[1].score, *(*found)[2].score);
  // The limit counts both kinds.
  auto two = s.recall_file_receipts(id_, "parser", mentions, 2, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);

  // Reading a file again stores the vector of its new text.
  ASSERT_TRUE(s.record_file_receipt(id_, receipt("src/net.cpp", "n2", "now the parser too"), std::nullopt,
                                    std::nullopt, std::nullopt, nullptr));
  // No mentions and a limit of 1, so the single result is decided by similarity and then by path:
  // "src/net.cpp" sorts before "src/parse.cpp". A stale vector would let src/parse.cpp win.
  auto again = s.recall_file_receipts(id_, "parser", {}, 1, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), 1u);
  // Both now match the query equally; the tie goes by path.
  EXPECT_EQ(again->front().path, "src/net.cpp");
  EXPECT_EQ(all().size(), 4u);  // rewritten in place, not added (bob's is the fourth)
}

TEST_F(FileReceiptsTest, AnEmbeddingFailureStoresWithoutAVectorAndRecallsByPathOnly) {
  // Each embedding call returns an error, when a receipt is recorded and when the query is
  // searched; both operations still succeed.
  const ProactiveMemoryStore s{KnowledgeStore(pool_), SemanticStore(pool_), {}, std::make_shared<TopicEmbedder>(false)};
  ASSERT_TRUE(s.record_file_receipt(id_, receipt("src/parse.cpp", "p", "the parser"), std::nullopt, std::nullopt,
                                    std::nullopt, nullptr));
  ASSERT_TRUE(s.record_file_receipt(id_, receipt("README.md", "r"), std::nullopt, std::nullopt, std::nullopt, nullptr));
  const std::vector<std::string> mentions = {"README.md"};
  auto found = s.recall_file_receipts(id_, "the parser", mentions, 6, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(found) << found.error().display();
  // src/parse.cpp is left out although its summary is the query text word for word: without
  // vectors there is no fallback to text search.
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().path, "README.md");
}

TEST(FileReceiptRules, PathMatchingAndScope) {
  // A mention matches when it equals the last whole components of the path, so "src/lib.rs" does
  // not match inside "mysrc/lib.rs". One that is empty after trimming, such as " ./ ", matches
  // nothing.
  const struct {
    std::string_view path, mention;
    bool matches;
  } cases[] = {
      {"src/lib.rs", "./src/lib.rs", true}, {"C:\\repo\\src\\lib.rs", "src/lib.rs", true},
      {"src/lib.rs", "lib.rs", true},       {"src/lib.rs", "rs", false},
      {"src/lib.rs", " ./ ", false},        {"mysrc/lib.rs", "src/lib.rs", false},
  };
  for (const auto& c : cases) EXPECT_EQ(receipt_path_matches(c.path, c.mention), c.matches) << c.path << " " << c.mention;

  types::MemoryFragment fragment;
  fragment.scope = "radur_memory";
  // Chat and session are present but empty, which is how a receipt recorded without them is
  // stored.
  fragment.metadata["receipt_scope_key"] = "peer=alice\x1F" "chat=\x1F" "session=";
  EXPECT_TRUE(receipt_scope_allows(fragment, "alice", std::nullopt, std::nullopt));
  // A receipt with a sender is hidden from a request without one; a missing sender is no wildcard.
  EXPECT_FALSE(receipt_scope_allows(fragment, std::nullopt, std::nullopt, std::nullopt));
  fragment.metadata["receipt_scope_key"] = "alice";
  // A key not in the three-part form is refused, even when its text equals the sender.
  EXPECT_FALSE(receipt_scope_allows(fragment, "alice", std::nullopt, std::nullopt));
  // A memory with no scope key at all is refused too, although the request names no sender, chat
  // or session.
  EXPECT_FALSE(receipt_scope_allows(types::MemoryFragment{}, std::nullopt, std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace corvexa::memory
