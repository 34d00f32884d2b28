// The proactive memory turn hooks over a real database: the keywords a
// similar memory is looked up by, when an update is a conflict, an update
// that keeps the replaced text in the version history, the scope filters of
// the recall, and which memories the cap evicts first.

#include "memory/knowledge/proactive_turn_hooks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "memory/db/database.h"
#include "support/temp_dir.h"

namespace corvexa::memory {
namespace {

using types::MemoryItem;
using types::MemoryLevel;

// Tokens are lower-cased, repeats collapse to one, and longer words come first: "garden" (6),
// "great" (5), "hose" (4). The third case ends after four words, although "acme" is as long as the
// "hose" kept in the first. Text made only of short or common words gives an empty list, not an
// error.
TEST(LookupKeywords, LongestFirstWithoutStopWordsAndShortTokens) {
  struct Case {
    std::string content;
    std::vector<std::string> keywords;
  };
  const std::vector<Case> cases{
      {"The garden hose is great", {"garden", "great", "hose"}},
      {"tea TEA tea", {"tea"}},
      {"User works at Acme, building payments systems", {"building", "payments", "systems", "works"}},
      {"I am at it", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lookup_keywords(c.content), c.keywords) << c.content;
  }
}

TEST(MemoryConflict, OnlyAChangeOfAFactThatSharesLittleIsAConflict) {
  struct Case {
    std::string old_text, new_text;
    bool conflict;
  };
  // A conflict needs an old text, a marker of change in the new one and little likeness between
  // the two. "Moved to Berlin last year" against "Lives in Paris" has all three; each other row
  // lacks one of them.
  const std::vector<Case> cases{
      {"I like tea", "I no longer like tea", false},  // similar enough
      {"Lives in Paris", "Moved to Berlin last year", true},
      {"Lives in Paris", "Enjoys Berlin", false},  // no marker
      {"", "Moved to Berlin", false},
  };
  for (const auto& c : cases) {
    const auto found = detect_memory_conflict(c.old_text, c.new_text, "id-1");
    EXPECT_EQ(found.has_value(), c.conflict) << c.old_text << " -> " << c.new_text;
    if (found) {
      // The extra parentheses keep the commas of the braced value from being read as further macro
      // arguments.
      EXPECT_EQ(*found, (types::MemoryConflict{c.old_text, c.new_text, "id-1"}));
    }
  }
}

// Gives each test its own database and a random owner. Rows are planted straight through the
// semantic store, so that only the call under test goes through the hooks' own decisions.
class ProactiveTurnHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = open_database(dir_ / "corvexa.db", 2);
    // A fatal failure here makes the framework skip the test body, so no test runs with a null
    // pool.
    ASSERT_TRUE(pool) << pool.error().display();
    pool_ = *pool;
    hooks_ = make_hooks(config_);
  }

  // Takes the settings as a parameter so that a test can put further hooks with another cap on the
  // same rows.
  std::unique_ptr<ProactiveTurnHooks> make_hooks(const types::ProactiveMemoryConfig& config) {
    return std::make_unique<ProactiveTurnHooks>(pool_, KnowledgeStore(pool_), SemanticStore(pool_), config,
                                                std::make_shared<const types::DefaultMemoryExtractor>());
  }

  types::MemoryId remember(std::string content, std::string scope, types::MemoryMetadata metadata = {},
                           types::MemorySource source = types::MemorySource::Conversation) {
    // No vector is given, so these rows can be found by their text only.
    auto id = SemanticStore(pool_).remember(radur_, content, source, scope, metadata, std::nullopt, std::nullopt);
    EXPECT_TRUE(id) << id.error().display();
    return id ? *id : types::MemoryId{};
  }

  std::vector<std::string> live_contents() {
    std::vector<std::string> out;
    // The empty query lists all live rows up to the limit of 100, and the last argument keeps the
    // read from counting as an access. Sorting afterwards makes the comparisons independent of
    // recall order.
    auto rows = SemanticStore(pool_).recall("", 100, types::MemoryFilter::radur(radur_), std::nullopt, false);
    EXPECT_TRUE(rows);
    if (rows) {
      for (const auto& row : *rows) out.push_back(row.content);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Members are destroyed in reverse order, so the hooks and the pool go before the directory that
  // holds the database file.
  testing::TempDir dir_;
  std::shared_ptr<ConnectionPool> pool_;
  types::ProactiveMemoryConfig config_;
  std::unique_ptr<ProactiveTurnHooks> hooks_;
  types::RadurId radur_ = types::RadurId::random();
};

// A fuller version of a stored fact rewrites it and keeps the old text; the
// same fact again adds nothing.
TEST_F(ProactiveTurnHooksTest, AFullerFactUpdatesTheStoredOneAndKeepsItsHistory) {
  // Starts with one history entry already in place, so that the later count of two shows the
  // update appends to the list and does not start it anew.
  const auto first = remember("User works at Acme", "user_memory",
                              {{"version_history", Json::array({Json{{"content", "x"}, {"replaced_at", "t"}}})}});
  MemoryItem fuller = MemoryItem::create("user works at acme on payments", MemoryLevel::User);
  fuller.category = "personal_detail";
  auto updated = hooks_->add_with_decision(fuller, radur_, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(updated) << updated.error().display();
  EXPECT_TRUE(updated->stored);
  EXPECT_EQ(updated->action, types::MemoryAction::update(first.to_string()));
  // The row is read back under the first id: an update rewrites the stored memory in place. The
  // outer result tells whether the read worked, the inner one whether there is a live row.
  auto row = SemanticStore(pool_).get_by_id(first);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->content, "user works at acme on payments");
  EXPECT_EQ((*row)->metadata["previous_content"], "User works at Acme");
  EXPECT_EQ((*row)->metadata["updated_from"], first.to_string());
  EXPECT_EQ((*row)->metadata["category"], "personal_detail");
  const Json& history = (*row)->metadata["version_history"];
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1]["content"], "User works at Acme");

  auto again = hooks_->add_with_decision(fuller, radur_, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->stored);
  EXPECT_EQ(live_contents(), std::vector<std::string>{"user works at acme on payments"});
}

// The chat scope binds only the "radur_memory" rows here: "tea for the person" carries c2 and
// still shows up in chat one. The session scope does bind a "user_memory" row, so s1 loses "tea in
// session two". The row with a receipt kind stays out in every case, even with no scope at all.
TEST_F(ProactiveTurnHooksTest, RecallKeepsToTheTurnsScopesAndSkipsReceipts) {
  remember("tea in chat one", "radur_memory", {{"chat_scope", "c1"}});
  remember("tea in chat two", "radur_memory", {{"chat_scope", "c2"}});
  remember("tea for the person", "user_memory", {{"chat_scope", "c2"}});
  remember("tea in session two", "user_memory", {{"session_scope", "s2"}});
  remember("tea receipt", "radur_memory", {{"receipt_kind", "file_receipt"}});
  struct Case {
    std::string label;
    std::optional<std::string> chat, session;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases{
      {"no scope", std::nullopt, std::nullopt,
       {"tea for the person", "tea in chat one", "tea in chat two", "tea in session two"}},
      {"a blank chat is no scope", " ", std::nullopt,
       {"tea for the person", "tea in chat one", "tea in chat two", "tea in session two"}},
      {"chat one", "c1", std::nullopt, {"tea for the person", "tea in chat one", "tea in session two"}},
      {"session one, surrounded by blanks", std::nullopt, "  s1 ",
       {"tea for the person", "tea in chat one", "tea in chat two"}},
  };
  const std::string owner = radur_.to_string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto items = hooks_->auto_retrieve(owner, "tea", std::nullopt, c.chat, c.session);
    ASSERT_TRUE(items) << items.error().display();
    std::vector<std::string> kept;
    for (const auto& item : *items) kept.push_back(item.content);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, c.kept);
  }
  // An owner that does not parse is an error, not an empty answer, so a caller can tell a bad id
  // from a person without memories.
  auto bad = hooks_->auto_retrieve("not-an-id", "tea", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().display().find("Failed to parse user_id: "), std::string::npos);
}

// Raw dialogue goes before extracted facts, lowest confidence first.
TEST_F(ProactiveTurnHooksTest, TheCapEvictsRawDialogueFirst) {
  remember("dialogue high", "episodic", {{"confidence", 0.9}});
  remember("dialogue high too", "episodic", {{"confidence", 0.9}});
  remember("fact low", "user_memory", {{"confidence", 0.1}, {"category", "preference"}});
  // An episodic row with a category ranks with the facts, not with the raw dialogue. That is why
  // it outlives two rows of confidence 0.9 while its own is 0.2.
  remember("labelled dialogue", "episodic", {{"confidence", 0.2}, {"category", "preference"}});
  struct Case {
    std::uint64_t cap;
    std::vector<std::string> left;
  };
  // The cases share the rows and eviction is not undone, so the caps must run in this order. Zero
  // means no cap, and four rows under a cap of four are not over it. Cap 2 removes both plain
  // dialogue rows; cap 1 then removes the fact at 0.1 before the labelled row at 0.2.
  const std::vector<Case> cases{
      {0, {"dialogue high", "dialogue high too", "fact low", "labelled dialogue"}},
      {4, {"dialogue high", "dialogue high too", "fact low", "labelled dialogue"}},
      {2, {"fact low", "labelled dialogue"}},
      {1, {"labelled dialogue"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cap);
    types::ProactiveMemoryConfig config;
    config.max_memories_per_radur = c.cap;
    ASSERT_TRUE(make_hooks(config)->evict_if_over_cap(radur_));
    EXPECT_EQ(live_contents(), c.left);
  }
}

}  // namespace
}  // namespace corvexa::memory
