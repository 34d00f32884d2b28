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
  ProactiveMemoryStore store(types::ProactiveMemoryConfig config = {}) const {
    return ProactiveMemoryStore(KnowledgeStore(pool_), SemanticStore(pool_), std::move(config));
  }
  std::vector<types::MemoryFragment> all() const {
    auto found = SemanticStore(pool_).recall("", 100, types::MemoryFilter::radur(agent_), std::nullopt, false);
    EXPECT_TRUE(found);
    return found ? *found : std::vector<types::MemoryFragment>{};
  }
  std::vector<FileReceipt> recall(std::vector<std::string> mentions, std::size_t limit = 6,
                                  std::optional<std::string_view> sender = std::nullopt,
                                  std::optional<std::string_view> session = std::nullopt) const {
    auto found = store().recall_file_receipts(id_, "", mentions, limit, sender, std::nullopt, session);
    EXPECT_TRUE(found) << found.error().display();
    return found ? *found : std::vector<FileReceipt>{};
  }

  corvexa::testing::TempDir dir_;
  std::shared_ptr<ConnectionPool> pool_;
  types::RadurId agent_ = types::RadurId::random();
  std::string id_ = agent_.to_string();
};

TEST_F(FileReceiptsTest, ReadingAgainInOneScopeRewritesTheOneReceipt) {
  const auto s = store();
  ASSERT_TRUE(s.record_file_receipt(id_, receipt("src/a.rs", "h1"), "alice", "chat", "s1", nullptr));
  ASSERT_TRUE(s.record_file_receipt(id_, receipt("src/a.rs", "h2", std::string(1500, 'x')), "alice", "chat", "s1", nullptr));
  auto stored = all();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].metadata.at("receipt_hash"), "h2");
  EXPECT_EQ(stored[0].metadata.at("receipt_summary").get<std::string>().size(), kReceiptTextMaxChars);
  EXPECT_LE(stored[0].content.size(), kReceiptTextMaxChars);
  EXPECT_EQ(stored[0].metadata.at("receipt_scope_key"), "peer=alice\x1F" "chat=chat\x1F" "session=s1");
  EXPECT_EQ(stored[0].metadata.at("session_scope"), "s1");
  // Another session is another scope: a second memory.
  ASSERT_TRUE(s.record_file_receipt(id_, receipt("src/a.rs", "h3"), "alice", "chat", "s2", nullptr));
  EXPECT_EQ(all().size(), 2u);
}

TEST_F(FileReceiptsTest, SwitchedOffGuardedOrMalformedRecordsWriteNothing) {
  types::ProactiveMemoryConfig off;
  off.file_receipts = false;
  EXPECT_TRUE(store(off).record_file_receipt(id_, receipt("a.md", "h"), std::nullopt, std::nullopt, std::nullopt, nullptr));
  types::UserMemoryAccess read_only;
  read_only.readable_namespaces = {"*"};
  const MemoryNamespaceGuard guard(read_only);
  auto denied = store().record_file_receipt(id_, receipt("a.md", "h"), std::nullopt, std::nullopt, std::nullopt, &guard);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind(), types::CorvexaError::Kind::AuthDenied);
  EXPECT_TRUE(all().empty());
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
  EXPECT_EQ(found[1].content_hash, "new");  // one receipt per path, the newest
  EXPECT_TRUE(found[1].mentioned);
  EXPECT_EQ(found[1].mtime_secs, 1700000000);
  EXPECT_TRUE(found[1].memory_id.has_value());
  EXPECT_EQ(recall({"./src/lib.rs"}, 1).size(), 1u);
  // A session filter keeps that session's receipts and unscoped ones.
  auto in_s1 = recall({"lib.rs"}, 6, std::nullopt, "s1");
  ASSERT_EQ(in_s1.size(), 2u);
  EXPECT_EQ(in_s1[1].content_hash, "old");
  // Receipts belong to their sender.
  EXPECT_TRUE(recall({"notes.md"}).empty());
  EXPECT_EQ(recall({"notes.md"}, 6, "bob").size(), 1u);
  EXPECT_TRUE(recall({"rs"}).empty());
}

TEST(FileReceiptRules, PathMatchingAndScope) {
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
  fragment.metadata["receipt_scope_key"] = "peer=alice\x1F" "chat=\x1F" "session=";
  EXPECT_TRUE(receipt_scope_allows(fragment, "alice", std::nullopt, std::nullopt));
  EXPECT_FALSE(receipt_scope_allows(fragment, std::nullopt, std::nullopt, std::nullopt));
  fragment.metadata["receipt_scope_key"] = "alice";
  EXPECT_FALSE(receipt_scope_allows(fragment, "alice", std::nullopt, std::nullopt));
  EXPECT_FALSE(receipt_scope_allows(types::MemoryFragment{}, std::nullopt, std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace corvexa::memory
