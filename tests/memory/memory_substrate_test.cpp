/*
 * Drives the memory substrate against a real SQLite file in a temporary folder, then checks both
 * what its calls return and the raw rows they leave behind. The fixture opens a new database for
 * each test and holds two random agent ids, so a test can write for one agent and look for effects
 * on the other. Memories are mostly written through the remember helper, states the substrate
 * would not produce itself are set with raw SQL, and query results are compared as lines of text.
 * Order matters inside a test: the embedding model in force at the write is stamped on the row,
 * and an ordinary recall changes the access counts.
 */
#include "memory/memory_substrate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/time.h"
#include "memory/db/database.h"
#include "memory/db/radur_tables.h"
#include "memory/db/store_support.h"
#include "support/schema_dump.h"
#include "support/temp_dir.h"

namespace corvexa::memory {
namespace {

using namespace std::chrono_literals;
using testing::dump;
using types::MemoryFilter;
using types::MemorySource;

// GoogleTest builds a new fixture object for each TEST_F, so neither rows nor the chosen embedding
// model carry over from one test to the next.
class SubstrateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ASSERT has to come before the dereference: a fatal failure in SetUp makes GoogleTest
    // skip the test body, so no test runs with a null substrate_.
    auto pool = open_database(dir_ / "corvexa.db", 2);
    ASSERT_TRUE(pool) << pool.error().display();
    substrate_ = std::make_shared<MemorySubstrate>(*pool);
  }

  // Runs fixed SQL on a pooled connection (test setup and inspection only).
  void sql(std::string_view batch) {
    auto c = substrate_->pool()->get();
    ASSERT_TRUE(c);
    auto done = (*c)->execute_batch(batch);
    ASSERT_TRUE(done) << done.error().display();
  }
  // Gives one string per row, with the columns joined by " | ". Numbers are cast to TEXT in the
  // queries so they can be compared as strings. The check is an EXPECT because the ASSERT macros
  // return without a value and so only compile in void functions.
  std::vector<std::string> rows(std::string_view query) {
    auto c = substrate_->pool()->get();
    EXPECT_TRUE(c);
    return dump(**c, query);
  }

  // Stores a memory for agent_ with a fixed source and scope, so a test names only what it is
  // about. The vector and the peer are optional; tests that need another agent or source call the
  // substrate directly.
  types::MemoryId remember(std::string_view content, const types::MemoryMetadata& metadata = {},
                           std::optional<std::vector<float>> embedding = std::nullopt,
                           std::optional<std::string_view> peer = std::nullopt) {
    // The span only points into the embedding parameter, which is held by value and lives until
    // this function returns, so it stays valid for the whole call below.
    std::optional<std::span<const float>> vector;
    if (embedding) vector = std::span<const float>(*embedding);
    auto id = substrate_->remember_with_embedding(agent_, content, MemorySource::Conversation, "episodic", metadata,
                                                  peer, vector);
    EXPECT_TRUE(id) << id.error().display();
    return *id;
  }

  // Members are destroyed in reverse order, so the substrate lets go of its pool before the folder
  // object goes away. Keep dir_ declared ahead of substrate_.
  corvexa::testing::TempDir dir_;
  std::shared_ptr<MemorySubstrate> substrate_;
  types::RadurId agent_ = types::RadurId::random();
  types::RadurId other_agent_ = types::RadurId::random();
};

// Pins the column values a single write produces, since other code and existing databases depend
// on that form.
TEST_F(SubstrateTest, RememberWritesTheStoredRowForm) {
  // Set before the write, because the row is stamped with the model active at that moment.
  substrate_->set_embedding_model("m1");
  // The confidence of 1.7 is clamped to 1.0 in its own column, while the metadata text keeps 1.7
  // as given, with its keys in sorted order. In the blob, 1.0f is 0x3F800000 and becomes 0000803F
  // in little-endian order; -2.0f is 0xC0000000 and becomes 000000C0.
  const auto id = remember("likes tea", {{"confidence", 1.7}, {"category", "preference"}}, std::vector<float>{1.0f, -2.0f},
                           "peer-1");
  // The source is stored as a JSON string, hence its quotes, while the scope is plain text. The
  // last column is 1 because a new row starts with equal creation and access times.
  EXPECT_EQ(rows("SELECT source, scope, CAST(confidence AS TEXT), metadata, hex(embedding), embedding_model, peer_id, "
                 "modality, CAST(created_at = accessed_at AS TEXT) FROM memories WHERE id = '" +
                 id.to_string() + "'"),
            std::vector<std::string>{
                R"("conversation" | episodic | 1.0 | {"category":"preference","confidence":1.7} | 0000803F000000C0 | m1 | peer-1 | text | 1)"});

  // Confidence comes from a numeric "confidence" entry, clamped; no vector, no stamp.
  const std::pair<types::MemoryMetadata, std::string> cases[] = {
      {{{"confidence", -0.2}}, "0.0"}, {{{"confidence", "high"}}, "1.0"}, {{}, "1.0"}, {{{"confidence", 0.25}}, "0.25"}};
  // The model is still "m1" here, so 'none' shows that the missing vector, not a missing model,
  // leaves embedding_model NULL. The text "high" is not a number and falls back to 1.0, just as an
  // absent entry does.
  for (const auto& [metadata, confidence] : cases) {
    const auto mid = remember("x", metadata);
    EXPECT_EQ(rows("SELECT CAST(confidence AS TEXT), IFNULL(embedding_model, 'none') FROM memories WHERE id = '" +
                   mid.to_string() + "'"),
              std::vector<std::string>{confidence + " | none"});
  }
}

// Covers recall with no query vector: the order of results, the limit and the filters. The
// confidences 0.5, 0.9 and 0.7 differ from insertion order, so the two orders cannot be mistaken
// for each other.
TEST_F(SubstrateTest, RecallFiltersAndOrdersWithoutVectors) {
  remember("green tea", {{"confidence", 0.5}, {"category", "fact"}});
  remember("black tea", {{"confidence", 0.9}});
  remember("100% sure", {{"confidence", 0.7}}, std::nullopt, "peer-1");
  substrate_->remember(other_agent_, "green tea too", MemorySource::Document, "episodic", {}, std::nullopt).value();

  // Returns just the contents, in result order. On an error it records the failure and goes on
  // with an empty list, so the comparison at the call fails too instead of reading a missing
  // value.
  auto contents = [&](std::string_view query, std::size_t limit, std::optional<MemoryFilter> filter) {
    std::vector<std::string> out;
    auto found = substrate_->recall(query, limit, filter);
    EXPECT_TRUE(found) << found.error().display();
    for (const auto& f : found.value_or(std::vector<types::MemoryFragment>{})) out.push_back(f.content);
    return out;
  };
  // Restricts recall to agent_, which keeps the other agent's "green tea too" out of the results
  // even though its text matches.
  const auto mine = MemoryFilter::radur(agent_);
  // With no query text the order is by falling confidence: 0.9, 0.7, 0.5.
  EXPECT_EQ(contents("", 10, mine), (std::vector<std::string>{"black tea", "100% sure", "green tea"}));
  // A text query with words is ranked by the keyword index, best match
  // first (not by confidence): both words beat one, the shorter text beats
  // the longer.
  EXPECT_EQ(contents("black tea", 1, mine), (std::vector<std::string>{"black tea"}));
  // Without a filter both agents' rows are found. Each contains the word once, so the shorter text
  // ranks first.
  EXPECT_EQ(contents("green", 10, std::nullopt), (std::vector<std::string>{"green tea", "green tea too"}));
  EXPECT_EQ(contents("%", 10, mine), (std::vector<std::string>{"100% sure"}));  // no words: literal, not a wildcard
  // A limit of zero gives an empty result both without a query and on the keyword path below.
  EXPECT_EQ(contents("", 0, mine), (std::vector<std::string>{}));
  EXPECT_EQ(contents("tea", 0, mine), (std::vector<std::string>{}));

  MemoryFilter narrowed = mine;
  // No stored row has an "a-b" entry, so if that key took part in the filter the result would be
  // empty instead of "green tea".
  narrowed.metadata = {{"category", "fact"}, {"a-b", 1}};  // the bad key is ignored
  EXPECT_EQ(contents("", 10, narrowed), (std::vector<std::string>{"green tea"}));
  MemoryFilter by_peer = mine;
  by_peer.peer_id = "peer-1";
  EXPECT_EQ(contents("", 10, by_peer), (std::vector<std::string>{"100% sure"}));
  // No agent is set here, so the source alone selects the row, and it belongs to the other agent.
  MemoryFilter by_source;
  by_source.source = MemorySource::Document;
  EXPECT_EQ(contents("", 10, by_source), (std::vector<std::string>{"green tea too"}));

  // Recall counts as an access.
  EXPECT_EQ(rows("SELECT CAST(access_count AS TEXT) FROM memories WHERE content = 'green tea too'"),
            std::vector<std::string>{"2"});
  // The document row has been returned twice so far, once for "green" and once by the source
  // filter, which explains the count of 2. With bump_access off the same recall leaves it at 2.
  auto listed = substrate_->semantic().recall("", 10, by_source, std::nullopt, /*bump_access=*/false);
  ASSERT_TRUE(listed);
  EXPECT_EQ(rows("SELECT CAST(access_count AS TEXT) FROM memories WHERE content = 'green tea too'"),
            std::vector<std::string>{"2"});
}

// Follows keyword recall through its two stages: a whole-word lookup in the full-text index, and a
// literal substring match when the index and the filter together leave nothing.
TEST_F(SubstrateTest, KeywordRecallSearchesTheIndexWordByWord) {
  remember("green tea", {{"category", "drink"}});
  remember("a teapot of clay", {{"category", "thing"}});
  remember("hello wörld", {});
  const auto gone = remember("forgotten tea", {});
  // Marking the row deleted by hand leaves an index entry that still matches "tea", so the cases
  // below also show that recall drops deleted rows after the lookup.
  sql("UPDATE memories SET deleted = 1 WHERE id = '" + gone.to_string() + "'");  // its index entry stays

  std::string long_query;
  // Forty words, more than the 32 that are searched, and none of them occurs in a stored memory.
  for (int i = 0; i < 40; ++i) long_query += "filler" + std::to_string(i) + " ";
  MemoryFilter things = MemoryFilter::radur(agent_);
  things.metadata = {{"category", "thing"}};
  struct Case {
    std::string query;
    std::optional<MemoryFilter> filter;
    std::vector<std::string> found;
  };
  // One matching word is enough: "tea" followed by the fillers still finds "green tea". With the
  // fillers in front, "tea" is word 41 and is cut off, and the literal fallback finds nothing
  // because no memory contains the whole query. A plain "tea" does not bring up the teapot while
  // the index has a hit, since "teapot" is a different word to it.
  const Case cases[] = {
      // Words are split at "_" and punctuation, so the literal text never has to appear.
      {"green_tea!", MemoryFilter::radur(agent_), {"green tea"}},
      {"WORLD", std::nullopt, {"hello wörld"}},  // case and diacritics folded by the index
      // Index syntax in a query is taken as words, never as operators.
      {"tea\" OR content:* NEAR(", MemoryFilter::radur(agent_), {"green tea"}},
      // Only the first 32 words are searched.
      {"tea " + long_query, MemoryFilter::radur(agent_), {"green tea"}},
      {long_query + "tea", MemoryFilter::radur(agent_), {}},
      // The index names only "green tea" for "tea"; the filter removes it, and
      // the literal match then finds the teapot.
      {"tea", things, {"a teapot of clay"}},
      {"clay", MemoryFilter::radur(other_agent_), {}},
  };
  for (const Case& c : cases) {
    auto found = substrate_->recall(c.query, 10, c.filter);
    ASSERT_TRUE(found) << c.query << ": " << found.error().display();
    std::vector<std::string> contents;
    for (const auto& f : *found) {
      contents.push_back(f.content);
      // Keyword hits are ranked without a vector, so they must carry no similarity, not a zero
      // that could pass for a score.
      EXPECT_FALSE(f.similarity) << c.query;
    }
    EXPECT_EQ(contents, c.found) << c.query;
  }
}

// Only rows with the active model's stamp and the query's number of dimensions can be compared
// with the query. Rows that cannot be compared are still returned, after the scored ones and
// without a similarity.
TEST_F(SubstrateTest, VectorRecallRanksBySimilarityAndSkipsOtherModels) {
  substrate_->set_embedding_model("m2");
  remember("east", {}, std::vector<float>{1, 0});
  remember("north", {}, std::vector<float>{0, 1});
  remember("north-east", {}, std::vector<float>{1, 1});
  // Three dimensions against a query of two: the row has the right model but still gets no score.
  remember("3d", {}, std::vector<float>{1, 0, 0});
  // Switches the model for a single write and then back, so this vector equals the one of "east"
  // and differs only in its stamp.
  substrate_->set_embedding_model("m1");
  remember("stale east", {}, std::vector<float>{1, 0});  // stamped m1 while m2 is active below
  substrate_->set_embedding_model("m2");

  // The query has length sqrt(1.01), about 1.005. The cosines are 1 / 1.005 = 0.995 for east, 1.1
  // / (1.005 * 1.414) = 0.774 for north-east and 0.1 / 1.005 = 0.0995 for north. Of the unscored
  // rows, "stale east" was written after "3d" and so comes first.
  const std::vector<float> query{1, 0.1f};
  auto found = substrate_->recall_with_embedding("", 10, MemoryFilter::radur(agent_), query);
  ASSERT_TRUE(found) << found.error().display();
  std::vector<std::string> order;
  for (const auto& f : *found) order.push_back(f.content + (f.similarity ? "" : " (unscored)"));
  // Unscored rows follow, newest first.
  EXPECT_EQ(order, (std::vector<std::string>{"east", "north-east", "north", "stale east (unscored)", "3d (unscored)"}));

  MemoryFilter floor = MemoryFilter::radur(agent_);
  // A floor of 0.5 removes north at 0.0995 and also the two unscored rows, which leaves east and
  // north-east.
  floor.min_similarity = 0.5f;
  auto close = substrate_->recall_with_embedding("", 10, floor, query);
  ASSERT_TRUE(close);
  ASSERT_EQ(close->size(), 2u);
  EXPECT_NEAR(*(*close)[0].similarity, 1.0f / std::sqrt(1.01f), 1e-6);
}

// Entities and relations are written by one agent and then touched by the other. The second agent
// may update a shared id but neither takes the entity over nor sees the first agent's relation.
TEST_F(SubstrateTest, KnowledgeGraphIsScopedToTheAgent) {
  const std::string a = agent_.to_string();
  // An empty id asks for a generated one, whose text is 36 characters long, the length of a UUID.
  // The entity below brings its own id, so it can be written twice.
  types::Entity alice{"", types::EntityType(types::EntityKind::Person), "Alice", {{"age", 30}}, {}, {}};
  types::Entity acme{"acme", types::EntityType::custom("company"), "Acme", {}, {}, {}};
  auto alice_id = substrate_->add_entity(alice, agent_, std::nullopt);
  ASSERT_TRUE(alice_id);
  EXPECT_EQ(alice_id->size(), 36u);
  ASSERT_TRUE(substrate_->add_entity(acme, agent_, std::nullopt));
  // A second write of the same id replaces name and properties only.
  acme.name = "Acme Corp";
  // The changed type and the other agent must both be ignored by the write that follows: the row
  // keeps the custom "company" kind and its first owner.
  acme.entity_type = types::EntityType(types::EntityKind::Project);
  ASSERT_TRUE(substrate_->add_entity(acme, other_agent_, std::nullopt));
  EXPECT_EQ(rows("SELECT entity_type, name, radur_id FROM entities WHERE id = 'acme'"),
            std::vector<std::string>{R"({"custom":"company"} | Acme Corp | )" + a});

  // The source is given by name and the target by id. The query below returns Alice with her
  // properties, which shows that the name was resolved to her entity.
  types::Relation works{"Alice", types::RelationType(types::RelationKind::WorksAt), "acme", {}, 0.75f, {}};
  ASSERT_TRUE(substrate_->add_relation(works, agent_, std::nullopt));
  ASSERT_TRUE(substrate_->add_relation(works, other_agent_, std::nullopt));  // "Alice" is no entity of b

  types::GraphPattern pattern;
  pattern.relation = types::RelationType(types::RelationKind::WorksAt);
  auto mine = substrate_->query_graph(pattern, agent_);
  ASSERT_TRUE(mine) << mine.error().display();
  ASSERT_EQ(mine->size(), 1u);
  EXPECT_EQ((*mine)[0].source.name, "Alice");
  EXPECT_EQ((*mine)[0].source.properties.at("age"), 30);
  EXPECT_EQ((*mine)[0].target.name, "Acme Corp");
  // 0.75 has an exact binary form, so comparing the floats with == is sound here.
  EXPECT_EQ((*mine)[0].relation.confidence, 0.75f);
  auto theirs = substrate_->query_graph(pattern, other_agent_);
  ASSERT_TRUE(theirs);
  EXPECT_TRUE(theirs->empty());

  // A stored kind that is not JSON fails the query.
  sql("UPDATE entities SET entity_type = 'person' WHERE name = 'Alice'");
  // Only Alice's row was altered, yet the query returns an error instead of a shorter result, so a
  // caller never takes a partly read graph for a complete one.
  auto corrupt = substrate_->query_graph(pattern, agent_);
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().kind(), types::CorvexaError::Kind::Serialization);
}

// Three rows separate the conditions for decay: one idle and above the floor, one idle but already
// at the floor, and one used too recently.
TEST_F(SubstrateTest, ConsolidationDecaysIdleMemories) {
  // Eight and six days lie on either side of the idle limit. Both are whole days away from it or
  // more than the test could take to run, so the result does not depend on timing.
  const auto old_time = core::format_rfc3339_offset(core::now_utc() - 8 * 24h);
  const auto recent = core::format_rfc3339_offset(core::now_utc() - 6 * 24h);
  const auto idle = remember("idle", {{"confidence", 0.5}});
  const auto floor = remember("floor", {{"confidence", 0.1}});
  const auto fresh = remember("fresh", {{"confidence", 0.5}});
  sql("UPDATE memories SET accessed_at = '" + old_time + "' WHERE id IN ('" + idle.to_string() + "', '" +
      floor.to_string() + "')");
  sql("UPDATE memories SET accessed_at = '" + recent + "' WHERE id = '" + fresh.to_string() + "'");

  // Only "idle" counts as decayed. A row already at 0.1 keeps its value and is left out of the
  // count, although its last access is just as old.
  auto report = substrate_->consolidate();
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->decayed, 1u);
  EXPECT_EQ(report->merged, 0u);
  // The decay is a tenth held as a 32-bit float, about 0.1000000015. So 0.5 * (1 - 0.1000000015)
  // gives 0.4499999993 and not 0.45; sixteen decimals make a change in that arithmetic visible.
  EXPECT_EQ(rows("SELECT content, printf('%.16f', confidence) FROM memories ORDER BY content"),
            (std::vector<std::string>{"floor | 0.1000000000000000", "fresh | 0.5000000000000000",
                                      "idle | 0.4499999992549419"}));
}

// Checks that removal runs as a unit: a foreign key failure must leave every counted table as it
// was, and the same call must succeed once the obstacle is gone.
TEST_F(SubstrateTest, RemovingAnAgentIsAllOrNothing) {
  const std::string a = agent_.to_string();
  const std::string b = other_agent_.to_string();
  remember("mine");
  ASSERT_TRUE(substrate_->workspaces().ensure_default(agent_));
  // Raw inserts give the agent one row in each of the remaining tables counted below. The kv_store
  // row belongs to the other agent and must survive.
  sql("INSERT INTO agents (id, name, manifest, state, created_at, updated_at) VALUES ('" + a + "', 'a', x'', 's', 't', 't'), ('" +
      b + "', 'b', x'', 's', 't', 't');"
      "INSERT INTO sessions (id, radur_id, messages, created_at, updated_at) VALUES ('s1', '" + a + "', x'', 't', 't');"
      "INSERT INTO sessions_fts (session_id, radur_id, content) VALUES ('s1', '" + a + "', 'hello');"
      "INSERT INTO ephemeral_runs (id, parent_radur_id, label, worker_name, status, started_at, finished_at) "
      "VALUES ('e1', '" + a + "', 'l', 'w', 'completed', 't', 't');"
      "INSERT INTO prompt_versions (id, radur_id, version, content_hash, system_prompt, tools, variables, created_at, "
      "created_by) VALUES ('pv', '" + a + "', 1, 'h', 'p', '[]', '{}', 't', 'u');"
      "INSERT INTO prompt_experiments (id, name, radur_id, status, traffic_split, success_criteria, created_at) "
      "VALUES ('ex', 'x', '" + a + "', 'running', '{}', '{}', 't');"
      "INSERT INTO experiment_variants (id, experiment_id, name, prompt_version_id) VALUES ('v1', 'ex', 'v', 'pv');"
      "INSERT INTO kv_store (radur_id, key, value, updated_at) VALUES ('" + b + "', 'k', x'00', 't');");
  // Counts whole tables, whoever owns the rows. The first result therefore has 2 agents, and the
  // final one keeps 1 agent and 1 kv_store row, both of the other agent.
  const std::string count_a =
      "SELECT (SELECT COUNT(*) FROM memories) || ',' || (SELECT COUNT(*) FROM sessions) || ',' || (SELECT COUNT(*) "
      "FROM sessions_fts) || ',' || (SELECT COUNT(*) FROM ephemeral_runs) || ',' || (SELECT COUNT(*) FROM "
      "experiment_variants) || ',' || (SELECT COUNT(*) FROM workspaces) || ',' || (SELECT COUNT(*) FROM agents) || ',' "
      "|| (SELECT COUNT(*) FROM kv_store)";
  EXPECT_EQ(rows(count_a), std::vector<std::string>{"1,1,1,1,1,1,2,1"});

  // A variant of another agent's experiment still names this agent's prompt
  // version: the foreign key stops the removal, and nothing is removed.
  sql("INSERT INTO prompt_experiments (id, name, radur_id, status, traffic_split, success_criteria, created_at) "
      "VALUES ('ex-b', 'x', '" + b + "', 'running', '{}', '{}', 't');"
      "INSERT INTO experiment_variants (id, experiment_id, name, prompt_version_id) VALUES ('v2', 'ex-b', 'v', 'pv');");
  auto refused = substrate_->remove_radur(agent_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Memory error: FOREIGN KEY constraint failed");
  // Differs from the first count only in the fifth number, the variant just inserted, so whatever
  // was deleted before the failure came back.
  EXPECT_EQ(rows(count_a), std::vector<std::string>{"1,1,1,1,2,1,2,1"});

  sql("DELETE FROM experiment_variants WHERE id = 'v2'");
  ASSERT_TRUE(substrate_->remove_radur(agent_));
  EXPECT_EQ(rows(count_a), std::vector<std::string>{"0,0,0,0,0,0,1,1"});
}

// Searches the schema itself and not a fixed list of tables, so a table added later is covered as
// soon as this test puts rows of the agent in it.
TEST_F(SubstrateTest, RemovingAnAgentLeavesNoRowOfItInAnyTable) {
  const std::string a = agent_.to_string();
  const std::string b = other_agent_.to_string();
  // The session id is built from the agent id, which keeps the two agents' sessions distinct and
  // lets the search look for rows that refer only to a session.
  const std::string session_a = "session-of-" + a;
  const std::string session_b = "session-of-" + b;
  remember("mine");
  ASSERT_TRUE(substrate_->workspaces().ensure_default(agent_));
  ASSERT_TRUE(substrate_->workspaces().ensure_default(other_agent_));
  for (const auto& [agent, session] : {std::pair{a, session_a}, std::pair{b, session_b}}) {
    sql("INSERT INTO agents (id, name, manifest, state, created_at, updated_at) VALUES ('" + agent +
        "', 'n', x'', 's', 't', 't');"
        "INSERT INTO sessions (id, radur_id, messages, created_at, updated_at) VALUES ('" + session + "', '" + agent +
        "', x'', 't', 't');"
        "INSERT INTO sessions_fts (session_id, radur_id, content) VALUES ('" + session + "', '" + agent + "', 'hi');"
        "INSERT INTO session_todos (id, session_id, text, created_at) VALUES ('todo-" + session + "', '" + session +
        "', 'do it', 't');"
        "INSERT INTO trajectory_steps (id, session_id, turn_index, seq, kind, label, started_at) VALUES ('step-" +
        session + "', '" + session + "', 0, 0, 'llm', 'call', 't');");
  }

  ASSERT_TRUE(substrate_->remove_radur(agent_));

  // Every column of every table, searched for the agent's id and its session's.
  std::vector<std::string> kept;
  std::vector<std::string> others;
  for (const auto& table : rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    for (const auto& column : rows("SELECT name FROM pragma_table_info('" + table + "')")) {
      const std::string where = "SELECT CAST(COUNT(*) AS TEXT) FROM \"" + table + "\" WHERE \"" + column + "\" IN ";
      if (rows(where + "('" + a + "', '" + session_a + "')") != std::vector<std::string>{"0"}) {
        kept.push_back(table + "." + column);
      }
      // The same search for the agent that stays is the control: it shows that the query does find
      // rows where there are some.
      if (rows(where + "('" + b + "', '" + session_b + "')") != std::vector<std::string>{"0"}) {
        others.push_back(table);
      }
    }
  }
  EXPECT_EQ(kept, std::vector<std::string>{});
  // The other agent keeps its rows in each of those tables.
  for (const char* table : {"agents", "sessions", "session_todos", "trajectory_steps", "workspaces"}) {
    EXPECT_NE(std::find(others.begin(), others.end(), table), others.end()) << table;
  }
}

// Devices come back as JSON objects whose key order is part of the comparison. The insert leaves
// out two columns: the push token appears as null and the key hash as an empty string.
TEST_F(SubstrateTest, PairedDevicesAsJsonObjects) {
  auto none = substrate_->load_paired_devices();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  sql("INSERT INTO paired_devices (device_id, display_name, platform, paired_at, last_seen) "
      "VALUES ('d1', 'Phone', 'ios', 'p', 'l')");
  auto devices = substrate_->load_paired_devices();
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0].dump(),
            R"({"device_id":"d1","display_name":"Phone","platform":"ios","paired_at":"p","last_seen":"l","push_token":null,"api_key_hash":""})");

  // SQLite keeps a blob as a blob even in a text column, so the update succeeds and the mismatch
  // shows only on reading.
  sql("UPDATE paired_devices SET platform = x'00'");  // a row that cannot be read fails the call
  EXPECT_FALSE(substrate_->load_paired_devices());
}

TEST_F(SubstrateTest, DefaultWorkspaceIsMadeOnce) {
  // Looking up the default does not create it; before ensure_default has run, the lookup is an
  // error.
  EXPECT_EQ(substrate_->workspaces().get_default(agent_).error().display(), "Memory error: default workspace missing");
  auto first = substrate_->workspaces().ensure_default(agent_);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->name, "General");
  EXPECT_TRUE(first->is_default);
  EXPECT_EQ(first->radur_id, agent_);
  // A second call must return the workspace made by the first, so code that needs a default may
  // call it freely.
  EXPECT_EQ(substrate_->workspaces().ensure_default(agent_).value(), *first);
}

TEST_F(SubstrateTest, VacuumAfterPruneSucceeds) {
  remember("x");
  // Called on the class with just the pool. Success is the only thing checked, not which rows
  // remain.
  EXPECT_TRUE(MemorySubstrate::vacuum_inner(substrate_->pool(), 3));
}

TEST(VectorBlob, LittleEndianFloats) {
  // 1.0f is 0x3F800000, stored lowest byte first as 00 00 80 3f. Adding one byte makes nine, and
  // decoding reads two groups of four and drops the ninth.
  const std::vector<float> v{1.0f, -2.0f};
  const auto bytes = embedding_to_bytes(v);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0xc0}));
  auto with_tail = bytes;
  with_tail.push_back(0x01);  // a partial group is ignored
  EXPECT_EQ(embedding_from_bytes(with_tail), v);
}

}  // namespace
}  // namespace corvexa::memory
