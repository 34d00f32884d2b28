// Memory after a turn: envelope cleaning, the character budget, the
// episodic row as stored (with and without an embedding), the skip rules and
// the memorize gate.

#include "runtime/recall/memory_after_turn.h"

#include <gtest/gtest.h>

#include "support/fake_proactive_store.h"

#include "memory/db/database.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::recall;
using namespace corvexa::runtime::turn;
namespace {

// A line that is just one bracketed envelope, with or without spaces around it, is removed
// together with its line break. A line with text after the bracket stays whole, because it may be
// the user's own words. When nothing is left the result is empty, not a blank string, so a caller
// can tell that there is nothing to store. Windows line ends are handled as well.
TEST(MemoryAfterTurn, Sanitize) {
  EXPECT_FALSE(sanitize_for_memory("[Group message from Bob in Team]"));
  EXPECT_FALSE(sanitize_for_memory(" \n\t "));
  EXPECT_EQ(sanitize_for_memory("  hi there  "), "hi there");
  EXPECT_EQ(sanitize_for_memory("line one\n  [Forwarded]  \nline two"), "line one\nline two");
  EXPECT_EQ(sanitize_for_memory("[Forwarded] from Ann\nrest"), "[Forwarded] from Ann\nrest");
  EXPECT_EQ(sanitize_for_memory("  [Replying to: x]\r\nbody\r\n[User]"), "body");
}

TEST(MemoryAfterTurn, TruncateAndBudget) {
  EXPECT_EQ(truncate_to_chars("abc", 3), "abc");
  // A limit of 0 leaves the marker alone, so a cut text can still be told from an empty one.
  EXPECT_EQ(truncate_to_chars("abc", 0), std::string(kTruncationMarker));
  // "é" is two bytes, so a limit counted in bytes would keep one letter here instead of two.
  EXPECT_EQ(truncate_to_chars("ééé", 2), "éé" + std::string(kTruncationMarker));
  const std::string m(kTruncationMarker);
  struct Case {
    std::size_t user, reply, budget;
    std::string want_user, want_reply;
  };
  // Half of the budget goes to each side, and what a short side doesn't use passes to the other:
  // with a budget of 10, a user text of 4 leaves 6 for the reply, and a reply of 3 leaves 7 for
  // the user. The odd character of 11 goes to the user, 6 against 5. The marker comes on top of
  // the budget, and a budget of 0 means no limit.
  const std::vector<Case> cases = {
      {4, 20, 10, std::string(4, 'u'), std::string(6, 'r') + m},
      {20, 20, 10, std::string(5, 'u') + m, std::string(5, 'r') + m},
      {20, 20, 11, std::string(6, 'u') + m, std::string(5, 'r') + m},
      {20, 3, 10, std::string(7, 'u') + m, std::string(3, 'r')},
      {50, 50, 0, std::string(50, 'u'), std::string(50, 'r')},
  };
  for (const auto& c : cases) {
    const auto [user, reply] = budget_interaction_halves(std::string(c.user, 'u'), std::string(c.reply, 'r'), c.budget);
    EXPECT_EQ(user, c.want_user) << c.user << "/" << c.reply << "/" << c.budget;
    EXPECT_EQ(reply, c.want_reply) << c.user << "/" << c.reply << "/" << c.budget;
  }
}

// Answers with a fixed vector or an error, as told at construction, and counts the calls so a test
// can see that a failure isn't retried.
class ScriptedEmbedder : public types::EmbeddingDriver {
 public:
  explicit ScriptedEmbedder(bool works) : works_(works) {}
  std::expected<std::vector<float>, types::CorvexaError> embed_one(std::string_view) override {
    ++calls;
    if (!works_) return std::unexpected(types::CorvexaError::memory_msg("embedding model offline"));
    return std::vector<float>{0.5F, 0.25F};
  }
  int calls = 0;

 private:
  bool works_;
};

// Runs the writer against a real database in a temporary directory, so the tests read back what
// was actually stored.
class EpisodicWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = memory::open_database(dir_ / "corvexa.db", 2);
    ASSERT_TRUE(pool) << pool.error().display();
    memory::SubstrateSettings settings;
    // Small enough for a short question to be cut, so the expected row can be written out in full.
    settings.max_episodic_chars = 40;
    memory_ = std::make_unique<memory::MemorySubstrate>(*pool, settings);
    manifest_.name = "helper";
  }

  // The write points at the fixture's options and manifest, so a test changes those members to
  // steer it. Scopes, peer and embedder stay unset unless the test fills them in.
  EpisodicWrite write(std::string_view user, std::string_view reply) {
    EpisodicWrite w;
    w.options = &options_;
    w.manifest = &manifest_;
    w.user_message = user;
    w.reply = reply;
    w.memory = memory_.get();
    w.agent = agent_;
    return w;
  }

  std::vector<types::MemoryFragment> rows() {
    auto found = memory_->recall("", 10, types::MemoryFilter::radur(agent_));
    EXPECT_TRUE(found);
    return found.value_or(std::vector<types::MemoryFragment>{});
  }

  testing::TempDir dir_;
  std::unique_ptr<memory::MemorySubstrate> memory_;
  types::RadurManifest manifest_;
  LoopOptions options_;
  types::RadurId agent_ = types::RadurId::from_name("helper");
};

// The envelope line goes first, which leaves a question of 38 characters. The reply takes 6 of the
// 40, so the question keeps 34 and ends in "ple". The row labels and the marker aren't charged to
// the budget.
TEST_F(EpisodicWriteTest, StoresTheExchangeWithinItsBudget) {
  auto w = write("[Group message from Ann]\nWhat is the capital of France, please?", "Paris.");
  w.chat_scope = "  ";
  w.session_scope = "  s-1 ";
  w.peer_id = "user-9";
  write_episodic_memory(w);
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].content,
            "[Past exchange]\nThem: What is the capital of France, ple" + std::string(kTruncationMarker) +
                "\nYou: Paris.");
  EXPECT_EQ(stored[0].scope, kEpisodicScope);
  // A blank chat scope is stored exactly as given, while the session scope is trimmed.
  EXPECT_EQ(stored[0].metadata.at("chat_scope"), Json("  "));
  EXPECT_EQ(stored[0].metadata.at("session_scope"), Json("s-1"));
}

// Each flag is reset before the next write, so every refusal has a single cause. The one check at
// the end covers all four writes.
TEST_F(EpisodicWriteTest, SkipsForkIncognitoNoWriteRightAndEmptyHalves) {
  options_.is_fork = true;
  write_episodic_memory(write("hi", "hello"));
  options_.is_fork = false;
  options_.incognito = true;
  write_episodic_memory(write("hi", "hello"));
  options_.incognito = false;
  write_episodic_memory(write("hi", "   "));
  // An empty list is a set value that grants no writes, unlike the untouched manifest with which
  // the other tests do store rows.
  manifest_.capabilities.memory_write = std::vector<std::string>{};
  write_episodic_memory(write("hi", "hello"));
  EXPECT_TRUE(rows().empty());
}

TEST_F(EpisodicWriteTest, EmbeddingFailureStillStoresThePlainRow) {
  testing::LogCapture log(core::log::Level::Warn);
  ScriptedEmbedder broken(false);
  auto w = write("hi", "hello");
  w.embedder = &broken;
  write_episodic_memory(w);
  EXPECT_EQ(broken.calls, 1);
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_FALSE(rows()[0].embedding);
  EXPECT_EQ(log.count("Embedding for remember failed; falling back to plain memory"), 1u);
  // The warning also says which kind of turn it came from; a write that sets nothing counts as
  // non-streaming.
  EXPECT_EQ(log.count("non_streaming"), 1u);

  ScriptedEmbedder working(true);
  w.embedder = &working;
  // The same write is sent again with another reply, and it adds a second row instead of replacing
  // the first.
  w.reply = "hello again";
  write_episodic_memory(w);
  EXPECT_EQ(rows().size(), 2u);
}

// A store that records nothing; only its identity matters to the gate.
using NullHooks = testing::FakeProactiveStore;

// The steps build on one manifest and one config, so their order matters. A missing store always
// gives null.
TEST(MemorizeGate, OverridesThenConfiguration) {
  auto store = std::make_shared<NullHooks>();
  types::RadurManifest manifest;
  types::ProactiveMemoryConfig config;
  EXPECT_EQ(gated_proactive_memory_for_memorize(manifest, nullptr, config), nullptr);
  EXPECT_EQ(gated_proactive_memory_for_memorize(manifest, store, config), store);
  config.auto_memorize = false;
  EXPECT_EQ(gated_proactive_memory_for_memorize(manifest, store, config), store);  // no overrides: the store
  // Setting any override, even an unrelated one, makes the gate look at the configuration, where
  // auto_memorize is now off.
  manifest.proactive_memory.min_similarity = 0.5F;
  EXPECT_EQ(gated_proactive_memory_for_memorize(manifest, store, config), nullptr);
  // An explicit override beats the configured value.
  manifest.proactive_memory.auto_memorize = true;
  EXPECT_EQ(gated_proactive_memory_for_memorize(manifest, store, config), store);
  // Switching the feature off for this agent wins over auto_memorize being on.
  manifest.proactive_memory.enabled = false;
  EXPECT_EQ(gated_proactive_memory_for_memorize(manifest, store, config), nullptr);
  // The overrides are cleared first, so the refusal below comes from the write right alone:
  // "other.*" doesn't cover the agent's own memory.
  manifest.proactive_memory = {};
  manifest.capabilities.memory_write = std::vector<std::string>{"other.*"};
  EXPECT_EQ(gated_proactive_memory_for_memorize(manifest, store, config), nullptr);
}

}  // namespace
}  // namespace corvexa::runtime
