#pragma once

// The read-only usage reports, over the usage ledger that metering fills
// with one row per model call:
// - GET "/usage/summary" (`usage_summary`): tokens, cost, calls and tool
//   calls over an optional calendar range ("start_date", "end_date",
//   YYYY-MM-DD, both ends whole UTC days);
// - GET "/usage/by-model/performance" (`usage_by_model_performance`): the
//   same per model with latency statistics, highest spend first;
// - GET "/usage/daily" (`usage_daily`): one row per day with events over the
//   range, or over a rolling window of "days" (1 to 366, default 7), with
//   today's cost, the oldest event and the retention setting;
// - GET "/usage/export" (`usage_export`): every event of the range as a
//   streamed CSV download ("format" only "csv").
// Query refusals are 400 (plain text for an unreadable query string); a
// failed ledger query is 500 "Internal server error", code
// "usage_query_failed", its cause logged.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "api/http/message.h"
#include "core/json.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "memory/usage/usage_store.h"

namespace corvexa::api::routes::books {

// The calendar range of "start_date" and "end_date" (blank: open), or the
// 400 answer.
std::expected<memory::DateRange, HttpResponse> parse_range(const std::optional<std::string>& start_date,
                                                           const std::optional<std::string>& end_date);

// The answer to a failed usage query: logged, then 500 with the code
// "usage_query_failed".
HttpResponse usage_query_error(const types::CorvexaError& error);

// A figure of the usage and budget answers: the number, or null when it is
// not finite.
Json usage_number(double value);
// One spend window of the budget answers: {"spend", "limit", "pct"}, `pct`
// the ratio of the two (0 without a limit).
Json spend_window(double spend, double limit);

void register_usage_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::books
