// The prompt store on a real database file: version numbering per agent,
// pruning, experiments with their variants, and the refusal of a variant
// that serves a missing prompt version or another agent's.

#include "memory/versions/prompt_store.h"

#include <gtest/gtest.h>

#include "core/serde/serde.h"
#include "core/time.h"
#include "memory/db/database.h"
#include "support/temp_dir.h"

namespace corvexa::memory {
namespace {

using types::CorvexaError;
using types::ExperimentId;
using types::ExperimentStatus;
using types::ExperimentVariant;
using types::ExperimentVariantId;
using types::PromptExperiment;
using types::PromptVersion;
using types::PromptVersionId;
using types::RadurId;

// The store and the tests share one pool, so a test can use raw SQL to set up states that would be
// hard to reach through the store, such as an active version or the highest number.
class PromptStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = open_database(dir_ / "corvexa.db", 2);
    ASSERT_TRUE(pool) << pool.error().display();
    pool_ = *pool;
    store_ = std::make_unique<PromptStore>(pool_);
  }
  // An agents row, which experiments refer to.
  RadurId agent() {
    // The id serves as the name too, so that two agents in one test never share one. Versions
    // alone do not need this row: the numbering and pruning tests use bare random ids.
    const RadurId id = RadurId::random();
    auto c = pool_->get();
    EXPECT_TRUE(c);
    EXPECT_TRUE((*c)->execute("INSERT INTO agents (id, name, manifest, state, created_at, updated_at) "
                              "VALUES (?1, ?2, x'80', 'Running', '', '')",
                              id.to_string(), id.to_string()));
    return id;
  }
  // Stores a version and returns it as the store numbered it; keep is passed on as the number of
  // versions to retain. If storing fails, the returned version still carries 77, so number checks
  // in the caller fail as well.
  PromptVersion create(const RadurId& radur, std::string prompt, std::uint32_t keep = kDefaultMaxVersionsPerRadur) {
    PromptVersion v;
    v.id = PromptVersionId::random();
    v.radur_id = radur;
    v.system_prompt = std::move(prompt);
    v.version = 77;  // numbered by the store whatever the caller says
    auto stored = store_->create_next_prompt_version(v, keep);
    EXPECT_TRUE(stored) << stored.error().display();
    return stored ? *stored : v;
  }

  testing::TempDir dir_;
  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<PromptStore> store_;
};

TEST_F(PromptStoreTest, VersionsAreNumberedPerAgent) {
  const RadurId a = RadurId::random();
  const RadurId b = RadurId::random();
  EXPECT_EQ(create(a, "one").version, 1u);
  EXPECT_EQ(create(a, "one").version, 2u);  // an unchanged prompt still gets a new number
  // A second agent starts again at 1, whatever the first has reached.
  EXPECT_EQ(create(b, "other").version, 1u);
  auto third = create(a, "three");
  EXPECT_EQ(third.version, 3u);
  auto back = store_->get_prompt_version(third.id).value();
  ASSERT_TRUE(back);
  // Compares the whole version, so what the create call returned must match what was stored in
  // every compared field, not just the number.
  EXPECT_EQ(*back, third);
  auto listed = store_->list_prompt_versions(a).value();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].version, 3u);
  // An unknown id is a successful read without a value, not an error.
  EXPECT_FALSE(store_->get_prompt_version(PromptVersionId::random()).value());
}

TEST_F(PromptStoreTest, PruningKeepsTheActiveVersion) {
  const RadurId a = RadurId::random();
  auto first = create(a, "v1");
  {
    // The block limits how long the connection is held, so it is given back before the store draws
    // on the same pool.
    auto c = pool_->get();
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->execute("UPDATE prompt_versions SET is_active = 1 WHERE id = ?1", first.id.to_string()));
  }
  // With keep at 2 and version 1 active, the active one takes one of the two places: after version
  // 3 the agent has 1 and 3, after version 4 it has 1 and 4.
  for (int i = 2; i <= 4; ++i) create(a, "v" + std::to_string(i), 2);
  auto listed = store_->list_prompt_versions(a).value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].version, 4u);
  EXPECT_EQ(listed[1].version, 1u);  // the active one survives
}

TEST_F(PromptStoreTest, OverflowOfTheNumberIsRefused) {
  const RadurId a = RadurId::random();
  auto top = create(a, "x");
  {
    auto c = pool_->get();
    ASSERT_TRUE(c);
    // 4294967295 is the largest 32-bit unsigned value. One more would wrap to 0 and break the
    // numbering, so the store has to refuse.
    ASSERT_TRUE((*c)->execute("UPDATE prompt_versions SET version = 4294967295 WHERE id = ?1", top.id.to_string()));
  }
  PromptVersion v;
  v.radur_id = a;
  v.id = PromptVersionId::random();
  auto refused = store_->create_next_prompt_version(v);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), CorvexaError::internal("prompt version number overflow").display());
}

TEST_F(PromptStoreTest, ExperimentsStoreVariantsAndMetrics) {
  const RadurId a = agent();
  auto v1 = create(a, "A");
  auto v2 = create(a, "B");
  // The JSON gives no status, and the experiment reads back as Draft. The ids, the agent and the
  // time are filled in afterwards.
  PromptExperiment e = serde::from_json<PromptExperiment>(R"({"name":"ab","traffic_split":[50,50]})").value();
  e.id = ExperimentId::random();
  e.radur_id = a;
  e.created_at = core::parse_rfc3339("2026-03-01T10:00:00Z").value();
  e.variants = {ExperimentVariant{ExperimentVariantId::random(), "a", v1.id, std::nullopt},
                ExperimentVariant{ExperimentVariantId::random(), "b", v2.id, "second"}};
  ASSERT_TRUE(store_->create_experiment(e)) << "";
  auto back = store_->get_experiment(e.id).value();
  ASSERT_TRUE(back);
  // Equality takes in the variants as well, including their order and the missing description of
  // the first.
  EXPECT_EQ(*back, e);
  EXPECT_EQ(back->status, ExperimentStatus::Draft);
  auto c = pool_->get();
  ASSERT_TRUE(c);
  // The status is stored as JSON text, so the quotes are part of the column value and raw SQL that
  // filters on it must include them.
  EXPECT_EQ((*c)->query_row<std::string>("SELECT status FROM prompt_experiments WHERE id = ?1", e.id.to_string()).value(),
            "\"draft\"");
  // Creating an experiment also adds a zeroed metrics row for each variant, two here. Recorded
  // requests are added to these rows.
  EXPECT_EQ((*c)->query_row<std::int64_t>("SELECT COUNT(*) FROM experiment_metrics WHERE experiment_id = ?1 "
                                          "AND total_requests = 0",
                                          e.id.to_string())
                .value(),
            2);
}

TEST_F(PromptStoreTest, VariantOfAMissingOrForeignVersionIsNotFound) {
  const RadurId a = agent();
  const RadurId b = agent();
  auto own = create(a, "mine");
  auto foreign = create(b, "theirs");
  // One target exists but belongs to the other agent, the other is a default id that was never
  // stored. Both give the same error, which does not reveal that the foreign version exists.
  for (const PromptVersionId& target : {foreign.id, PromptVersionId()}) {
    PromptExperiment e;
    e.id = ExperimentId::random();
    e.name = "x";
    e.radur_id = a;
    // The valid variant comes first, so the refusal strikes after a good one; the experiment must
    // still not be there afterwards.
    e.variants = {ExperimentVariant{ExperimentVariantId::random(), "ok", own.id, std::nullopt},
                  ExperimentVariant{ExperimentVariantId::random(), "bad", target, std::nullopt}};
    auto refused = store_->create_experiment(e);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              CorvexaError::resource_not_found("prompt_version", target.to_string()).display());
    EXPECT_FALSE(store_->get_experiment(e.id).value());  // nothing stored
  }
  PromptExperiment empty;
  empty.id = ExperimentId::random();
  empty.name = "no variants";
  empty.radur_id = a;
  // An experiment without variants is accepted; only variants that are given have their versions
  // checked.
  EXPECT_TRUE(store_->create_experiment(empty));
}

// The running experiment is the one an agent has in "running"; each recorded
// request adds to its variant's row, and the averages follow.
TEST_F(PromptStoreTest, TheRunningExperimentCollectsItsRequests) {
  const RadurId a = agent();
  auto v1 = create(a, "A");
  PromptExperiment e;
  e.id = ExperimentId::random();
  e.name = "ab";
  e.radur_id = a;
  e.variants = {ExperimentVariant{ExperimentVariantId::random(), "a", v1.id, std::nullopt}};
  ASSERT_TRUE(store_->create_experiment(e));
  EXPECT_FALSE(store_->get_running_experiment(a).value());  // still a draft
  ASSERT_TRUE(store_->update_experiment_status(e.id, ExperimentStatus::Running, core::now_utc()));
  auto running = store_->get_running_experiment(a).value();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->id, e.id);
  ASSERT_EQ(running->variants.size(), 1u);
  // The lookup is per agent: a fresh agent has none while the first one's experiment is running.
  EXPECT_FALSE(store_->get_running_experiment(agent()).value());

  const auto variant = e.variants[0].id;
  // Two successes and one failure. The failed request counts for latency too: (100 + 200 + 300) /
  // 3 = 200.
  for (const auto& [success, latency] : {std::pair{true, 100u}, std::pair{false, 200u}, std::pair{true, 300u}}) {
    ASSERT_TRUE(store_->record_experiment_request(e.id, variant, success, latency, 0.01, core::now_utc()));
  }
  // A pair without a metrics row changes nothing and is no error.
  EXPECT_TRUE(store_->record_experiment_request(e.id, ExperimentVariantId::random(), true, 5, 1.0, core::now_utc()));
  const auto metrics = store_->get_experiment_metrics(e.id).value();
  // Still one row, so the unknown variant did not get one of its own.
  ASSERT_EQ(metrics.size(), 1u);
  EXPECT_EQ(metrics[0].total_requests, 3u);
  EXPECT_EQ(metrics[0].successful_requests, 2u);
  EXPECT_EQ(metrics[0].failed_requests, 1u);
  // The rate is a percentage from 0 to 100, not a fraction: 2 of 3 gives about 66.67.
  EXPECT_DOUBLE_EQ(metrics[0].success_rate, 2.0 / 3.0 * 100.0);
  EXPECT_DOUBLE_EQ(metrics[0].avg_latency_ms, 200.0);
  // Compared with a tolerance because adding 0.01 three times in binary need not give exactly
  // 0.03.
  EXPECT_NEAR(metrics[0].avg_cost_usd, 0.01, 1e-12);
}

}  // namespace
}  // namespace corvexa::memory
