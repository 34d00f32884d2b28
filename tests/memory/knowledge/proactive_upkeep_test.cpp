// The proactive memory store's upkeep over a real database: confidence
// decay of idle memories, expiry of session memories, the hourly gate of
// the chores, the memorize counters and their pruning, the one
// consolidation per agent, and the knowledge-graph context a search carries.

#include "memory/knowledge/proactive_upkeep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/time.h"
#include "memory/db/database.h"
#include "memory/db/store_support.h"
#include "memory/knowledge/memory_browse.h"
#include "memory/knowledge/proactive_memory_store.h"
#include "memory/knowledge/proactive_turn_hooks.h"
#include "support/temp_dir.h"

namespace corvexa::memory {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

// Gives each test a fresh database, one upkeep object and a fixed "now". The chores take the time
// as an argument, so tests move the clock by passing another value and backdate rows through raw
// SQL, without waiting.
class ProactiveUpkeepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = open_database(dir_ / "corvexa.db", 2);
    ASSERT_TRUE(pool) << pool.error().display();
    pool_ = *pool;
  }

  // Each call builds a new store, but all of them share the pool and the upkeep object. A
  // consolidation slot claimed on upkeep_ is therefore seen by any store made here.
  ProactiveMemoryStore store(types::ProactiveMemoryConfig config = {}) const {
    return ProactiveMemoryStore(KnowledgeStore(pool_), SemanticStore(pool_), std::move(config), nullptr, upkeep_);
  }

  types::MemoryId remember(std::string_view content, std::string_view scope = "user_memory") {
    auto id = SemanticStore(pool_).remember(radur_, content, types::MemorySource::Conversation, scope, {}, std::nullopt,
                                            std::nullopt);
    EXPECT_TRUE(id) << id.error().display();
    return id ? *id : types::MemoryId{};
  }

  // Sets stored columns of one memory as raw text (times unparsed).
  void set(const types::MemoryId& id, double confidence, std::string accessed_at, std::int64_t access_count,
           std::optional<std::string> last_decayed_at) {
    auto c = borrow(*pool_);
    // A fatal assertion leaves only this helper; the calling test goes on and fails at its own
    // checks.
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->execute(
        "UPDATE memories SET confidence = ?1, accessed_at = ?2, access_count = ?3, last_decayed_at = ?4 WHERE id = ?5",
        confidence, accessed_at, access_count, last_decayed_at, id.to_string()));
  }
  // Backdates a memory, since the store's remember call takes no creation time. The column is
  // written as RFC 3339 text.
  void set_created(const types::MemoryId& id, core::Timestamp created) {
    auto c = borrow(*pool_);
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->execute("UPDATE memories SET created_at = ?1 WHERE id = ?2", core::format_rfc3339_offset(created),
                              id.to_string()));
  }
  double confidence(const types::MemoryId& id) {
    auto c = borrow(*pool_);
    EXPECT_TRUE(c);
    auto stmt = (*c)->prepare("SELECT confidence FROM memories WHERE id = ?1");
    EXPECT_TRUE(stmt && stmt->bind(1, id.to_string()) && stmt->step().value_or(false));
    // Minus one lies outside the range of a confidence, so a NULL column cannot pass for a real
    // value.
    return stmt->get<double>(0).value_or(-1);
  }
  // An empty result means the row is not marked deleted. Minus one means it is marked but has no
  // deletion time, which keeps the two states apart.
  std::optional<std::int64_t> deleted_at(const types::MemoryId& id) {
    auto c = borrow(*pool_);
    EXPECT_TRUE(c);
    auto stmt = (*c)->prepare("SELECT deleted_at FROM memories WHERE id = ?1 AND deleted = 1");
    EXPECT_TRUE(stmt && stmt->bind(1, id.to_string()));
    if (!stmt->step().value_or(false)) return std::nullopt;
    return stmt->get<std::int64_t>(0).value_or(-1);
  }

  static std::string text(core::Timestamp t) { return core::format_rfc3339_offset(t); }

  corvexa::testing::TempDir dir_;
  std::shared_ptr<ConnectionPool> pool_;
  std::shared_ptr<ProactiveUpkeep> upkeep_ = std::make_shared<ProactiveUpkeep>();
  types::RadurId radur_ = types::RadurId::random();
  // Ages in the tests are offsets from this instant, which keeps the expected values the same on
  // any day.
  const core::Timestamp now_ = core::parse_rfc3339("2026-06-10T12:00:00Z").value();
};

// One table of stored states and what decay at rate 0.01 leaves of them.
TEST_F(ProactiveUpkeepTest, DecayChargesEachIdleIntervalOnceWithinZeroAndOne) {
  struct Case {
    std::string name;
    double confidence;
    std::string accessed_at;
    std::int64_t access_count;
    std::optional<std::string> last_decayed_at;
    double expected;
  };
  const auto ago = [&](auto d) { return text(now_ - d); };
  // At 0.01 a day, three idle days cost a factor of exp(-0.03). Four reads divide that exponent by
  // three, while one read or none leaves it whole. Time already charged is not charged again: a
  // row decayed a day ago pays for one day, not three. An unreadable decay time falls back to the
  // read time, and an unreadable read time leaves the row alone. The 5.0 decays to about 4.9 and
  // is then clamped to 1.
  const std::vector<Case> cases = {
      {"read an hour ago", 0.8, ago(hours(1)), 1, std::nullopt, 0.8},
      {"idle three days", 0.8, ago(hours(72)), 1, std::nullopt, 0.8 * std::exp(-0.03)},
      {"read four times, idle three days", 0.8, ago(hours(72)), 4, std::nullopt, 0.8 * std::exp(-0.03 / 3)},
      {"decayed a day ago", 0.8, ago(hours(72)), 0, ago(hours(24)), 0.8 * std::exp(-0.01)},
      {"unreadable decay time", 0.8, ago(hours(72)), 1, std::string("yesterday"), 0.8 * std::exp(-0.03)},
      {"unreadable read time", 0.8, "2026-01-99", 1, std::nullopt, 0.8},
      {"stored above one", 5.0, ago(hours(48)), 1, std::nullopt, 1.0},
  };
  // Runs parallel to the cases, so index 1 is the row idle for three days.
  std::vector<types::MemoryId> ids;
  for (const Case& c : cases) {
    ids.push_back(remember(c.name));
    set(ids.back(), c.confidence, c.accessed_at, c.access_count, c.last_decayed_at);
  }
  types::ProactiveMemoryConfig off;
  // A rate of zero switches decay off: no row is counted and the stored value stays as it was.
  off.confidence_decay_rate = 0;
  EXPECT_EQ(decay_confidence(store(off), now_).value(), 0u);
  EXPECT_DOUBLE_EQ(confidence(ids[1]), 0.8);

  auto decayed = decay_confidence(store(), now_);
  ASSERT_TRUE(decayed) << decayed.error().display();
  // Five of the seven rows change. The one read an hour ago and the one with the unreadable read
  // time are not counted.
  EXPECT_EQ(*decayed, 5u);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_NEAR(confidence(ids[i]), cases[i].expected, 1e-6) << cases[i].name;
  // Decayed just now, nothing more is charged at the same instant.
  EXPECT_EQ(decay_confidence(store(), now_).value(), 0u);
  EXPECT_NEAR(confidence(ids[1]), 0.8 * std::exp(-0.03), 1e-6);
}

// Expiry needs both the session scope and enough age. The default lifetime lies between the 23
// hours that survive and the 25 that do not, and a user memory of the same 25 hours stays.
TEST_F(ProactiveUpkeepTest, OnlySessionMemoriesOutliveTheirLifetime) {
  const auto old_session = remember("old session fact", "session_memory");
  const auto young_session = remember("young session fact", "session_memory");
  const auto old_user = remember("old user fact", "user_memory");
  set_created(old_session, now_ - hours(25));
  set_created(young_session, now_ - hours(23));
  set_created(old_user, now_ - hours(25));

  types::ProactiveMemoryConfig never;
  // Zero hours means session memories do not expire, not that they expire at once.
  never.session_ttl_hours = 0;
  EXPECT_EQ(cleanup_expired(store(never), now_).value(), 0u);
  EXPECT_FALSE(deleted_at(old_session));

  EXPECT_EQ(cleanup_expired(store(), now_).value(), 1u);
  // The deletion time is the instant passed in, stored as whole seconds since the epoch, unlike
  // the RFC 3339 text of the creation time.
  EXPECT_EQ(deleted_at(old_session),
            std::chrono::duration_cast<seconds>(now_.time_since_epoch()).count());
  EXPECT_FALSE(deleted_at(young_session));
  EXPECT_FALSE(deleted_at(old_user));
}

// Each chore runs at most once an hour, from the first call on.
TEST_F(ProactiveUpkeepTest, TheChoresRunOnceAnHour) {
  const auto idle = remember("idle fact");
  const auto expiring = remember("session fact", "session_memory");
  set(idle, 0.8, text(now_ - hours(72)), 1, std::nullopt);
  set_created(expiring, now_ - hours(30));
  ProactiveUpkeep upkeep;
  // The store carries no upkeep object of its own; the gate under test belongs to the local one,
  // whose first call is bound to run.
  const ProactiveMemoryStore gated{KnowledgeStore(pool_), SemanticStore(pool_), {}, nullptr, nullptr};
  upkeep.maybe_run_maintenance(gated, now_);
  EXPECT_NEAR(confidence(idle), 0.8 * std::exp(-0.03), 1e-6);
  set(idle, 0.8, text(now_ - hours(72)), 1, std::nullopt);
  // One second short of the hour, so nothing runs. The row was put back to 0.8 beforehand, because
  // a second decay could not be told from the first otherwise.
  upkeep.maybe_run_maintenance(gated, now_ + seconds(3'599));
  EXPECT_DOUBLE_EQ(confidence(idle), 0.8);
  upkeep.maybe_run_maintenance(gated, now_ - hours(1));  // a clock set back counts as recent
  EXPECT_DOUBLE_EQ(confidence(idle), 0.8);
  // Exactly an hour after the first run is enough. It also shows that the two skipped calls did
  // not restart the hour: counted from the call at 3,599 seconds, only one second would have
  // passed.
  upkeep.maybe_run_maintenance(gated, now_ + seconds(3'600));
  // The row has now been idle for 73 hours instead of 72, so only the direction of the change is
  // checked.
  EXPECT_LT(confidence(idle), 0.8);
  EXPECT_TRUE(deleted_at(expiring));
}

TEST_F(ProactiveUpkeepTest, EveryTenthMemorizeCallConsolidatesAndIdleCountersGo) {
  ProactiveUpkeep upkeep;
  for (int call = 1; call <= 9; ++call) EXPECT_FALSE(upkeep.count_memorize_call("a", now_)) << call;
  EXPECT_FALSE(upkeep.count_memorize_call("b", now_));
  // The tenth call for "a" answers true and sets its counter back to zero, so the next one counts
  // as the first of a new round. The call for "b" in between does not bring it forward, as each
  // name has its own counter.
  EXPECT_TRUE(upkeep.count_memorize_call("a", now_));
  EXPECT_EQ(upkeep.memorize_count("a"), 0u);
  EXPECT_FALSE(upkeep.count_memorize_call("a", now_));
  EXPECT_EQ(upkeep.memorize_count("a"), 1u);
  EXPECT_EQ(upkeep.memorize_count("b"), 1u);

  // "a" was touched exactly two hours before the prune, "b" a second more.
  EXPECT_FALSE(upkeep.count_memorize_call("a", now_ + seconds(1)));
  const ProactiveMemoryStore s{KnowledgeStore(pool_), SemanticStore(pool_), {}, nullptr, nullptr};
  // Pruning is part of the maintenance run, which is due here as the first on this object. At this
  // instant "a" has been idle for 7,200 seconds and stays, "b" for 7,201 and goes. A pruned name
  // reads as zero.
  upkeep.maybe_run_maintenance(s, now_ + hours(2) + seconds(1));
  EXPECT_EQ(upkeep.memorize_count("a"), 2u);
  EXPECT_EQ(upkeep.memorize_count("b"), 0u);
}

// The two texts differ only in letter case and spacing, which is enough for them to count as
// duplicates, so one merge is expected.
TEST_F(ProactiveUpkeepTest, OneConsolidationOfAnAgentAtATime) {
  remember("User likes tea");
  remember("user likes   TEA");
  const auto s = store();
  {
    // The claim lasts as long as the returned slot lives. The inner block is there to end it
    // before the consolidation that must succeed.
    auto slot = upkeep_->claim_consolidation(radur_.to_string(), false);
    ASSERT_TRUE(slot);
    EXPECT_FALSE(upkeep_->claim_consolidation(radur_.to_string(), false));
    // Slots are held per agent, so another id is free. This one is a temporary and is given back
    // at the end of the statement.
    EXPECT_TRUE(upkeep_->claim_consolidation(types::RadurId::random().to_string(), false));
    // An empty outer result says that the work was skipped because someone else holds the slot;
    // the inner result is that of a run that took place.
    EXPECT_FALSE(consolidate_duplicates_unless_running(s, radur_.to_string()));
  }
  auto merged = consolidate_duplicates_unless_running(s, radur_.to_string());
  ASSERT_TRUE(merged && *merged);
  EXPECT_EQ(**merged, 1u);
  // The finished run has given its slot back, so the agent can be claimed again.
  EXPECT_TRUE(upkeep_->claim_consolidation(radur_.to_string(), false));
}

// Adds relations to the database of the base fixture. The store used for writing is a temporary,
// and a later one finds the relations through the shared pool.
class GraphContextTest : public ProactiveUpkeepTest {
 protected:
  void relate(std::string subject, std::string subject_type, std::string relation, std::string object,
              std::string object_type) {
    // Has to be a named object that outlives the call, because the store gets a view of it and not
    // a copy.
    const types::RelationTriple triple{std::move(subject), std::move(subject_type), std::move(relation),
                                       std::move(object), std::move(object_type)};
    store().store_relations(std::span(&triple, 1), radur_.to_string(), std::nullopt);
  }
};

// Known words and their synonyms map to a fixed kind whatever their letter case. Anything else,
// the empty text included, is kept as a custom kind in lower case and is not rejected, so "Hobby"
// becomes "hobby".
TEST(TripleKinds, TypeWordsAreReadLowerCasedWithTheirSynonyms) {
  EXPECT_EQ(entity_type_from_text("Company"), types::EntityType(types::EntityKind::Organization));
  EXPECT_EQ(entity_type_from_text("Language"), types::EntityType(types::EntityKind::Tool));
  EXPECT_EQ(entity_type_from_text("IDEA"), types::EntityType(types::EntityKind::Concept));
  EXPECT_EQ(entity_type_from_text("Hobby"), types::EntityType::custom("hobby"));
  EXPECT_EQ(entity_type_from_text(""), types::EntityType::custom(""));
  EXPECT_EQ(relation_type_from_text("Prefers"), types::RelationType(types::RelationKind::Uses));
  EXPECT_EQ(relation_type_from_text("lives_in"), types::RelationType(types::RelationKind::LocatedIn));
  EXPECT_EQ(relation_type_from_text("likes"), types::RelationType::custom("likes"));
}

TEST_F(GraphContextTest, NamesInTheQueryBringTheirRelations) {
  relate("Alice", "person", "works_at", "Acme", "organization");
  relate("Bob", "person", "knows_about", "Alice", "person");
  relate("User", "person", "likes", "Tea", "concept");
  const std::string alice_acme = "- Alice (Person) \u2192 WorksAt \u2192 Acme (Organization)\n";
  const std::string bob_alice = "- Bob (Person) \u2192 KnowsAbout \u2192 Alice (Person)\n";
  // A relation without a fixed kind is shown with its custom text in quotes, unlike the plain
  // names above.
  const std::string user_tea = "- User (Person) \u2192 Custom(\"likes\") \u2192 Tea (Concept)\n";
  struct Case {
    std::string query;
    std::optional<std::string> context;
  };
  // Brackets and commas around a name do not hide it. Single letters and names without a stored
  // entity bring no context at all, not a bare heading. The two queries that expect the Tea line
  // name nobody who is stored, yet bring the relations of "User".
  const std::vector<Case> cases = {
      // Alice as source, then as target; Bob's relation found twice is listed once.
      {"tell me about (Alice), and Bob", "## Knowledge Graph\n\n" + alice_acme + bob_alice},
      {"what do you know about me", std::nullopt},
      {"what did I say yesterday", "## Knowledge Graph\n\n" + user_tea},
      {"say hi to everyone", "## Knowledge Graph\n\n" + user_tea},
      {"A B C", std::nullopt},
      {"tell me about Zed", std::nullopt},
  };
  const auto s = store();
  for (const Case& c : cases) EXPECT_EQ(s.graph_context(c.query, radur_.to_string()), c.context) << c.query;
  // Relations belong to one agent: the same name asked for under another id finds nothing.
  EXPECT_EQ(s.graph_context("Alice", types::RadurId::random().to_string()), std::nullopt);
  EXPECT_EQ(normalize_entity_id("New York"), "new_york");
}

TEST_F(GraphContextTest, ManyRelationsShowTheFirstTenAndAShortSearchCarriesThem) {
  // Each object has its own name, so the eleven relations stay apart and exceed the ten that are
  // shown by one.
  for (int i = 0; i < 11; ++i) relate("Alice", "person", "uses", "Tool" + std::to_string(i), "tool");
  const auto context = store().graph_context("Alice", radur_.to_string());
  ASSERT_TRUE(context);
  EXPECT_EQ(std::count(context->begin(), context->end(), '\n'), 12);  // heading, blank line, ten relations

  remember("Alice prefers green tea");
  const ProactiveTurnHooks hooks(pool_, KnowledgeStore(pool_), SemanticStore(pool_), {},
                                 std::make_shared<const types::DefaultMemoryExtractor>(), nullptr, upkeep_);
  auto found = hooks.search(radur_.to_string(), "Alice", 5, std::nullopt);
  ASSERT_TRUE(found) << found.error().display();
  // With room for five, the answer is the one stored memory followed by the graph context as an
  // extra item at the end.
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].content, "Alice prefers green tea");
  EXPECT_EQ((*found)[1].content, *context);
  EXPECT_EQ((*found)[1].category, "knowledge_graph");
  EXPECT_EQ((*found)[1].level, types::MemoryLevel::Radur);
  // A full answer, or one held to a similarity floor, carries none.
  EXPECT_EQ(hooks.search(radur_.to_string(), "Alice", 1, std::nullopt)->size(), 1u);
  // The floor is 0.0 on purpose: having a floor at all keeps the context out, whatever its value.
  auto floored = hooks.search(radur_.to_string(), "Alice", 5, 0.0f);
  ASSERT_TRUE(floored);
  for (const auto& item : *floored) EXPECT_NE(item.category, "knowledge_graph");
}

}  // namespace
}  // namespace corvexa::memory
