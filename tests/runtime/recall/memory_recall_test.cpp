// Memory recall before a turn: the gates on the proactive store, the sources
// and their order, the filters and caps, the receipts under their time
// limit, and the conversion of proactive items. Also the two ends of file
// receipts: mentions in a message and the prompt section.

#include "runtime/recall/memory_recall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "core/fs.h"
#include "memory/db/database.h"
#include "runtime/context/file_receipts.h"
#include "support/fake_context_engine.h"
#include "support/fake_proactive_store.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::context;
using namespace corvexa::runtime::handle;
using namespace corvexa::runtime::recall;
namespace {

using namespace std::chrono_literals;
using types::FileReceipt;
using types::MemoryFragment;
using types::MemoryItem;
using testing::FakeProactiveStore;

// A kernel whose sender may read no proactive memory.
class DenyingKernel : public MemoryAccess {
 public:
  // The sender is ignored and the same narrow guard is handed out for everyone. It lists just
  // "notes", so the proactive store's namespace is refused.
  std::optional<memory::MemoryNamespaceGuard> memory_acl_for_sender(const std::optional<std::string>&,
                                                                    const std::optional<std::string>&) override {
    return memory::MemoryNamespaceGuard(types::UserMemoryAccess{{"notes"}, {}, false, false, false});
  }
};

// Gives a fresh id on each call, so two fragments with equal text still count as different rows.
// The default scope is "semantic"; the cap test passes "episodic" to get raw exchanges.
MemoryFragment fragment(std::string content, std::string scope = "semantic") {
  MemoryFragment f;
  f.id = types::MemoryId::random();
  f.content = std::move(content);
  f.scope = std::move(scope);
  return f;
}

MemoryItem item(std::string content) { return MemoryItem::create(std::move(content), types::MemoryLevel::User); }

// Joins a real database, which holds the agent's own memories, with a fake proactive store that
// counts its calls. The counters let a test prove that a source wasn't asked at all, which an
// empty result alone couldn't show.
class RecallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = memory::open_database(dir_ / "corvexa.db", 2);
    ASSERT_TRUE(pool) << pool.error().display();
    memory_ = std::make_unique<memory::MemorySubstrate>(*pool);
    session_ = memory::Session::create(types::RadurId::random());
    store_ = std::make_shared<FakeProactiveStore>();
    manifest_.name = "helper";
  }

  // Both gates are worked out at the moment of the call. A test must therefore change the
  // manifest, the store settings or the message before it calls this; later changes don't alter
  // which store was chosen.
  RecallInputs inputs() {
    RecallInputs in;
    in.memory = memory_.get();
    in.session = &session_;
    in.user_message = message_;
    in.radur_name = "helper";
    in.retrieve_store = gated_proactive_memory_for_retrieve(manifest_, store_);
    in.receipts_store = gated_proactive_memory_for_receipts(manifest_, store_);
    return in;
  }

  // The text has to contain the fixture's message, "tea", for the recall to find it.
  void remember(std::string_view content) {
    ASSERT_TRUE(memory_->remember(session_.radur_id, content, types::MemorySource::Conversation, "semantic", {},
                                  std::nullopt));
  }

  testing::TempDir dir_;
  std::unique_ptr<memory::MemorySubstrate> memory_;
  memory::Session session_;
  std::shared_ptr<FakeProactiveStore> store_;
  types::RadurManifest manifest_;
  std::string message_ = "tea";
  testing::FakeContextEngine engine_;
};

// A proactive item is dropped when its text is already among the agent's own memories. Repeats
// within the proactive list itself are kept, which is why "Lives in Oslo" appears twice.
TEST_F(RecallTest, SemanticAndProactiveMemoriesAreJoinedWithoutRepeats) {
  remember("Likes green tea");
  store_->items = {item("Likes green tea"), item("Lives in Oslo"), item("Lives in Oslo")};
  const RecalledMemories got = setup_recalled_memories(inputs());
  ASSERT_EQ(got.memory_texts,
            (std::vector<std::string>{"Likes green tea", "Lives in Oslo", "Lives in Oslo"}));
  // The two lists run in parallel, so an index into one is valid for the other.
  EXPECT_EQ(got.memories.size(), got.memory_texts.size());
  // An item of the User level without a scope of its own gets its scope from the level.
  EXPECT_EQ(got.memories[1].scope, "user_memory");
  EXPECT_EQ(got.memories[1].confidence, 1.0f);
}

// The right is checked before any source is touched. An engine and a stocked database are both at
// hand, so the empty result comes from the missing right and the zero counters confirm it.
TEST_F(RecallTest, NoOwnMemoryReadMeansNothingIsAsked) {
  remember("Likes green tea");
  auto in = inputs();
  in.context_engine = &engine_;
  in.may_read_own_memory = false;
  const RecalledMemories got = setup_recalled_memories(in);
  EXPECT_TRUE(got.memories.empty());
  EXPECT_FALSE(got.receipts_section);
  EXPECT_EQ(engine_.ingests, 0);
  EXPECT_EQ(store_->retrievals.load(), 0);
  EXPECT_EQ(store_->receipt_recalls.load(), 0);
}

// In this mode the agent's own matching row is left out even when there is no engine to replace
// it, and the proactive store isn't asked either.
TEST_F(RecallTest, StablePrefixModeRecallsOnlyFromTheEngine) {
  remember("Likes green tea");
  engine_.ingest_answer = IngestResult{{fragment("from engine")}};
  auto in = inputs();
  in.stable_prefix_mode = true;
  in.context_engine = &engine_;
  EXPECT_EQ(setup_recalled_memories(in).memory_texts, (std::vector<std::string>{"from engine"}));
  in.context_engine = nullptr;
  EXPECT_TRUE(setup_recalled_memories(in).memories.empty());
  EXPECT_EQ(store_->retrievals.load(), 0);
  EXPECT_EQ(store_->receipt_recalls.load(), 0);
}

TEST_F(RecallTest, EngineResultsComeFirstAndFailuresAreOnlyLogged) {
  remember("Likes green tea");
  // Fetches the stored row itself, so the engine returns the same memory with the same id as the
  // agent's own recall will. It must then appear once, in the engine's place.
  const MemoryFragment engine_copy = [&] {
    auto stored = memory_->recall("tea", 10, std::nullopt);
    EXPECT_TRUE(stored && stored->size() == 1);
    return stored->front();
  }();
  engine_.ingest_answer = IngestResult{{fragment("engine fact"), engine_copy}};
  auto in = inputs();
  in.context_engine = &engine_;
  EXPECT_EQ(setup_recalled_memories(in).memory_texts, (std::vector<std::string>{"engine fact", "Likes green tea"}));

  testing::LogCapture log(core::log::Level::Warn);
  // From here the engine fails. The turn goes on with the agent's own memories, and the warning
  // carries the word for the kind of turn, which is why streaming is switched on.
  engine_.ingest_error = "engine down";
  in.streaming = true;
  EXPECT_EQ(setup_recalled_memories(in).memory_texts, (std::vector<std::string>{"Likes green tea"}));
  EXPECT_EQ(log.count("Context engine ingest failed (streaming); continuing without recalled memories"), 1u);
}

// A fork still recalls from the database but leaves the proactive store alone for both items and
// receipts.
TEST_F(RecallTest, ForkedTurnSkipsProactiveRetrievalAndReceipts) {
  remember("Likes green tea");
  store_->items = {item("Lives in Oslo")};
  auto in = inputs();
  in.is_fork = true;
  EXPECT_EQ(setup_recalled_memories(in).memory_texts, (std::vector<std::string>{"Likes green tea"}));
  EXPECT_EQ(store_->retrievals.load(), 0);
  EXPECT_EQ(store_->receipt_recalls.load(), 0);
}

// The engine returns everything, so the order is known: the other chat's fact, the personal one,
// the receipt, 30 raw exchanges and 30 facts. The receipt goes because of its metadata, and the
// first fact because it belongs to chat-2. The personal one has the same chat but stays, since the
// user_memory scope isn't tied to a chat.
TEST_F(RecallTest, FiltersAndCapsKeepRecallOrder) {
  std::vector<MemoryFragment> recalled;
  for (int i = 0; i < 30; ++i) recalled.push_back(fragment("raw" + std::to_string(i), "episodic"));
  for (int i = 0; i < 30; ++i) recalled.push_back(fragment("fact" + std::to_string(i)));
  MemoryFragment receipt = fragment("a receipt");
  receipt.metadata["receipt_kind"] = "file_receipt";
  recalled.insert(recalled.begin(), receipt);
  MemoryFragment elsewhere = fragment("other chat");
  elsewhere.metadata["chat_scope"] = "chat-2";
  MemoryFragment personal = fragment("follows the person", "user_memory");
  personal.metadata["chat_scope"] = "chat-2";
  recalled.insert(recalled.begin(), {elsewhere, personal});
  engine_.ingest_answer = IngestResult{recalled};
  auto in = inputs();
  in.context_engine = &engine_;
  in.chat_scope = "chat-1";
  const RecalledMemories got = setup_recalled_memories(in);
  // One personal memory, 5 raw exchanges at most, then facts up to 30 in total. The raw limit is
  // applied before the total, otherwise the exchanges would fill the list and leave no room for
  // facts.
  ASSERT_EQ(got.memory_texts.size(), 1u + 5u + 24u);
  EXPECT_EQ(got.memory_texts[0], "follows the person");
  EXPECT_EQ(got.memory_texts[1], "raw0");
  EXPECT_EQ(got.memory_texts[5], "raw4");
  EXPECT_EQ(got.memory_texts[6], "fact0");
  // A blank chat scope turns the chat test off.
  in.chat_scope = "  ";
  EXPECT_EQ(setup_recalled_memories(in).memory_texts[0], "other chat");
}

// The steps share one manifest and one set of store settings and must run in this order.
TEST_F(RecallTest, GatesFollowOverridesAndSettings) {
  store_->settings.auto_retrieve = false;
  EXPECT_EQ(gated_proactive_memory_for_retrieve(manifest_, store_), store_);  // the store decides inside
  // Unlike automatic retrieval, this setting closes the gate even without overrides.
  store_->settings.file_receipts = false;
  EXPECT_EQ(gated_proactive_memory_for_receipts(manifest_, store_), nullptr);
  manifest_.proactive_memory.file_receipts = true;  // allowed by the override, still off in the settings
  EXPECT_EQ(gated_proactive_memory_for_receipts(manifest_, store_), store_);
  // The receipts override has nothing to do with retrieval, but once any override is set the gate
  // reads auto_retrieve from the settings, and that is off.
  EXPECT_EQ(gated_proactive_memory_for_retrieve(manifest_, store_), nullptr);
  auto in = inputs();
  setup_recalled_memories(in);
  // The gate let the store through, yet the recall step checks the setting again and doesn't ask
  // for receipts.
  EXPECT_EQ(store_->receipt_recalls.load(), 0);
  // Overrides and settings are both reset, so enabled = false is the one thing left that can close
  // the two gates.
  manifest_.proactive_memory = {};
  manifest_.proactive_memory.enabled = false;
  store_->settings = {};
  EXPECT_EQ(gated_proactive_memory_for_retrieve(manifest_, store_), nullptr);
  EXPECT_EQ(gated_proactive_memory_for_receipts(manifest_, store_), nullptr);
  EXPECT_EQ(gated_proactive_memory_for_retrieve(manifest_, nullptr), nullptr);

  // With no override and default settings, recall is tied to the current session. An override of
  // false lifts that, and without a store there is no scope even when the override asks for one.
  EXPECT_EQ(session_recall_scope(std::nullopt, session_, store_), session_.id.to_string());
  EXPECT_EQ(session_recall_scope(false, session_, store_), std::nullopt);
  EXPECT_EQ(session_recall_scope(true, session_, nullptr), std::nullopt);
}

// The store has both an item and a receipt to give, so the empty result can come only from the
// guard. The counters show that the guard is consulted before the store is.
TEST_F(RecallTest, RefusedNamespaceSkipsTheProactiveStore) {
  store_->items = {item("Lives in Oslo")};
  store_->receipts = {FileReceipt{"notes.md", "abc", "notes", std::nullopt, 0, std::nullopt, false, false}};
  DenyingKernel kernel;
  auto in = inputs();
  in.kernel = &kernel;
  const RecalledMemories got = setup_recalled_memories(in);
  EXPECT_TRUE(got.memories.empty());
  EXPECT_FALSE(got.receipts_section);
  EXPECT_EQ(store_->retrievals.load(), 0);
  EXPECT_EQ(store_->receipt_recalls.load(), 0);
}

// Staleness is worked out from the disk at recall time, not taken from the stored flag, which is
// false for both receipts. kept.md carries the file's real modification time and counts as fresh,
// while gone.md doesn't exist and is marked as possibly stale.
TEST_F(RecallTest, ReceiptsAreMarkedStaleAndFormatted) {
  const auto existing = dir_ / "kept.md";
  ASSERT_TRUE(core::atomic_write(existing, "x"));
  struct stat st {};
  ASSERT_EQ(::stat(existing.c_str(), &st), 0);
  // Must be set before inputs() is called below, because the paths to ask for are taken from the
  // message.
  message_ = "compare `" + existing.string() + "` with " + (dir_ / "gone.md").string();
  store_->receipts = {
      FileReceipt{existing.string(), "0123456789abcdef", "kept", std::nullopt, st.st_mtime, std::nullopt, true, false},
      FileReceipt{(dir_ / "gone.md").string(), "fedcba9876543210", "gone", std::nullopt, 5, std::nullopt, true, false},
  };
  const RecalledMemories got = setup_recalled_memories(inputs());
  ASSERT_TRUE(got.receipts_section);
  EXPECT_EQ(store_->mentions, (std::vector<std::string>{existing.string(), (dir_ / "gone.md").string()}));
  // The hash is shortened to its first 12 digits for the prompt.
  EXPECT_NE(got.receipts_section->find("content sha256 0123456789ab; fresh): kept"), std::string::npos);
  EXPECT_NE(got.receipts_section->find("may be stale — verify before relying): gone"), std::string::npos);
}

// The store has a receipt ready, so a missing section means that the wait was given up and not
// that there was nothing to find.
TEST_F(RecallTest, SlowReceiptRecallIsAbandonedAtItsLimit) {
  testing::LogCapture log(core::log::Level::Warn);
  store_->settings.file_receipts_recall_timeout_ms = 0;  // the floor of 50 ms applies
  store_->delay = 2s;
  store_->receipts = {FileReceipt{"a.md", "abc", "s", std::nullopt, 0, std::nullopt, false, false}};
  const auto started = std::chrono::steady_clock::now();
  const RecalledMemories got = setup_recalled_memories(inputs());
  // Below the store's delay of 2 s, so waiting for the store would fail here, and far above the 50
  // ms limit, so a slow machine doesn't.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_FALSE(got.receipts_section);
  EXPECT_EQ(log.count("File receipt recall timed out"), 1u);
}

// An id that can't be parsed doesn't lose the memory: a new one is generated and a warning is
// logged. An empty scope is filled from the level, an explicit scope wins, and a missing source
// counts as Conversation.
TEST(ProactiveItems, ConvertWithFallbackIdAndSource) {
  testing::LogCapture log(core::log::Level::Warn);
  MemoryItem i = item("fact");
  i.id = "not-a-uuid";
  i.level = types::MemoryLevel::Radur;
  i.source = types::MemorySource::UserProvided;
  i.similarity = 0.5f;
  const auto agent = types::RadurId::random();
  const MemoryFragment f = proactive_item_to_fragment(i, agent);
  EXPECT_EQ(f.radur_id, agent);
  EXPECT_EQ(f.scope, "radur_memory");
  EXPECT_EQ(f.source, types::MemorySource::UserProvided);
  EXPECT_EQ(f.similarity, 0.5f);
  // Counted before the conversions below, which use the same bad id again.
  EXPECT_EQ(log.count("Invalid proactive memory id; using generated UUID"), 1u);
  i.source = std::nullopt;
  i.scope = "custom";
  EXPECT_EQ(proactive_item_to_fragment(i, agent).source, types::MemorySource::Conversation);
  EXPECT_EQ(proactive_item_to_fragment(i, agent).scope, "custom");
}

TEST(FileMentions, BacktickSpansFirstThenWords) {
  EXPECT_EQ(extract_file_mentions("see src/main.rs and `Cargo.toml`"),
            (std::vector<std::string>{"Cargo.toml", "src/main.rs"}));
  // Quotes, brackets and commas around a word are stripped, as is a leading "./", and a slash or a
  // file extension makes it a path. URLs, patterns, assignments and options are refused. The
  // quoted path breaks at its space, because quotes don't hold words together as backticks do.
  EXPECT_EQ(extract_file_mentions("open (\"docs/a b\"), ./README.MD, x.go, http://a/b.md, *.rs, k=v.md, -x.md, "
                                  "word, a.rs"),
            (std::vector<std::string>{"docs/a", "README.MD", "x.go", "a.rs"}));
  std::string many;
  for (int i = 0; i < 12; ++i) many += "f" + std::to_string(i) + ".txt ";
  const auto first = extract_file_mentions(many);
  // Twelve names go in and the first eight are kept, so the last one is f7.txt.
  ASSERT_EQ(first.size(), 8u);
  EXPECT_EQ(first.back(), "f7.txt");
  EXPECT_TRUE(extract_file_mentions("/" + std::string(200, 'a')).empty());
}

// z.md comes first in spite of its name because its first flag is set. The stale b.md stands
// before the fresh one, so staleness doesn't push a receipt down; it changes only the wording.
TEST(FileMentions, SectionOrdersAndCaps) {
  std::vector<FileReceipt> receipts = {
      {"b.md", "2222", "s", std::nullopt, 0, std::nullopt, false, false},
      {"b.md", "1111", "s", std::nullopt, 0, std::nullopt, false, true},
      {"z.md", "3333", "s", std::nullopt, 0, std::nullopt, true, false},
  };
  EXPECT_EQ(format_section(receipts),
            "- z.md (read unknown; content sha256 3333; fresh): s\n"
            "- b.md (read unknown; content sha256 1111; may be stale — verify before relying): s\n"
            "- b.md (read unknown; content sha256 2222; fresh): s\n");
  // Lines of 200 bytes: six fit in 1200 bytes, the seventh becomes the ellipsis.
  const std::string line_prefix = "- p (read unknown; content sha256 h; fresh): ";
  // The summary fills what the prefix leaves of 200 bytes, minus one for the newline.
  std::vector<FileReceipt> long_ones(7, FileReceipt{"p", "h", std::string(200 - line_prefix.size() - 1, 's'),
                                                    std::nullopt, 0, std::nullopt, false, false});
  const std::string section = format_section(long_ones);
  // The ellipsis line is added on top of the limit: 1200 + 3 + 1 = 1204 bytes in UTF-8.
  EXPECT_EQ(section.size(), 1200u + std::string("…\n").size());
  EXPECT_TRUE(section.ends_with("…\n"));
}

}  // namespace
}  // namespace corvexa::runtime
