/*
 * Checks how a question becomes an answer with confidence, caveats and cost, and how the month's
 * spend changes or stops that path. The fixture gives each test its own database in a temporary
 * directory, a substrate over it and a random agent id. Helpers seed keys and spend by raw SQL,
 * and engines built on the same pool then read those rows. A scripted model keeps the prompts, so
 * a test can compare the result with what the model was given. The closing tests need no database
 * and pin the exact text of previews, prompts, errors and JSON.
 */
#include "memory/reasoning/reasoning_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/sqlite/connection.h"
#include "core/time.h"
#include "memory/db/database.h"
#include "memory/memory_substrate.h"
#include "memory/reasoning/fact_retrieval.h"
#include "support/temp_dir.h"

namespace corvexa::memory::reasoning {
namespace {

using namespace std::chrono_literals;

// A model that answers `answer` and remembers what it was asked.
class RecordingLlm final : public ReasoningLlm {
 public:
  explicit RecordingLlm(std::string answer) : answer_(std::move(answer)) {}
  std::expected<ReasoningCompletion, ReasoningError> synthesize_with_usage(std::string_view question,
                                                                           const std::vector<FactReference>& facts,
                                                                           ReasoningLevel level) override {
    // The interface hands over the question and the facts, not finished text, so the prompt is
    // built here with the shared builder. The limit of 40000 tokens leaves these short prompts
    // uncut.
    prompts.push_back(build_reasoning_prompt(question, facts, level, 40000));
    // Zero counts stand for unreported usage, which makes the engine estimate tokens from the
    // text. The cost test depends on this.
    return ReasoningCompletion{answer_, 0, 0};
  }
  std::vector<std::string> prompts;

 private:
  std::string answer_;
};

class ReasoningEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = open_database(dir_ / "corvexa.db", 2);
    ASSERT_TRUE(pool) << pool.error().display();
    memory_ = std::make_shared<MemorySubstrate>(*pool);
  }

  // The value is JSON text as the store keeps it, so a string must carry its own quotes, while a
  // bare 1 gives a fact ending in "= 1". A failed ASSERT in here leaves just this helper, and the
  // calling test runs on.
  void put_kv(const types::RadurId& radur, std::string_view key, std::string_view value) {
    auto c = memory_->pool()->get();
    ASSERT_TRUE(c);
    const core::sqlite::Blob bytes{{reinterpret_cast<const std::uint8_t*>(value.data()), value.size()}};
    ASSERT_TRUE((*c)->execute("INSERT INTO kv_store (radur_id, key, value, version, updated_at) VALUES (?1, ?2, ?3, 1, ?4)",
                              radur.to_string(), key, bytes, std::string("2026-01-01T00:00:00+00:00")));
  }

  // The table is ensured first because a test may seed spend before an engine has recorded
  // anything. The 'seed' preview marks the row so that previews() can leave it out.
  void put_spend(std::string_view timestamp, double cost) {
    auto c = memory_->pool()->get();
    ASSERT_TRUE(c);
    ASSERT_TRUE(ensure_table(**c));
    ASSERT_TRUE((*c)->execute("INSERT INTO reasoning_budget VALUES (?1, 'low', 0, 0, ?2, 'seed')", timestamp, cost));
  }

  // Returns what the engine itself recorded, in insertion order, with level and preview joined by
  // a bar, for example "low|[downgraded] how?".
  std::vector<std::string> previews() {
    auto c = memory_->pool()->get();
    auto stmt = (*c)->prepare("SELECT level || '|' || query_preview FROM reasoning_budget WHERE query_preview != 'seed' ORDER BY rowid");
    std::vector<std::string> out;
    while (stmt && *stmt->step()) out.push_back(*stmt->get<std::string>(0));
    return out;
  }

  // A limit of 0 switches the budget off. Once the spend reaches a positive limit, "warn" lowers a
  // High request to Low and "block" refuses it. The tracker shares the substrate's pool and so
  // sees the rows put_spend wrote.
  ReasoningEngine engine(std::shared_ptr<ReasoningLlm> llm, double limit, std::string action) {
    return ReasoningEngine(memory_).with_llm(std::move(llm)).with_budget(
        std::make_shared<const BudgetTracker>(memory_->pool(), limit), std::move(action));
  }

  // Declared before memory_ so that it is destroyed after it: members go in reverse order, and the
  // directory has to outlast the substrate that uses the database file in it.
  corvexa::testing::TempDir dir_;
  std::shared_ptr<MemorySubstrate> memory_;
  types::RadurId radur_ = types::RadurId::random();
};

TEST_F(ReasoningEngineTest, MinimalListsTheAgentsOwnKeysWithoutAModel) {
  const types::RadurId other = types::RadurId::random();
  put_kv(radur_, "colour", "\"teal\"");
  put_kv(radur_, "city", "\"Oslo\"");
  put_kv(other, "pet", "\"cat\"");
  auto result = ReasoningEngine(memory_).reason({"colour? colour city colour pet", ReasoningLevel::Minimal, radur_, std::nullopt});
  ASSERT_TRUE(result) << result.error().display();
  // "colour?" matches no key; the repeated word is one fact after
  // de-duplication; another agent's key is not read.
  EXPECT_EQ(result->answer, "Found 2 fact(s):\n- colour = \"teal\"\n- city = \"Oslo\"\n");
  // Minimal starts at 0.4 and gains 0.02 for each of the two facts, which gives 0.44.
  EXPECT_FLOAT_EQ(result->confidence, 0.4f + 0.02f * 2);
  EXPECT_EQ(result->level, ReasoningLevel::Minimal);
  EXPECT_TRUE(result->caveats.empty());

  auto nothing = ReasoningEngine(memory_).reason({"unknown words", ReasoningLevel::Minimal, radur_, std::nullopt});
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->answer, "No facts found.");
  // Without facts the confidence is 0, not the 0.4 that Minimal otherwise starts from, and the
  // caveat missing from the first result appears.
  EXPECT_EQ(nothing->confidence, 0.0f);
  EXPECT_EQ(nothing->caveats, std::vector<std::string>{"No conversation history available \xE2\x80\x94 answers are speculative."});
}

TEST_F(ReasoningEngineTest, LevelsAboveMinimalNeedAModelAndAskItEvenWithoutFacts) {
  auto refused = ReasoningEngine(memory_).reason({"anything", ReasoningLevel::Low, radur_, std::nullopt});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "LLM synthesis error: no LLM configured \xE2\x80\x94 Low+ levels require ReasoningEngine::with_llm");

  // The test keeps its own pointer to the model, so the prompts can still be read after the
  // temporary engine is gone.
  auto llm = std::make_shared<RecordingLlm>("four");
  auto answered = ReasoningEngine(memory_).with_llm(llm).reason({"anything", ReasoningLevel::Low, radur_, std::nullopt});
  ASSERT_TRUE(answered) << answered.error().display();
  EXPECT_EQ(answered->answer, "four");
  EXPECT_EQ(answered->caveats.size(), 1u);
  ASSERT_EQ(llm->prompts.size(), 1u);
  // An empty fact list is written as a "(none)" line and the model is still asked, whereas Minimal
  // answers the same situation with a fixed text.
  EXPECT_NE(llm->prompts[0].find("Facts:\n  (none)\n\nQuestion: anything\nAnswer:"), std::string::npos);
}

TEST_F(ReasoningEngineTest, UnreportedTokensAreEstimatedForTheCost) {
  // A 40-character question of one matching word, one 8-character fact and
  // a 4-character answer at Medium: input 10 + 2, output 1.
  const std::string question = "k" + std::string(39, 'x');
  // The question has no spaces and so is a single word; storing it as the key makes the question
  // match itself.
  put_kv(radur_, question, "1");
  const std::string fact = question + " = 1";
  auto result = engine(std::make_shared<RecordingLlm>("four"), 0.0, "warn")
                    .reason({question, ReasoningLevel::Medium, radur_, std::nullopt});
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->supporting_facts.size(), 1u);
  // Tokens are characters divided by four, rounded up. The fact is the 40-character key plus " =
  // 1", 44 characters or 11 tokens, so input is 21 and the cost is 0.000015 + 0.000063 = 0.000078.
  // The prompt's fixed instructions are not counted.
  const double input = 10.0 + static_cast<double>(coarse_tokens(fact));
  EXPECT_DOUBLE_EQ(result->estimated_cost_usd, 1.0 / 1000 * 0.015 + input / 1000 * 0.003);
  EXPECT_FLOAT_EQ(result->confidence, 0.72f);
}

TEST_F(ReasoningEngineTest, TheMonthlySpendLowersOrBlocksRequests) {
  const std::string month = month_start_text(core::now_utc());
  // Spend equal to the limit already counts as exceeded: 20 of 20 triggers the downgrade below.
  put_spend(month, 20.0);
  auto llm = std::make_shared<RecordingLlm>("low answer");
  auto lowered = engine(llm, 20.0, "warn").reason({"how?", ReasoningLevel::High, radur_, std::nullopt});
  ASSERT_TRUE(lowered) << lowered.error().display();
  EXPECT_EQ(lowered->level, ReasoningLevel::Low);
  // The downgrade note is the last caveat, after whatever the answer itself brought.
  EXPECT_EQ(lowered->caveats.back(), "Monthly reasoning budget exceeded \xE2\x80\x94 downgraded from High to Low.");
  // The row carries the level that was really used, not the requested High, and the prefix keeps
  // the downgrade visible in the table.
  EXPECT_EQ(previews(), std::vector<std::string>{"low|[downgraded] how?"});

  // "block" refuses every level and records nothing.
  auto blocked = engine(llm, 20.0, "block").reason({"how?", ReasoningLevel::Minimal, radur_, std::nullopt});
  // Minimal needs no model, yet it is refused as well, so the budget is checked whatever the
  // level.
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), ReasoningError::Kind::BudgetExceeded);
  // The lowered request has added a row of its own by now, but its cost is too small to show at
  // two decimals.
  EXPECT_TRUE(blocked.error().display().starts_with("Monthly reasoning budget exceeded: spent $20.00 of $20.00"));
  EXPECT_EQ(previews().size(), 1u);

  // No limit: nothing refuses or lowers.
  auto unlimited = engine(llm, 0.0, "block").reason({"how?", ReasoningLevel::Medium, radur_, std::nullopt});
  ASSERT_TRUE(unlimited);
  EXPECT_EQ(unlimited->level, ReasoningLevel::Medium);
}

TEST_F(ReasoningEngineTest, OnlyThisMonthsRowsCount) {
  const auto now = core::now_utc();
  const std::string month = month_start_text(now);
  const auto start = core::parse_rfc3339(month);
  ASSERT_TRUE(start);
  // One second before the month starts: for a run in March this is the last second of February.
  put_spend(core::format_rfc3339_offset(*start - 1s), 50.0);
  auto tracker = BudgetTracker(memory_->pool(), 10.0);
  // The sum is read directly and does not depend on the tracker's limit of 10; the 50 from last
  // month is left out.
  EXPECT_EQ(*tracker.spent_since(month), 0.0);
  // The lower bound is inclusive, so a row stamped exactly with the month's start counts.
  put_spend(month, 2.5);
  EXPECT_EQ(*tracker.spent_since(month), 2.5);
}

// Medium and above scan the graph for entities the question names; the
// same entity met twice stays one fact; the request's cap holds; another
// agent's records are never read.
TEST_F(ReasoningEngineTest, RetrievalScansTheGraphAndCutsToTheLimit) {
  types::Entity alice{"alice", types::EntityType(types::EntityKind::Person), "Alice Smith", {}, {}, {}};
  types::Entity acme{"acme", types::EntityType::custom("company"), "Acme", {}, {}, {}};
  ASSERT_TRUE(memory_->add_entity(alice, radur_, std::nullopt));
  ASSERT_TRUE(memory_->add_entity(acme, radur_, std::nullopt));
  // Both relations join the same two entities, so alice can be reached by two edges. This sets up
  // the duplicate that must collapse into one fact.
  const types::Relation works{"alice", types::RelationType(types::RelationKind::WorksAt), "acme", {}, 0.75f, {}};
  const types::Relation knows{"alice", types::RelationType(types::RelationKind::KnowsAbout), "acme", {}, 0.75f, {}};
  ASSERT_TRUE(memory_->add_relation(works, radur_, std::nullopt));
  ASSERT_TRUE(memory_->add_relation(knows, radur_, std::nullopt));
  put_kv(radur_, "alice", "\"friend\"");

  auto facts = retrieve_facts(*memory_, "where does alice work", radur_, 10, ReasoningLevel::Medium);
  ASSERT_TRUE(facts) << facts.error().display();
  std::vector<std::string> contents;
  for (const auto& fact : *facts) contents.push_back(fact.content);
  // The key "alice" and the entity Alice Smith come from different sources and both stay. Acme is
  // linked to alice but not named in the question, so it gives no fact.
  EXPECT_EQ(contents, (std::vector<std::string>{"alice = \"friend\"", "Person: Alice Smith"}));
  EXPECT_FLOAT_EQ(facts->back().relevance, 0.6f);

  auto capped = retrieve_facts(*memory_, "where does alice work", radur_, 1, ReasoningLevel::Medium);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->size(), 1u);
  // A cap of 0 means no facts, not "no limit", and it is not an error even at High.
  auto none = retrieve_facts(*memory_, "where does alice work", radur_, 0, ReasoningLevel::High);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto elsewhere = retrieve_facts(*memory_, "where does alice work", types::RadurId::random(), 10, ReasoningLevel::Medium);
  ASSERT_TRUE(elsewhere);
  EXPECT_TRUE(elsewhere->empty());
}

TEST(ReasoningRecords, PreviewsCutOnACharacterBoundary) {
  const std::string euro = "\xE2\x82\xAC";
  struct Case {
    std::string label;
    std::size_t kept;
  };
  // The limit is 100 bytes. In the third case the three-byte sign covers bytes 98 to 100 and would
  // end past the limit, so it is dropped whole and 98 bytes remain. In the last case the cut falls
  // exactly before the sign.
  const std::vector<Case> cases = {
      {std::string(150, 'a'), 100},
      {std::string(100, 'a'), 100},
      {std::string(98, 'a') + euro + "tail", 98},
      {std::string(100, 'a') + euro, 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BudgetRecord::new_now(ReasoningLevel::Low, c.label, 0.0).query_preview, c.label.substr(0, c.kept));
  }
}

TEST(ReasoningRecords, HelpersAndPrompt) {
  EXPECT_EQ(coarse_tokens(""), 0u);
  EXPECT_EQ(coarse_tokens("abcde"), 2u);
  // Four two-byte letters make one token, so characters are counted; counting the eight bytes
  // would give 2.
  EXPECT_EQ(coarse_tokens("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), 1u);
  EXPECT_EQ(short_id("12345678"), "12345678");
  EXPECT_EQ(short_id("0123456789abcdef"), "01234567");
  EXPECT_FLOAT_EQ(confidence_for(ReasoningLevel::Low, 3), 0.65f);
  // One fact at Medium scores 0.72 in the cost test. Eleven more at 0.02 each would give 0.94, so
  // 0.9 shows that the gain is capped.
  EXPECT_FLOAT_EQ(confidence_for(ReasoningLevel::Medium, 12), 0.9f);
  EXPECT_EQ(ReasoningError::level_not_allowed(ReasoningLevel::High, ReasoningLevel::Medium).display(),
            "Reasoning level High not allowed (max_level=Medium)");
  EXPECT_EQ(ReasoningError::budget_exceeded(12.5, 10).display(), "Monthly reasoning budget exceeded: spent $12.50 of $10.00");

  // One fact of each source kind. In the prompt the two ids are shortened to eight characters,
  // while the 30-character key is printed in full; relevance does not appear.
  const std::vector<FactReference> facts = {
      {MemoryFact{"0a1b2c3d-0000-4000-8000-000000000000"}, "likes tea", 0.5f, std::nullopt},
      {SessionFact{"5e551011-0000-4000-8000-000000000000", 0}, "said hi", 1.0f, std::nullopt},
      {KvFact{std::string(30, 'k')}, "k = v", 1.0f, std::nullopt},
  };
  const std::string prompt = build_reasoning_prompt("why?", facts, ReasoningLevel::Medium, 40000);
  EXPECT_EQ(prompt,
            "Synthesize an answer using the facts below. If the facts conflict, mention the conflict. Cite by "
            "[source].\n\nFacts:\n- [mem:0a1b2c3d] likes tea\n- [sess:5e551011#0] said hi\n- [kv:" +
                std::string(30, 'k') + "] k = v\n\nQuestion: why?\nAnswer:");
  // The limit is in tokens, not characters: 10 tokens at four characters each are 40, exactly the
  // length of this sentence, and everything after it is dropped.
  const std::string cut = build_reasoning_prompt("why?", facts, ReasoningLevel::High, 10);
  EXPECT_EQ(cut, "Reason carefully across the facts below.");

  ReasoningResult result = first_turn_result(ReasoningLevel::Low);
  // 0.65 has no exact float form, and widened to double it would print as 0.6499999..., so this
  // value checks that the JSON shows the short number.
  result.confidence = 0.65f;
  EXPECT_EQ(result_to_json(result).dump(),
            "{\"answer\":\"No facts found.\",\"supporting_facts\":[],\"confidence\":0.65,\"level\":\"low\",\"caveats\":"
            "[\"No conversation history available \xE2\x80\x94 answers are speculative.\"],\"estimated_cost_usd\":0.0}");
}

}  // namespace
}  // namespace corvexa::memory::reasoning
