// The usage reports over a booted kernel's ledger: the summary, the
// per-model performance and the daily breakdown, each reached through the
// served route table, with the query refusals in the order the handlers
// make them.

#include "api/routes/books/usage_routes.h"

#include <gtest/gtest.h>

#include "api/routes/handler_table.h"
#include "api/routes/route_fixture.h"
#include "memory/memory_substrate.h"
#include "memory/usage/usage_export.h"
#include "memory/usage/usage_store.h"

namespace corvexa::api::routes {
namespace {

class UsageRoute : public RouteTest {
 protected:
  void SetUp() override {
    RouteTest::SetUp();
    // The fixture owns the state; the table only borrows it.
    shared_ = std::shared_ptr<AppState>(std::shared_ptr<AppState>(), &state_);
    table_ = served_handlers(shared_);
  }

  // Each row has 10 input tokens, 5 output tokens and one tool call, so the totals in the tests
  // are multiples of the row count. The given cost is stored both as the original amount and as
  // the dollar amount, whatever the currency says.
  void record(std::string model, double cost_usd, std::uint64_t latency_ms, std::string currency = "USD") {
    memory::UsageStore store(shared_->kernel->connection_pool());
    memory::UsageRecord row;
    row.radur_id = *types::RadurId::parse(radur_);
    row.model = std::move(model);
    row.provider = "fake-local";
    row.input_tokens = 10;
    row.output_tokens = 5;
    row.cost = cost_usd;
    row.currency = std::move(currency);
    row.cost_usd = cost_usd;
    row.tool_calls = 1;
    row.latency_ms = latency_ms;
    // A fatal assertion in a helper ends only the helper; the test itself would go on with a row
    // missing.
    ASSERT_TRUE(store.record(row));
  }

  HttpResponse get(std::string_view path, std::string query = {}) {
    HttpRequest r;
    r.method = "GET";
    r.query = std::move(query);
    // `path` is looked up as the registered pattern. A miss is recorded and gives an empty answer
    // instead of a call to an empty handler.
    const RouteHandler handler = table_.find(path, Method::Get);
    EXPECT_TRUE(handler) << path;
    return handler ? handler(r) : HttpResponse{};
  }

  std::shared_ptr<AppState> shared_;
  HandlerTable table_;
};

TEST_F(UsageRoute, SummaryPerformanceAndDailyReportTheLedger) {
  // Three rows whose costs add up to 0.5 + 0.25 + 0.01 = 0.76, two of them for the same model. The
  // last one has a blank currency.
  record("gpt-4o", 0.5, 100);
  record("gpt-4o", 0.25, 0);
  record("gpt-4o-mini", 0.01, 40, "");

  const HttpResponse summary = get("/usage/summary");
  ASSERT_EQ(summary.status, 200u) << summary.body;
  const Json s = Json::parse(summary.body);
  EXPECT_EQ(s["total_input_tokens"], 30);
  EXPECT_EQ(s["total_output_tokens"], 15);
  // Sums of doubles are compared with a tolerance, since 0.01 has no exact binary form.
  EXPECT_NEAR(s["total_cost_usd"].get<double>(), 0.76, 1e-9);
  EXPECT_EQ(s["call_count"], 3);
  EXPECT_EQ(s["total_tool_calls"], 3);
  ASSERT_EQ(s["cost"].size(), 1u);
  EXPECT_EQ(s["cost"][0]["currency"], "USD") << "a blank currency counts as USD";

  const HttpResponse performance = get("/usage/by-model/performance");
  ASSERT_EQ(performance.status, 200u) << performance.body;
  const Json models = Json::parse(performance.body)["models"];
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0]["model"], "gpt-4o");  // highest spend first
  // Two rows are grouped under this model, with 0.75 spent against 0.01 for the other.
  EXPECT_EQ(models[0]["call_count"], 2);
  EXPECT_EQ(models[0]["max_latency_ms"], 100);
  // For the latencies 100 and 0 the 95th percentile is the larger one.
  EXPECT_EQ(models[0]["p95_latency_ms"], 100);

  // A blank `start_date` counts as not given; otherwise the second query would be refused, as
  // `days` can't be combined with a start date. 366 is the largest number of days accepted.
  for (const std::string query : {"", "days=30&start_date=", "days=366"}) {
    const HttpResponse daily = get("/usage/daily", query);
    ASSERT_EQ(daily.status, 200u) << query << ": " << daily.body;
    const Json d = Json::parse(daily.body);
    ASSERT_EQ(d["days"].size(), 1u) << query;
    EXPECT_EQ(d["days"][0]["calls"], 3);
    // Input and output together: 3 × (10 + 5) = 45.
    EXPECT_EQ(d["days"][0]["tokens"], 45);
    EXPECT_NEAR(d["today_cost_usd"].get<double>(), 0.76, 1e-9);
    EXPECT_TRUE(d["first_event_date"].is_string());
    EXPECT_EQ(d["retention_days"], 90);
  }
}

TEST_F(UsageRoute, AnEmptyLedgerAndACalendarRange) {
  const Json empty = Json::parse(get("/usage/daily").body);
  // Having no data is reported as an empty list and a zero cost, and only the date of the first
  // event is null.
  EXPECT_EQ(empty["days"], Json::array());
  EXPECT_EQ(empty["today_cost_usd"], 0.0);
  EXPECT_EQ(empty["today_costs"], Json::array());
  EXPECT_TRUE(empty["first_event_date"].is_null());

  record("gpt-4o", 1.0, 10);
  // The same day as start and end is a valid range. The row recorded just now lies outside it, so
  // the count is 0 and the answer still a success.
  const HttpResponse past = get("/usage/summary", "start_date=2001-01-01&end_date=2001-01-01");
  ASSERT_EQ(past.status, 200u) << past.body;
  EXPECT_EQ(Json::parse(past.body)["call_count"], 0);
}

TEST_F(UsageRoute, ExportStreamsTheEventsAsCsv) {
  record("=cmd", 0.5, 10);
  record("gpt-4o", 2.0, 20);
  // A blank `format` gives CSV, and an end date without a start date is reflected in the file name
  // as `through`.
  HttpResponse answer = get("/usage/export", "end_date=2999-12-31&format=");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(answer.headers.get("content-type").value_or(""), "text/csv; charset=utf-8");
  EXPECT_EQ(answer.headers.get("content-disposition").value_or(""),
            "attachment; filename=\"corvexa-usage-through-2999-12-31.csv\"");
  // Must be fatal, because the stream is dereferenced below.
  ASSERT_TRUE(answer.stream);
  std::string csv;
  while (auto piece = answer.stream->next({})) csv += *piece;
  EXPECT_TRUE(csv.starts_with(memory::kUsageExportHeader)) << csv;
  // A model name that starts with `=` is written with a leading apostrophe, which keeps
  // spreadsheets from reading the cell as a formula.
  EXPECT_NE(csv.find(",helper,,fake-local,'=cmd,10,5,0.5,1,10,,,\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",gpt-4o,10,5,2,1,20,"), std::string::npos) << csv;

  // An empty range is a success as well and streams the header line alone.
  HttpResponse none = get("/usage/export", "start_date=2001-01-01&end_date=2001-01-02");
  ASSERT_TRUE(none.stream);
  std::string header_only;
  while (auto piece = none.stream->next({})) header_only += *piece;
  EXPECT_EQ(header_only, memory::kUsageExportHeader);
  // The format is matched with its case: `CSV` is refused.
  EXPECT_EQ(get("/usage/export", "format=CSV").status, 400u);
}

TEST_F(UsageRoute, QueryRefusals) {
  struct Case {
    std::string path;
    std::string query;
    std::string message;  // in the body
  };
  // 2024-02-30 has the right shape but is no real day. `days=0` and `days=367` lie one step
  // outside the range, while `days=-1` already fails when the query is decoded and so gets a
  // different text. A repeated field is refused instead of taking one of its values.
  const std::vector<Case> cases = {
      {"/usage/summary", "start_date=2024-02-30", "must be a calendar date in YYYY-MM-DD form"},
      {"/usage/summary", "start_date=2024-03-02&end_date=2024-03-01", "is before `start_date`"},
      {"/usage/by-model/performance", "end_date=soon", "\"soon\""},
      {"/usage/daily", "days=0", "`days` must be between 1 and 366 (got 0)"},
      {"/usage/daily", "days=367", "(got 367)"},
      {"/usage/daily", "days=30&start_date=2024-01-01", "`days` cannot be combined"},
      {"/usage/daily", "days=-1", "Failed to deserialize query string"},
      {"/usage/daily", "days=1&days=2", "duplicate field `days`"},
  };
  for (const Case& c : cases) {
    const HttpResponse answer = get(c.path, c.query);
    EXPECT_EQ(answer.status, 400u) << c.path << "?" << c.query;
    // Some refusals may be plain text and not JSON, so parsing must not throw, and the raw body is
    // searched in that case.
    const Json body = Json::parse(answer.body, nullptr, false);
    const std::string text = body.is_object() ? body["message"].get<std::string>() : answer.body;
    EXPECT_NE(text.find(c.message), std::string::npos) << c.query << ": " << answer.body;
  }
}

}  // namespace
}  // namespace corvexa::api::routes
