/*
 * Answers read-only queries on the usage ledger, as JSON or as one CSV download. Four handlers
 * start with `ranged_read`, which parses the query, checks the dates and opens the ledger;
 * `usage_daily` and `usage_export` go through the same stages themselves because they look at a
 * further parameter in between. A stage that fails yields a finished response, carried as the
 * error of a `std::expected` and handed on unchanged. `usage_stats` and `radur_budget_ranking`
 * walk the agent registry instead and match it to the ledger by id, leaving out agents the caller
 * may not see. The functions after the unnamed namespace can be called from other files.
 */
#include "api/routes/books/usage_routes.h"

#include <chrono>
#include <cmath>
#include <map>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/http/query_string.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "kernel/api/books_port.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/radur_lookup_port.h"
#include "memory/db/store_support.h"
#include "memory/memory_substrate.h"
#include "memory/usage/usage_export.h"

namespace corvexa::api::routes::books {
namespace {

// The longest rolling window of the daily breakdown, in days.
constexpr std::uint32_t kMaxDailyWindow = 366;
// Applies when `days` is absent. It passes through the same range check as a given value, so it
// has to stay between 1 and `kMaxDailyWindow`.
constexpr std::uint32_t kDefaultDailyWindow = 7;

// Keeps the order of the input. Starting from an explicit array makes an empty list come out as
// `[]` rather than null.
Json amounts(const std::vector<types::CurrencyAmount>& costs) {
  Json out = Json::array();
  for (const auto& cost : costs) out.push_back(Json{{"currency", cost.currency}, {"amount", usage_number(cost.amount)}});
  return out;
}

// The six keys every per-model summary starts with.
Json model_usage_json(const memory::ModelUsage& row) {
  // `usage_by_model` sends this object as it is, while `usage_by_model_performance` adds its
  // latency keys to it, so a key changed here changes both answers.
  Json out = Json::object();
  out["model"] = row.model;
  out["total_cost_usd"] = usage_number(row.total_cost_usd);
  out["cost"] = amounts(row.cost);
  out["total_input_tokens"] = row.total_input_tokens;
  out["total_output_tokens"] = row.total_output_tokens;
  out["call_count"] = row.call_count;
  return out;
}

// The ledger of the running kernel, or none.
std::optional<memory::UsageStore> usage_store(const AppState& state) {
  const auto& books = radur::ports_of(state).books;
  // Callers turn the empty result into the "kernel unavailable" answer.
  if (!books) return std::nullopt;
  return books->usage_ledger();
}

// The query, or the plain 400 of an unreadable one.
std::expected<QueryString, HttpResponse> query_of(const HttpRequest& request) {
  auto query = QueryString::parse(request.query);
  if (!query) return std::unexpected(plain_bad_request(std::move(query.error())));
  return std::move(*query);
}

// Missing parameters are passed on as empty optionals, which leaves that side of the range open.
std::expected<memory::DateRange, HttpResponse> range_of(const QueryString& query) {
  return parse_range(query.text("start_date"), query.text("end_date"));
}

// The range of a request and the ledger to read it from.
struct RangedRead {
  // Holds parsed dates, not views into the query, so it can outlive the `QueryString` it came
  // from.
  memory::DateRange range;
  memory::UsageStore store;
};

// The order of the stages decides which error wins: a bad query or date is reported even when the
// ledger is unavailable too.
std::expected<RangedRead, HttpResponse> ranged_read(const AppState& state, const HttpRequest& request) {
  auto query = query_of(request);
  if (!query) return std::unexpected(std::move(query.error()));
  auto range = range_of(*query);
  if (!range) return std::unexpected(std::move(range.error()));
  auto store = usage_store(state);
  if (!store) return std::unexpected(radur::kernel_unavailable());
  return RangedRead{std::move(*range), std::move(*store)};
}

HttpResponse usage_summary(const AppState& state, const HttpRequest& request) {
  auto read = ranged_read(state, request);
  // On failure `read` already holds the complete answer, so it is returned without adding
  // anything.
  if (!read) return std::move(read.error());
  auto summary = read->store.query_summary_ranged(std::nullopt, read->range);
  if (!summary) return usage_query_error(summary.error());
  Json body = Json::object();
  body["total_input_tokens"] = summary->total_input_tokens;
  body["total_output_tokens"] = summary->total_output_tokens;
  body["total_cost_usd"] = usage_number(summary->total_cost_usd);
  body["cost"] = amounts(summary->costs);
  body["call_count"] = summary->call_count;
  body["total_tool_calls"] = summary->total_tool_calls;
  return json_response(body);
}

HttpResponse usage_by_model_performance(const AppState& state, const HttpRequest& request) {
  auto read = ranged_read(state, request);
  if (!read) return std::move(read.error());
  auto rows = read->store.query_model_performance_ranged(read->range);
  if (!rows) return usage_query_error(rows.error());
  Json models = Json::array();
  for (const auto& row : *rows) {
    // Starts from the shared keys, so a client can read both per-model answers the same way.
    Json out = model_usage_json(row);
    // Averages and ratios are floating point and go through `usage_number`; the minimum, maximum
    // and p95 are written directly.
    out["avg_latency_ms"] = usage_number(row.avg_latency_ms);
    out["min_latency_ms"] = row.min_latency_ms;
    out["max_latency_ms"] = row.max_latency_ms;
    out["p95_latency_ms"] = row.p95_latency_ms;
    out["cost_per_call"] = usage_number(row.cost_per_call);
    out["avg_latency_per_call"] = usage_number(row.avg_latency_per_call);
    models.push_back(std::move(out));
  }
  return json_response(Json{{"models", std::move(models)}});
}

HttpResponse usage_by_model(const AppState& state, const HttpRequest& request) {
  auto read = ranged_read(state, request);
  if (!read) return std::move(read.error());
  auto rows = read->store.query_by_model_ranged(read->range);
  if (!rows) return usage_query_error(rows.error());
  Json models = Json::array();
  for (const auto& row : *rows) models.push_back(model_usage_json(row));
  return json_response(Json{{"models", std::move(models)}});
}

// Whether the caller may see the agent's usage: administrators, owners and
// callers without a name see every agent; others only the agents their
// manifest names them the author of.
bool caller_can_see_radur_entry(const std::optional<AuthenticatedApiUser>& caller, const types::RadurEntry& entry) {
  if (!caller || caller->role == types::UserRole::Admin || caller->role == types::UserRole::Owner) return true;
  // The link between caller and agent is the author's name in the manifest, compared without
  // regard to ASCII case: "Ana" sees the agents of "ana".
  return core::ascii_iequals(entry.manifest.author, caller->name);
}

HttpResponse usage_stats(const AppState& state, const HttpRequest& request) {
  auto read = ranged_read(state, request);
  if (!read) return std::move(read.error());
  const auto& agents = radur::ports_of(state).agents;
  if (!agents) return radur::kernel_unavailable();
  auto rollups = read->store.query_radur_rollup_ranged(read->range);
  if (!rollups) return usage_query_error(rollups.error());
  Json items = Json::array();
  // The registry drives the list. A registered agent without usage still gets an item, while
  // ledger entries whose agent is no longer registered are left out.
  for (const auto& entry : agents->radur_entries()) {
    if (!caller_can_see_radur_entry(request.user, *entry)) continue;
    const auto found = rollups->find(entry->id);
    // Stands in for an agent that has no ledger entry. `r` may refer to it, so it has to live as
    // long as the loop body does.
    const memory::RadurUsageRollup none;
    const memory::RadurUsageRollup& r = found == rollups->end() ? none : found->second;
    Json out = Json::object();
    out["radur_id"] = entry->id.to_string();
    out["name"] = entry->name;
    out["is_hand"] = entry->is_hand;
    out["total_tokens"] = r.input_tokens + r.output_tokens;
    out["input_tokens"] = r.input_tokens;
    out["output_tokens"] = r.output_tokens;
    out["total_cost_usd"] = usage_number(r.cost_usd);
    // Here `cost` repeats the USD number and the list by currency is called `costs`; in the
    // per-model answers `cost` is that list. Clients depend on the difference.
    out["cost"] = usage_number(r.cost_usd);
    out["costs"] = amounts(r.costs);
    out["call_count"] = r.call_count;
    out["tool_calls"] = r.tool_calls;
    items.push_back(std::move(out));
  }
  return json_response(whole_page(std::move(items)));
}

// GET "/budget/agents": today's spend of each visible agent that spent
// anything, beside its cost caps, in the registry's order.
HttpResponse radur_budget_ranking(const AppState& state, const HttpRequest& request) {
  const auto& agents = radur::ports_of(state).agents;
  auto store = usage_store(state);
  if (!agents || !store) return radur::kernel_unavailable();
  // Takes no date range: the figures are today's, whatever the query string says.
  auto costs = store->query_today_radur_costs();
  if (!costs) return usage_query_error(costs.error());
  // Keyed by agent id, so each registry entry finds its spend by lookup instead of a scan of the
  // cost list.
  std::map<types::RadurId, double> today(costs->begin(), costs->end());
  Json items = Json::array();
  for (const auto& entry : agents->radur_entries()) {
    if (!caller_can_see_radur_entry(request.user, *entry)) continue;
    const auto found = today.find(entry->id);
    const double spent = found == today.end() ? 0.0 : found->second;
    // Written as a negated comparison so that NaN is skipped together with zero and negative
    // amounts.
    if (!(spent > 0.0)) continue;
    const auto& quota = entry->manifest.resources;
    Json out = Json::object();
    out["radur_id"] = entry->id.to_string();
    out["name"] = entry->name;
    out["daily_cost_usd"] = usage_number(spent);
    out["hourly_limit"] = usage_number(quota.max_cost_per_hour_usd);
    out["daily_limit"] = usage_number(quota.max_cost_per_day_usd);
    out["monthly_limit"] = usage_number(quota.max_cost_per_month_usd);
    // An unset cap is sent as 0, so a client cannot tell it from a cap that was set to 0.
    out["max_llm_tokens_per_hour"] = quota.max_llm_tokens_per_hour.value_or(0);
    items.push_back(std::move(out));
  }
  return json_response(whole_page(std::move(items)));
}

// The oldest event's timestamp text, none for an empty ledger.
std::expected<std::optional<std::string>, types::CorvexaError> first_event_date(const memory::UsageStore& store) {
  // The borrowed connection has to stay in scope until the query's result has been read.
  auto conn = memory::borrow(*store.pool());
  if (!conn) return std::unexpected(std::move(conn.error()));
  // MIN over an empty table still returns one row, holding NULL. Hence the two nested optionals:
  // the outer one says whether there was a row, the inner one whether it held a value. On text,
  // MIN gives the oldest event as long as timestamps sort in time order.
  auto first = (*conn)->query_optional<std::optional<std::string>>("SELECT MIN(timestamp) FROM usage_events");
  if (!first) return std::unexpected(memory::memory_error(std::move(first.error())));
  // No row at all is treated like a NULL: there is no first date.
  if (!*first) return std::optional<std::string>();
  return std::move(**first);
}

HttpResponse usage_daily(const AppState& state, const HttpRequest& request) {
  auto query = query_of(request);
  if (!query) return std::move(query.error());
  // Two levels: an error means `days` could not be read as a number, an empty optional means it
  // was not given.
  auto days = query->u32("days");
  if (!days) return plain_bad_request(std::move(days.error()));
  auto range = range_of(*query);
  if (!range) return std::move(range.error());
  // One date is enough to leave the rolling window, so `days` together with just `start_date` is
  // refused as well.
  const bool bounded = range->start || range->end;
  if (bounded && *days) {
    return to_response(ApiErrorResponse::bad_request(
        "`days` cannot be combined with `start_date` / `end_date`; use `days` for a rolling window or the dates "
        "for a calendar range"));
  }
  auto store = usage_store(state);
  if (!store) return radur::kernel_unavailable();

  std::expected<std::vector<memory::DailyBreakdown>, types::CorvexaError> rows;
  if (bounded) {
    // The range supplies its own SQL text and the values to bind. It is appended directly to
    // `1=1`, so that text has to begin with its own connective.
    auto [condition, binds] = range->sql_and_binds();
    rows = store->daily_breakdown_where("1=1" + condition, binds);
  } else {
    const std::uint32_t window = days->value_or(kDefaultDailyWindow);
    // Zero is refused along with values above the limit. The check comes before the query, so a
    // refused window costs no database read.
    if (window < 1 || window > kMaxDailyWindow) {
      return to_response(ApiErrorResponse::bad_request(
          fmt::format("`days` must be between 1 and {} (got {}); for a longer window use GET /api/usage/export",
                      kMaxDailyWindow, window)));
    }
    // The bound is a moment, not midnight: with 7 days at noon it lies at noon seven days ago, so
    // the rows can touch eight calendar dates, the first one in part. SQLite's 'now' is UTC, and
    // the comparison is on text, so stored timestamps need the same layout.
    rows = store->daily_breakdown_where("timestamp > strftime('%Y-%m-%dT%H:%M:%S', 'now', ?1)",
                                        {fmt::format("-{} days", window)});
  }
  // These three reads do not depend on the window; they describe today and the ledger as a whole.
  const auto today = store->query_today_cost();
  const auto today_costs = store->query_today_costs();
  const auto first = first_event_date(*store);
  const std::uint32_t retention_days = state.kernel->config_ref()->usage.retention_days;
  // All queries have run by now. If several failed, the first in this order is the one logged, and
  // one failure is enough to drop the whole answer.
  if (!rows) return usage_query_error(rows.error());
  if (!today) return usage_query_error(today.error());
  if (!today_costs) return usage_query_error(today_costs.error());
  if (!first) return usage_query_error(first.error());

  Json out_days = Json::array();
  for (const auto& day : *rows) {
    out_days.push_back(Json{{"date", day.date},
                            {"cost_usd", usage_number(day.cost_usd)},
                            {"cost", amounts(day.cost)},
                            {"tokens", day.tokens},
                            {"calls", day.calls}});
  }
  Json body = Json::object();
  body["days"] = std::move(out_days);
  body["today_cost_usd"] = usage_number(*today);
  body["today_costs"] = amounts(*today_costs);
  // An explicit null tells the client that the ledger holds no events.
  body["first_event_date"] = *first ? Json(**first) : Json(nullptr);
  body["retention_days"] = retention_days;
  return json_response(body);
}

// The CSV body of one export: the export runs on a thread of its own and
// hands its chunks through a bounded channel, so a slow client slows the
// database read instead of filling memory. A client that goes away closes
// the channel, which ends the export at its next chunk.
class UsageExportStream final : public BodyStream {
 public:
  // Takes its arguments by value because the export goes on after the request handler has
  // returned.
  UsageExportStream(memory::UsageStore store, memory::DateRange range,
                    std::unordered_map<std::string, std::string> names) {
    // The capacity counts chunks, not bytes; it bounds how far the export can run ahead of the
    // client.
    auto [sender, receiver] = core::bounded_channel<memory::UsageExportChunk>(memory::kUsageExportQueueChunks);
    receiver_ = std::move(receiver);
    // The thread owns all it works on and shares just the channel with this object. The lambda is
    // `mutable` so that the sender can be moved on into the export.
    worker_ = std::jthread([store = std::move(store), range = std::move(range), names = std::move(names),
                            sender = std::move(sender)]() mutable {
      memory::run_usage_export(store, range, names, std::move(sender));
    });
  }
  // The order matters: a worker waiting on a full channel is released by the close, whereas
  // joining first could wait forever.
  ~UsageExportStream() override {
    receiver_.close();
    if (worker_.joinable()) worker_.join();
  }

  std::optional<std::string> next(std::stop_token stop) override {
    // Waits for the next chunk or for `stop`. The result is checked twice, first for whether a
    // chunk came and then for whether it holds data rather than an error.
    auto chunk = receiver_.receive(stop);
    // An error ends the body early: the client sees it break off.
    if (!chunk || !*chunk) return std::nullopt;
    return std::move(**chunk);
  }

 private:
  core::ChannelReceiver<memory::UsageExportChunk> receiver_;
  // Declared after the receiver so that it is destroyed first, and started in the constructor once
  // the receiver is in place.
  std::jthread worker_;
};

// The download's file name for the dates given.
std::string export_file_name(const memory::DateRange& range) {
  // Zero padding keeps names the same length and makes them sort by date: March 5 is written as
  // 03-05.
  const auto day = [](const std::chrono::year_month_day& d) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                       static_cast<unsigned>(d.day()));
  };
  // The case with both dates has to be tested first, or the single-date checks below would catch
  // it.
  if (range.start && range.end) return fmt::format("corvexa-usage-{}-to-{}.csv", day(*range.start), day(*range.end));
  if (range.start) return fmt::format("corvexa-usage-from-{}.csv", day(*range.start));
  if (range.end) return fmt::format("corvexa-usage-through-{}.csv", day(*range.end));
  return "corvexa-usage-all.csv";
}

HttpResponse usage_export(const AppState& state, const HttpRequest& request) {
  auto query = query_of(request);
  if (!query) return std::move(query.error());
  auto range = range_of(*query);
  if (!range) return std::move(range.error());
  // An empty `format` counts as absent. The comparison is exact, so "CSV" is refused; the message
  // quotes the value as a JSON string, which escapes special characters in it.
  if (const auto format = query->text("format"); format && !format->empty() && *format != "csv") {
    return to_response(ApiErrorResponse::bad_request(
        fmt::format("unsupported `format` {}; the only supported export format is `csv`", dump_json(Json(*format)))));
  }
  const auto& agents = radur::ports_of(state).agents;
  auto store = usage_store(state);
  if (!agents || !store) return radur::kernel_unavailable();
  std::unordered_map<std::string, std::string> names;
  // Copied on the request's thread, so the export needs no access to the registry later and uses
  // the names as they were at this moment.
  for (const auto& entry : agents->radur_entries()) names.emplace(entry->id.to_string(), entry->name);

  HttpResponse response;
  // The status is settled before the first row is read, so a failure during the export can no
  // longer become an error answer.
  response.status = 200;
  response.headers.set("content-type", "text/csv; charset=utf-8");
  response.headers.set("content-disposition", "attachment; filename=\"" + export_file_name(*range) + "\"");
  // Creating the stream starts the export at once; the range is copied into it, while the ledger
  // handle and the names are moved.
  response.stream = std::make_shared<UsageExportStream>(std::move(*store), *range, std::move(names));
  return response;
}

}  // namespace

std::expected<memory::DateRange, HttpResponse> parse_range(const std::optional<std::string>& start_date,
                                                           const std::optional<std::string>& end_date) {
  // An absent date stays distinct from an empty one: the latter is handed to the parser as empty
  // text.
  auto range = memory::DateRange::parse(start_date ? std::optional<std::string_view>(*start_date) : std::nullopt,
                                        end_date ? std::optional<std::string_view>(*end_date) : std::nullopt);
  if (!range) return std::unexpected(to_response(ApiErrorResponse::bad_request(std::move(range.error()))));
  return std::move(*range);
}

// JSON has no notation for NaN or infinity, so such values become null instead of an invalid
// document.
Json usage_number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json spend_window(double spend, double limit) {
  Json out = Json::object();
  out["spend"] = usage_number(spend);
  out["limit"] = usage_number(limit);
  // A fraction, not a percentage: a spend of 5 against a limit of 20 gives 0.25. A limit of zero
  // or below gives 0 and so avoids the division; spending beyond the limit gives more than 1.
  out["pct"] = usage_number(limit > 0.0 ? spend / limit : 0.0);
  return out;
}

// The details go to the log alone; the client gets a fixed message, so database text does not
// reach it.
HttpResponse usage_query_error(const types::CorvexaError& error) {
  core::log::event(core::log::Level::Warn, "Usage query failed", {{"error", error.display()}});
  return to_response(ApiErrorResponse::make(500, "usage_query_failed", "Internal server error"));
}

// Each handler captures its own shared pointer to the state, which keeps the state alive while the
// table holds the routes. The handlers read through it and register nothing else.
void register_usage_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/usage", Method::Get, [state](HttpRequest& request) { return usage_stats(*state, request); });
  table.add("/budget/agents", Method::Get,
            [state](HttpRequest& request) { return radur_budget_ranking(*state, request); });
  table.add("/usage/by-model", Method::Get, [state](HttpRequest& request) { return usage_by_model(*state, request); });
  table.add("/usage/summary", Method::Get, [state](HttpRequest& request) { return usage_summary(*state, request); });
  table.add("/usage/by-model/performance", Method::Get,
            [state](HttpRequest& request) { return usage_by_model_performance(*state, request); });
  table.add("/usage/daily", Method::Get, [state](HttpRequest& request) { return usage_daily(*state, request); });
  table.add("/usage/export", Method::Get, [state](HttpRequest& request) { return usage_export(*state, request); });
}

}  // namespace corvexa::api::routes::books
