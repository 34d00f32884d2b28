/*
 * Exercises the usage store on a temporary database: how a record is settled before it is stored,
 * which rows each sum counts, and how a limit check and its insert act as one step. A last test,
 * without a database, covers how calendar days become a timestamp range. The fixture keeps one
 * random agent id for all its records, so costs add up from call to call within a test, and the
 * expected messages depend on that order.
 */
#include "memory/usage/usage_store.h"

#include <gtest/gtest.h>

#include <string>

#include "memory/db/database.h"
#include "support/temp_dir.h"

namespace corvexa::memory {
namespace {

using types::CorvexaError;

class UsageStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = open_database(dir_.path() / "corvexa.db", 4);
    ASSERT_TRUE(pool) << pool.error().display();
    store_ = std::make_unique<UsageStore>(*pool);
  }
  // Leaves cost and currency at their defaults; the sums test reads such a record back as USD with
  // the cost taken from cost_usd.
  UsageRecord rec(double cost_usd, std::string provider = "openai", std::uint64_t in = 0, std::uint64_t out = 0) {
    UsageRecord r;
    r.radur_id = radur_;
    r.model = "gpt-4o";
    r.provider = std::move(provider);
    r.input_tokens = in;
    r.output_tokens = out;
    r.cost_usd = cost_usd;
    return r;
  }
  // The stored (cost, currency, cost_usd) of the only row.
  std::tuple<double, std::string, double> stored_row() {
    // Reads the first row without any ordering, so the caller must see to it that the table holds
    // just one.
    auto c = store_->pool()->get();
    auto stmt = (*c)->prepare("SELECT cost, currency, cost_usd FROM usage_events");
    EXPECT_TRUE(stmt && stmt->step().value_or(false));
    return {*stmt->get<double>(0), *stmt->get<std::string>(1), *stmt->get<double>(2)};
  }
  // An "ok" has a side effect: the record is stored, and later calls in the same test count it.
  std::string refusal(const UsageRecord& r, const UsageLimits& l) {
    auto done = store_->check_all_with_provider_and_record(r, l);
    return done ? "ok" : done.error().display();
  }

  testing::TempDir dir_;
  std::unique_ptr<UsageStore> store_;
  types::RadurId radur_ = types::RadurId::random();
};

TEST_F(UsageStoreTest, InsertSettlesCurrencyAndRefusesBadCosts) {
  struct Case {
    double cost;
    std::string currency;
    double cost_usd;
    std::tuple<double, std::string, double> stored;
  };
  // The currency code is trimmed and upper-cased, and an empty one means USD. For USD both amounts
  // end up equal: a zero cost is filled from cost_usd (0.02), otherwise cost wins (0.03 replaces
  // 0.02). Another currency keeps both, as 150 RUB beside 1.6 USD.
  const Case cases[] = {
      {0.0, "  usd ", 0.02, {0.02, "USD", 0.02}},
      {0.03, "", 0.02, {0.03, "USD", 0.03}},
      {150.0, "RUB", 1.6, {150.0, "RUB", 1.6}},
  };
  for (const auto& c : cases) {
    // Empties the table for stored_row, which expects a single row.
    ASSERT_TRUE((*store_->pool()->get())->execute("DELETE FROM usage_events"));
    auto r = rec(c.cost_usd);
    r.cost = c.cost;
    r.currency = c.currency;
    ASSERT_TRUE(store_->record(r));
    EXPECT_EQ(stored_row(), c.stored) << c.currency;
  }
  // Both amounts are negative and cost_usd is reported first; with that set to 0 the cost is
  // refused in its turn.
  auto bad = rec(-1.0);
  bad.cost = -1.0;
  EXPECT_EQ(store_->record(bad).error().display(),
            CorvexaError::memory_msg("usage record cost_usd must be finite and non-negative").display());
  bad.cost_usd = 0.0;
  EXPECT_EQ(store_->record(bad).error().display(),
            CorvexaError::memory_msg("usage record cost must be finite and non-negative").display());
}

TEST_F(UsageStoreTest, SumsCoverEveryWindowAndFilter) {
  // An empty table sums to zero and gives an empty list, not an error.
  EXPECT_EQ(store_->query_today_cost(), 0.0);
  EXPECT_TRUE(store_->query_today_costs()->empty());
  auto a = rec(1.5, "openai", 100, 20);
  a.user_id = types::UserId::from_name("alice");
  ASSERT_TRUE(store_->record(a));
  auto other = rec(2.0, "anthropic", 5, 5);
  // A second agent, so that the sums for radur_ stay at 1.5 while the global one reaches 3.5.
  other.radur_id = types::RadurId::random();
  other.cost = 200.0;
  other.currency = "RUB";
  ASSERT_TRUE(store_->record(other));

  EXPECT_EQ(store_->query_hourly(radur_), 1.5);
  EXPECT_EQ(store_->query_monthly(radur_), 1.5);
  EXPECT_EQ(store_->query_user_daily(types::UserId::from_name("alice")), 1.5);
  EXPECT_EQ(store_->query_provider_hourly("anthropic"), 2.0);
  // Provider names are matched by exact case, so this finds nothing.
  EXPECT_EQ(store_->query_provider_hourly("Anthropic"), 0.0);
  EXPECT_EQ(store_->query_global_hourly(), 3.5);
  // Input and output tokens count together: 100 + 20.
  EXPECT_EQ(store_->query_provider_tokens_hourly("openai"), 120u);
  auto costs = store_->query_today_costs();
  ASSERT_TRUE(costs && costs->size() == 2u);
  // Costs are grouped by currency in the amounts as recorded, so the RUB entry is 200 and not its
  // 2.0 in USD.
  EXPECT_EQ((*costs)[0], types::CurrencyAmount::of("RUB", 200.0));
  EXPECT_EQ((*costs)[1], types::CurrencyAmount::of("USD", 1.5));

  auto summary = store_->query_summary_ranged(radur_, {});
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->call_count, 1u);
  EXPECT_EQ(summary->total_input_tokens, 100u);
  EXPECT_EQ(summary->total_cost_usd, 1.5);
  auto past = DateRange::parse("2001-01-01", "2001-01-31");
  ASSERT_TRUE(past);
  // No agent means all agents; a range without rows gives a summary of zeros.
  EXPECT_EQ(store_->query_summary_ranged(std::nullopt, *past)->call_count, 0u);
}

TEST_F(UsageStoreTest, CheckAndRecordHoldsEveryLimitInOneTransaction) {
  ASSERT_TRUE(store_->record(rec(9.99)));
  UsageLimits global;
  global.global_daily = 10.0;
  EXPECT_EQ(refusal(rec(0.01), global), "ok");  // reaching the cap exactly passes
  // The call before stored its own 0.01, so 10.00 is already spent and the same record no longer
  // fits. The message reads spent + new / cap.
  EXPECT_EQ(refusal(rec(0.01), global),
            "Resource quota exceeded: Global daily budget exceeded: $10.0000 + $0.0100 / $10.0000");
  EXPECT_DOUBLE_EQ(*store_->query_global_monthly(), 10.0);  // the refused row is not stored

  UsageLimits radur;
  // The refused row above left the agent at 10.00, and 10.00 + 1.00 is over 10.50.
  radur.radur_hourly = 10.5;
  EXPECT_EQ(refusal(rec(1.0), radur), "Resource quota exceeded: Radur " + radur_.to_string() +
                                          " exceeded hourly cost quota: $10.0000 + $1.0000 / $10.5000");

  UsageLimits provider;
  provider.provider_monthly = 1.0;
  EXPECT_EQ(refusal(rec(1.0), provider),
            "Resource quota exceeded: Provider 'openai' exceeded monthly cost budget: $10.0000 + $1.0000 / $1.0000");
  EXPECT_EQ(refusal(rec(1.0, ""), provider), "ok");  // no provider, no provider cap

  UsageLimits negative;
  // A negative cap is reported as bad input rather than as an exceeded quota, even for a record
  // that costs nothing.
  negative.global_hourly = -1.0;
  EXPECT_EQ(refusal(rec(0.0), negative), CorvexaError::memory_msg("usage cost limits must be finite and non-negative").display());
}

TEST_F(UsageStoreTest, ProviderTokenLimitCountsTheLastHour) {
  ASSERT_TRUE(store_->record(rec(0.0, "local", 500, 400)));
  UsageLimits tokens;
  tokens.provider_tokens_hourly = 1000;
  // 500 + 400 tokens are used. 61 + 40 would make 1001 and is refused; 60 + 40 makes exactly 1000
  // and passes, which also shows that the refused record was not counted.
  EXPECT_EQ(refusal(rec(0.0, "local", 61, 40), tokens),
            "Resource quota exceeded: Provider 'local' exceeded hourly token budget: 900 + 101 / 1000");
  EXPECT_EQ(refusal(rec(0.0, "local", 60, 40), tokens), "ok");
}

TEST(DateRange, ParsesCalendarDays) {
  auto day = DateRange::parse("2025-03-05", " 2025-03-05 ");
  ASSERT_TRUE(day);
  // The end day is included by way of an exclusive bound on the day after. The bounds compare as
  // text: "2025-03-05T23:59:59" sorts after "2025-03-05" and before "2025-03-06".
  EXPECT_EQ(day->sql_and_binds(),
            (std::pair<std::string, std::vector<std::string>>{" AND timestamp >= ? AND timestamp < ?",
                                                              {"2025-03-05", "2025-03-06"}}));
  // A missing date and a blank one both leave that side open, so no condition is added to the
  // query.
  auto open = DateRange::parse(std::nullopt, "  ");
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->sql_and_binds().first.empty());
  // The day must exist in the calendar, and the message quotes the input after trimming.
  EXPECT_EQ(DateRange::parse(" 2025-02-30 ", std::nullopt).error(),
            "`start_date` must be a calendar date in YYYY-MM-DD form (got \"2025-02-30\")");
  EXPECT_EQ(DateRange::parse("2025-03-05", "2025-03-04").error(),
            "`end_date` (2025-03-04) is before `start_date` (2025-03-05); supply a range whose end is on or after "
            "its start");
  // Trailing characters are refused, but a month or day without its leading zero is accepted.
  EXPECT_FALSE(DateRange::parse("2025-3-5x", std::nullopt));
  EXPECT_TRUE(DateRange::parse("2025-3-5", std::nullopt));
}

}  // namespace
}  // namespace corvexa::memory
