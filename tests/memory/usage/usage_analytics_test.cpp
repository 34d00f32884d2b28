/*
 * Checks the read side of the usage store: totals per model, day, agent and channel, and latency
 * statistics. Events are inserted straight into the usage_events table with chosen times, amounts
 * and currencies, and the store's queries are compared with sums worked out by hand. The cases
 * concentrate on the edges: date range limits, blank currencies, small percentile samples and
 * agent ids that do not parse.
 */
#include <gtest/gtest.h>

#include <string>

#include "memory/db/database.h"
#include "memory/usage/usage_store.h"
#include "support/temp_dir.h"

namespace corvexa::memory {
namespace {

// Both must parse as agent ids, because the per-agent results are looked up by the parsed form.
const std::string kA = "11111111-1111-1111-1111-111111111111";
const std::string kB = "22222222-2222-2222-2222-222222222222";

// One seeded usage event.
struct Row {
  std::string radur_id;
  std::string timestamp;
  std::string model;
  double cost_usd;
  // An amount in the row's own currency, totalled separately per currency, while cost_usd is
  // summed over all rows whatever their currency.
  double cost = 0.0;
  std::string currency = "USD";
  std::int64_t in = 0;
  std::int64_t out = 0;
  std::int64_t latency = 0;
  std::optional<std::string> channel = std::nullopt;
};

class UsageAnalyticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = open_database(dir_.path() / "corvexa.db", 4);
    ASSERT_TRUE(pool) << pool.error().display();
    store_ = std::make_unique<UsageStore>(*pool);
  }
  // Binds by position, and the order differs from the fields of Row, so change both together.
  // Every row gets one tool call, which makes an agent's tool_calls equal its call count.
  void seed(const std::vector<Row>& rows) {
    auto c = store_->pool()->get();
    ASSERT_TRUE(c);
    for (const auto& r : rows) {
      ASSERT_TRUE((*c)->execute(
          "INSERT INTO usage_events (id, radur_id, timestamp, model, provider, input_tokens, output_tokens, cost_usd, "
          "cost, currency, tool_calls, latency_ms, channel) VALUES (?1, ?2, ?3, ?4, 'p', ?5, ?6, ?7, ?8, ?9, 1, ?10, "
          "?11)",
          "row" + std::to_string(next_row_++), r.radur_id, r.timestamp, r.model, r.in, r.out, r.cost_usd, r.cost, r.currency,
          r.latency, r.channel));
    }
  }
  // Dereferences the parse result directly, so pass only valid dates. A missing bound leaves that
  // side open.
  static DateRange range(std::optional<std::string_view> start, std::optional<std::string_view> end) {
    return *DateRange::parse(start, end);
  }

  testing::TempDir dir_;
  std::unique_ptr<UsageStore> store_;
  // Keeps counting across seed() calls so that row ids stay distinct within a test.
  int next_row_ = 0;
};

TEST_F(UsageAnalyticsTest, ModelSumsFollowTheRangeAndCountBlankCurrenciesAsUsd) {
  // The second and third rows sit at the first and last moments of 2 January, and the fourth at
  // the first moment of the 3rd. "RUB " has a trailing space that must be trimmed.
  seed({{kA, "2025-01-01T10:00:00+00:00", "m1", 1.0, 1.0, "USD", 10, 1},
        {kA, "2025-01-02T00:00:00+00:00", "m1", 2.0, 150.0, "RUB ", 20, 2},
        {kB, "2025-01-02T23:59:59.9+00:00", "m2", 4.0, 4.0, " ", 40, 4},
        {kB, "2025-01-03T00:00:00+00:00", "m1", 8.0, 8.0, "", 80, 8}});
  struct Case {
    std::optional<std::string_view> start, end;
    std::vector<std::tuple<std::string, double, std::uint64_t, std::uint64_t>> models;  // by cost, highest first
  };
  // The end date is inclusive: 2 January alone takes both of its rows but not midnight of the 3rd.
  // Over the full range m1 sums to 1 + 2 + 8 = 11 and comes before m2.
  const Case cases[] = {
      {{}, {}, {{"m1", 11.0, 3, 110}, {"m2", 4.0, 1, 40}}},
      {"2025-01-02", "2025-01-02", {{"m2", 4.0, 1, 40}, {"m1", 2.0, 1, 20}}},
      {{}, "2025-01-01", {{"m1", 1.0, 1, 10}}},
      {"2025-01-04", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.start) + ".." + ::testing::PrintToString(c.end));
    auto got = store_->query_by_model_ranged(range(c.start, c.end));
    ASSERT_TRUE(got) << got.error().display();
    ASSERT_EQ(got->size(), c.models.size());
    for (std::size_t i = 0; i < got->size(); ++i) {
      const auto& [model, usd, calls, in] = c.models[i];
      EXPECT_EQ((*got)[i].model, model);
      EXPECT_DOUBLE_EQ((*got)[i].total_cost_usd, usd);
      EXPECT_EQ((*got)[i].call_count, calls);
      EXPECT_EQ((*got)[i].total_input_tokens, in);
    }
  }
  auto all = *store_->query_by_model_ranged({});
  // The blank currency on the 8.0 row counts as USD, so m1 has 1 + 8 = 9 USD beside its 150 RUB.
  EXPECT_EQ(all[0].cost, (std::vector<types::CurrencyAmount>{{"RUB", 150.0}, {"USD", 9.0}}));
  EXPECT_EQ(all[1].cost, (std::vector<types::CurrencyAmount>{{"USD", 4.0}}));

  // Days, oldest first, over a fixed condition with its bound texts.
  auto days = store_->daily_breakdown_where("1=1 AND timestamp >= ?", {"2025-01-02"});
  ASSERT_TRUE(days) << days.error().display();
  ASSERT_EQ(days->size(), 2u);
  EXPECT_EQ((*days)[0].date, "2025-01-02");
  EXPECT_DOUBLE_EQ((*days)[0].cost_usd, 6.0);
  EXPECT_EQ((*days)[0].tokens, 66u);
  EXPECT_EQ((*days)[0].calls, 2u);
  EXPECT_EQ((*days)[0].cost, (std::vector<types::CurrencyAmount>{{"RUB", 150.0}, {"USD", 4.0}}));
  EXPECT_EQ((*days)[1].date, "2025-01-03");
  // A bind list that does not match the condition's parameters is refused.
  EXPECT_FALSE(store_->daily_breakdown_where("timestamp >= ?1", {}));
  EXPECT_FALSE(store_->daily_breakdown_where("1=1", {"x"}));

  // Per agent, one grouped read for all of them.
  auto agents = store_->query_radur_rollup_ranged(range("2025-01-02", {}));
  ASSERT_TRUE(agents) << agents.error().display();
  ASSERT_EQ(agents->size(), 2u);
  // Agent B has the 4.0 and 8.0 rows in range, hence 12.0. Both had blank currencies and merge
  // into one USD amount.
  const auto& b = agents->at(*types::RadurId::parse(kB));
  EXPECT_EQ(b.call_count, 2u);
  EXPECT_EQ(b.input_tokens, 120u);
  EXPECT_EQ(b.output_tokens, 12u);
  EXPECT_EQ(b.tool_calls, 2u);
  EXPECT_DOUBLE_EQ(b.cost_usd, 12.0);
  EXPECT_EQ(b.costs, (std::vector<types::CurrencyAmount>{{"USD", 12.0}}));
}

// Nearest rank takes the value at position 0.95 × n, rounded up, in the sorted latencies, so the
// result is always a latency that occurred.
TEST_F(UsageAnalyticsTest, NearestRankPercentileAndLatencyStatistics) {
  struct Case {
    std::vector<std::int64_t> latencies;
    std::uint64_t p95, min, max;
    double avg;
  };
  auto run = [](int from, int to) {
    std::vector<std::int64_t> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
  };
  // With 20 values the position is 19; with 10 it is 9.5, rounded up to the 10th; with 3 it is
  // 2.85, giving the largest. Zero latencies count as samples, so 0, 10, 20 averages 10 and not
  // 15.
  const Case cases[] = {
      {run(1, 20), 19, 1, 20, 10.5}, {run(1, 100), 95, 1, 100, 50.5}, {run(1, 10), 10, 1, 10, 5.5},
      {{7}, 7, 7, 7, 7.0},           {{0, 0}, 0, 0, 0, 0.0},           {{0, 10, 20}, 20, 0, 20, 10.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.latencies));
    // Removes the previous case's rows, which would otherwise mix into this sample. The connection
    // goes back at the end of the statement, before seed() asks for one.
    ASSERT_TRUE((*store_->pool()->get())->execute("DELETE FROM usage_events"));
    std::vector<Row> rows;
    for (auto l : c.latencies) rows.push_back({kA, "2025-01-01T00:00:00+00:00", "m", 0.5, 0.5, "USD", 0, 0, l});
    seed(rows);
    auto got = store_->query_model_performance_ranged({});
    ASSERT_TRUE(got) << got.error().display();
    ASSERT_EQ(got->size(), 1u);
    const auto& p = (*got)[0];
    EXPECT_EQ(p.p95_latency_ms, c.p95);
    EXPECT_EQ(p.min_latency_ms, c.min);
    EXPECT_EQ(p.max_latency_ms, c.max);
    EXPECT_DOUBLE_EQ(p.avg_latency_ms, c.avg);
    EXPECT_DOUBLE_EQ(p.avg_latency_per_call, c.avg);
    EXPECT_DOUBLE_EQ(p.cost_per_call, 0.5);
  }
}

TEST_F(UsageAnalyticsTest, AgentIdsThatAreNotUuidsAndRecentWindows) {
  const auto now = core::now_utc();
  const auto at = [&](std::chrono::seconds ago) { return core::format_rfc3339_offset(now - ago); };
  using std::chrono::seconds;
  // The ages straddle two windows: two rows fall within the last hour and three within the last
  // day.
  seed({{kA, at(seconds(60)), "m", 1.0, 1.0, "USD", 5, 5, 0, "telegram"},
        {kB, at(seconds(120)), "m", 3.0, 3.0, "USD", 1, 1, 0, ""},
        {kB, at(seconds(2 * 86'400)), "m", 9.0, 9.0, "USD", 0, 0, 0, "telegram"},
        {kA, at(seconds(7200)), "m", 1.0, 1.0, "USD", 0, 0, 0, "discord"}});

  auto channels = store_->query_channel_counts_since(now - seconds(86'400));
  ASSERT_TRUE(channels) << channels.error().display();
  // Agent B's recent row has an empty channel and is not counted, and its telegram row is two days
  // old, so one event each remains.
  EXPECT_EQ(*channels, (std::map<std::string, std::uint64_t>{{"discord", 1}, {"telegram", 1}}));

  auto hour = store_->query_radur_rollup_last_hour();
  ASSERT_TRUE(hour);
  // The 7200-second-old row of A lies outside the hour, leaving one call with 5 input tokens.
  EXPECT_EQ(hour->at(*types::RadurId::parse(kA)).input_tokens, 5u);
  EXPECT_EQ(hour->at(*types::RadurId::parse(kA)).call_count, 1u);

  // The two queries treat an unparseable agent id differently: the ranged rollup leaves the row
  // out, while today's costs fail as a whole and name the id.
  seed({{"not-a-uuid", at(seconds(30)), "m", 0.5}});
  auto rollup = store_->query_radur_rollup_ranged({});
  ASSERT_TRUE(rollup);  // the row is skipped
  EXPECT_EQ(rollup->size(), 2u);
  auto today = store_->query_today_radur_costs();
  ASSERT_FALSE(today);
  EXPECT_NE(today.error().display().find("invalid radur_id 'not-a-uuid' in usage rollup: "), std::string::npos)
      << today.error().display();
  // Once the row is gone the same query succeeds, so that row alone caused the failure.
  ASSERT_TRUE((*store_->pool()->get())->execute("DELETE FROM usage_events WHERE radur_id = 'not-a-uuid'"));
  today = store_->query_today_radur_costs();
  ASSERT_TRUE(today);
  // Highest spend first; only today's rows (the test may straddle midnight,
  // so the older rows of A may or may not count).
  ASSERT_FALSE(today->empty());
  // Compares neighbours, so equal spends are accepted and a single agent passes without a
  // comparison.
  for (std::size_t i = 1; i < today->size(); ++i) EXPECT_GE((*today)[i - 1].second, (*today)[i].second);
}

}  // namespace
}  // namespace corvexa::memory
