/*
 * Checks budget enforcement and cost estimation against a usage store that each test opens on its
 * own database file. Tests write usage rows straight into the store, then ask the engine, which
 * weighs them together with the amounts still reserved in its ledger. A reservation holds an
 * estimated cost until it is settled or destroyed, so the pending total is followed as closely as
 * the verdicts. Price estimation needs neither store nor engine and runs on a hand-built catalog.
 */
#include "kernel/metering/metering_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "memory/db/database.h"
#include "support/temp_dir.h"

namespace corvexa::kernel {
namespace {

// Engine and tests share one store, so a row written through store_ counts at the engine's next
// check. Members are destroyed in reverse order, which keeps dir_ alive until engine_ and store_
// are gone.
class MeteringEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = open_database_for_test();
    store_ = std::make_shared<memory::UsageStore>(pool);
    engine_ = std::make_unique<MeteringEngine>(store_);
  }
  std::shared_ptr<memory::ConnectionPool> open_database_for_test() {
    auto pool = memory::open_database(dir_.path() / "corvexa.db", 4);
    EXPECT_TRUE(pool) << pool.error().display();
    return *pool;
  }
  // The row gets a random radur_id and no user, so it weighs on global and provider budgets but
  // not on a user's.
  void spend(double usd, std::string provider = "openai", std::uint64_t tokens = 0) {
    memory::UsageRecord r;
    r.radur_id = types::RadurId::random();
    r.model = "m";
    r.provider = std::move(provider);
    r.input_tokens = tokens;
    r.cost_usd = usd;
    ASSERT_TRUE(store_->record(r));
  }

  testing::TempDir dir_;
  std::shared_ptr<memory::UsageStore> store_;
  std::unique_ptr<MeteringEngine> engine_;
};

TEST_F(MeteringEngineTest, ReservationsCountPendingAgainstTheCaps) {
  spend(4.0);
  types::BudgetConfig budget;
  budget.max_daily_usd = 5.0;
  auto first = engine_->reserve_global_budget(budget, 0.5);
  auto second = engine_->reserve_global_budget(budget, 0.5);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(engine_->ledger().pending(), 1.0);
  // The two grants brought the total to exactly the cap, 4.00 + 0.50 + 0.50 = 5.00, which is still
  // allowed; one more cent makes 5.01 and is refused.
  auto third = engine_->reserve_global_budget(budget, 0.01);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().display(),
            "Resource quota exceeded: Global daily budget would be exceeded: spent $4.0000 + pending $1.0000 + this "
            "call $0.0100 > limit $5.0000");
  EXPECT_EQ(engine_->ledger().pending(), 1.0);
  // Unlike a reservation, the plain check refuses at the cap itself, and the figure it reports is
  // 4.00 stored plus 1.00 pending.
  EXPECT_EQ(engine_->check_global_budget(budget).error().display(),
            "Resource quota exceeded: Global daily budget exceeded: $5.0000 / $5.0000");

  // Each reservation gives its amount back once, settled or dropped.
  first->settle();
  first->settle();
  EXPECT_EQ(engine_->ledger().pending(), 0.5);
  { auto dropped = std::move(*second); }
  // The move carried the amount into dropped, whose destructor gave back the last 0.50 at the
  // closing brace without a call to settle.
  EXPECT_EQ(engine_->ledger().pending(), 0.0);
  EXPECT_TRUE(engine_->check_global_budget(budget));

  // A negative estimate is held as zero; taken as it stands, it would lower the pending total and
  // make room for other calls.
  auto negative = engine_->reserve_global_budget({}, -3.0);
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->amount(), 0.0);
  auto unlimited = engine_->reserve_global_budget({}, 1e9);  // all caps 0: always granted
  ASSERT_TRUE(unlimited);
  EXPECT_EQ(engine_->ledger().pending(), 1e9);
}

TEST_F(MeteringEngineTest, ProviderAndUserCapsRefuseOnceReached) {
  auto exhaustion = llm::ProviderExhaustionStore::create();
  engine_->with_exhaustion_store(exhaustion);
  spend(2.0, "openai", 700);
  types::ProviderBudget cost_cap;
  cost_cap.max_cost_per_day_usd = 2.0;
  EXPECT_EQ(engine_->check_provider_budget("openai", cost_cap).error().display(),
            "Resource quota exceeded: Provider 'openai' exceeded daily cost budget: $2.0000 / $2.0000");
  EXPECT_TRUE(exhaustion->record_skip("openai"));
  types::ProviderBudget token_cap;
  // One token above the 700 used still passes, while a limit of exactly 700 refuses below.
  token_cap.max_tokens_per_hour = 701;
  EXPECT_TRUE(engine_->check_provider_budget("other", token_cap));
  EXPECT_TRUE(engine_->check_provider_budget("openai", token_cap));
  token_cap.max_tokens_per_hour = 700;
  EXPECT_EQ(engine_->check_provider_budget("openai", token_cap).error().display(),
            "Resource quota exceeded: Provider 'openai' exceeded hourly token budget: 700 / 700");

  const auto alice = types::UserId::from_name("alice");
  memory::UsageRecord r;
  r.radur_id = types::RadurId::random();
  r.user_id = alice;
  r.cost_usd = 1.0;
  ASSERT_TRUE(store_->record(r));
  types::UserBudgetConfig user;
  user.max_monthly_usd = 1.0;
  EXPECT_EQ(engine_->check_user_budget(alice, user).error().display(),
            "Resource quota exceeded: User " + alice.to_string() + " exceeded monthly cost budget: $1.0000 / $1.0000");
  EXPECT_TRUE(engine_->check_user_budget(types::UserId::from_name("bob"), user));
}

TEST_F(MeteringEngineTest, StatusGivesFractionsOfTheCaps) {
  spend(2.5);
  types::BudgetConfig budget;
  budget.max_hourly_usd = 10.0;
  budget.alert_threshold = 0.7;
  auto status = engine_->budget_status(budget);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->hourly_pct, 0.25);
  EXPECT_EQ(status->daily_spend, 2.5);
  // Without a daily cap the fraction is 0 rather than a division by zero, though the spend itself
  // is still reported.
  EXPECT_EQ(status->daily_pct, 0.0);
  EXPECT_EQ(status->alert_threshold, 0.7);
}

TEST(CostEstimate, UsesCatalogPricesOrTheFallback) {
  runtime::catalog::ModelCatalog catalog;
  types::ModelCatalogEntry priced;
  priced.id = "Priced-Model";
  priced.provider = "openai";
  priced.input_cost_per_m = 2.0;
  priced.output_cost_per_m = 8.0;
  catalog.add_model(priced);
  auto free_chatgpt = priced;
  free_chatgpt.id = "chat";
  free_chatgpt.provider = "chatgpt";
  free_chatgpt.input_cost_per_m = 0.0;
  free_chatgpt.output_cost_per_m = 0.0;
  catalog.add_model(free_chatgpt);
  auto free_other = free_chatgpt;
  free_other.id = "free";
  free_other.provider = "local";
  catalog.add_model(free_other);
  auto rubles = priced;
  rubles.id = "ru";
  rubles.currency = "rub";
  catalog.add_model(rubles);
  catalog.add_alias("Fast", "Priced-Model");

  // Fresh input, cache reads at a tenth, cache writes at 1.25, output.
  auto unknown = estimate_cost_with_catalog(catalog, "nope", 2'000'000, 500'000, 1'000'000, 0);
  // The 2M input tokens include the 1M cache reads, so at fallback prices of 1 and 3 dollars per
  // million this is 1.00 fresh + 0.10 cached + 1.50 output.
  EXPECT_DOUBLE_EQ(unknown.amount, 2.6);
  EXPECT_EQ(unknown.currency, "USD");
  EXPECT_DOUBLE_EQ(estimate_cost_with_catalog(catalog, "priced-model", 1'000'000, 1'000'000, 0, 0).amount, 10.0);
  // Cache writes exceed the input count here, so fresh input stops at zero: 8.00 for output plus
  // 0.4M writes at 2.00 x 1.25 = 1.00.
  EXPECT_DOUBLE_EQ(estimate_cost_with_catalog(catalog, "fast", 0, 1'000'000, 0, 400'000).amount, 9.0);
  // Zero prices under the chatgpt provider fall back to 1 dollar per million input tokens, whereas
  // the same zeros under "local" mean free.
  EXPECT_DOUBLE_EQ(estimate_cost_with_catalog(catalog, "chat", 1'000'000, 0, 0, 0).amount, 1.0);
  EXPECT_DOUBLE_EQ(estimate_cost_with_catalog(catalog, "free", 1'000'000, 0, 0, 0).amount, 0.0);

  auto ru = estimate_cost_with_catalog(catalog, "ru", 1'000'000, 0, 0, 0);
  EXPECT_EQ(ru.currency, "RUB");
  EXPECT_EQ(ru.usd_value({}), 0.0);  // no rate: adds nothing to dollar budgets
  types::FxConfig fx;
  fx.rub_per_usd = 100.0;
  EXPECT_DOUBLE_EQ(ru.usd_value(fx), 0.02);
}

TEST_F(MeteringEngineTest, RacingReservationsNeverPassTheDailyLimit) {
  spend(1.0);
  types::BudgetConfig budget;
  budget.max_daily_usd = 2.0;
  std::atomic<int> granted{0};
  // Granted reservations must outlive their threads, or their destructors would free room for
  // later ones and more than four could succeed. Each thread writes just its own slot, so the
  // vector needs no lock.
  std::vector<MeteringReservation> held(20);
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&, i] {
      if (auto r = engine_->reserve_global_budget(budget, 0.25)) {
        held[static_cast<std::size_t>(i)] = std::move(*r);
        ++granted;
      }
    });
  }
  for (auto& t : threads) t.join();
  // $1.00 spent leaves room for exactly four calls of $0.25.
  EXPECT_EQ(granted.load(), 4);
  EXPECT_EQ(engine_->ledger().pending(), 1.0);
}

}  // namespace
}  // namespace corvexa::kernel
