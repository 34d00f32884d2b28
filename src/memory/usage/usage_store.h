#pragma once

// The usage ledger: one row per metered model call in `usage_events`, and
// the sums budgets and reports need (an agent's, a user's, a provider's or
// everyone's US-dollar spend over the last hour, since the start of the day
// and of the month; a provider's tokens over the last hour; today's native
// spend per currency; a summary over a date range). Its one operation with a
// design of its own checks the agent, global and provider limits against the
// sums and inserts the row inside one write transaction, so two calls that
// finish together cannot each pass a limit that together they break.
//
// Threading: shared by reference; every call takes its own pooled
// connection, and concurrent check-and-records serialise on SQLite's write
// lock.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sqlite/connection.h"
#include "core/time.h"
#include "memory/db/connection_pool.h"
#include "memory/usage/usage_reports.h"
#include "types/error.h"
#include "types/identity/ids.h"
#include "types/model/currency.h"

namespace corvexa::memory {

// One metered call as handed to the store; the row id and time are made
// when it is inserted.
struct UsageRecord {
  types::RadurId radur_id;
  std::string model;
  std::string provider;  // empty: no provider limit applies
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  double cost = 0.0;  // in `currency`
  std::string currency{types::kUsd};
  double cost_usd = 0.0;  // what every budget sum adds
  std::uint32_t tool_calls = 0;
  std::uint64_t latency_ms = 0;
  std::optional<types::UserId> user_id;
  std::optional<std::string> channel;
  std::optional<types::SessionId> session_id;
  // The agent whose spend the call rolls up to, when not `radur_id`.
  std::optional<types::RadurId> billed_radur_id;
};

// The limits one check-and-record applies; 0 means no limit.
struct UsageLimits {
  double radur_hourly = 0.0;
  double radur_daily = 0.0;
  double radur_monthly = 0.0;
  double global_hourly = 0.0;
  double global_daily = 0.0;
  double global_monthly = 0.0;
  double provider_hourly = 0.0;
  double provider_daily = 0.0;
  double provider_monthly = 0.0;
  std::uint64_t provider_tokens_hourly = 0;
};

// The spend windows: the last hour (sliding), since 00:00 UTC today, since
// 00:00 UTC on the first of the month.
enum class UsageWindow : std::uint8_t { Hour, Day, Month };
inline constexpr std::array<UsageWindow, 3> kUsageWindows = {UsageWindow::Hour, UsageWindow::Day, UsageWindow::Month};
// "hourly", "daily" or "monthly", as budget texts name the window.
std::string_view window_word(UsageWindow window);
// The SQL condition on `timestamp` that selects `window`, against SQLite's
// own clock (fixed text, no parameters).
std::string_view window_predicate(UsageWindow window);

struct UsageSummary {
  std::uint64_t total_input_tokens = 0;
  std::uint64_t total_output_tokens = 0;
  double total_cost_usd = 0.0;
  std::vector<types::CurrencyAmount> costs;  // native cost per currency, by code
  std::uint64_t call_count = 0;
  std::uint64_t total_tool_calls = 0;
};

// One usage event of an agent as its events view lists it; negative
// counts read as 0.
struct RadurEventRow {
  std::string timestamp;
  std::string model;
  std::string provider;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  double cost = 0.0;  // in `currency`
  std::string currency;  // "USD" when the stored code is blank
  double cost_usd = 0.0;
  std::uint64_t tool_calls = 0;
  std::uint64_t latency_ms = 0;
};

// Whole UTC days, both ends inclusive; either end may be open.
struct DateRange {
  std::optional<std::chrono::year_month_day> start;
  std::optional<std::chrono::year_month_day> end;

  // Reads the query fields "start_date" and "end_date" (YYYY-MM-DD; absent or
  // blank: open). Fails with the text the API answers.
  static std::expected<DateRange, std::string> parse(std::optional<std::string_view> start_date,
                                                     std::optional<std::string_view> end_date);
  // The SQL conditions (" AND timestamp >= ?" ...) and the texts to bind to
  // them, in order; empty for an open range.
  std::pair<std::string, std::vector<std::string>> sql_and_binds() const;
};

class UsageStore {
 public:
  explicit UsageStore(std::shared_ptr<ConnectionPool> pool) : pool_(std::move(pool)) {}

  // Inserts `record` on `c` (a connection or open transaction of the
  // caller's). Refuses a cost that is not finite and non-negative.
  static std::expected<void, types::CorvexaError> insert_record(core::sqlite::Connection& c, const UsageRecord& record);

  // Inserts `record` on a pooled connection, without any limit test.
  std::expected<void, types::CorvexaError> record(const UsageRecord& record) const;

  // US-dollar spend in `window` of an agent, a user, a provider (exact
  // match) or everyone.
  std::expected<double, types::CorvexaError> radur_spend(const types::RadurId& radur, UsageWindow window) const;
  std::expected<double, types::CorvexaError> user_spend(const types::UserId& user, UsageWindow window) const;
  std::expected<double, types::CorvexaError> provider_spend(std::string_view provider, UsageWindow window) const;
  std::expected<double, types::CorvexaError> global_spend(UsageWindow window) const;
  // A provider's input plus output tokens of the last hour.
  std::expected<std::uint64_t, types::CorvexaError> query_provider_tokens_hourly(std::string_view provider) const;
  // The agent's input plus output tokens of the last hour.
  std::expected<std::uint64_t, types::CorvexaError> query_radur_tokens_hourly(const types::RadurId& radur) const;

  // The same sums by their window.
  auto query_hourly(const types::RadurId& r) const { return radur_spend(r, UsageWindow::Hour); }
  auto query_daily(const types::RadurId& r) const { return radur_spend(r, UsageWindow::Day); }
  auto query_monthly(const types::RadurId& r) const { return radur_spend(r, UsageWindow::Month); }
  auto query_user_hourly(const types::UserId& u) const { return user_spend(u, UsageWindow::Hour); }
  auto query_user_daily(const types::UserId& u) const { return user_spend(u, UsageWindow::Day); }
  auto query_user_monthly(const types::UserId& u) const { return user_spend(u, UsageWindow::Month); }
  auto query_provider_hourly(std::string_view p) const { return provider_spend(p, UsageWindow::Hour); }
  auto query_provider_daily(std::string_view p) const { return provider_spend(p, UsageWindow::Day); }
  auto query_provider_monthly(std::string_view p) const { return provider_spend(p, UsageWindow::Month); }
  auto query_global_hourly() const { return global_spend(UsageWindow::Hour); }
  auto query_today_cost() const { return global_spend(UsageWindow::Day); }
  auto query_global_monthly() const { return global_spend(UsageWindow::Month); }

  // Today's native spend per currency, ordered by code.
  std::expected<std::vector<types::CurrencyAmount>, types::CorvexaError> query_today_costs() const;
  // Totals over every row (or one agent's) inside `range`.
  std::expected<UsageSummary, types::CorvexaError> query_summary_ranged(const std::optional<types::RadurId>& radur,
                                                                        const DateRange& range) const;
  // The newest `limit` usage events of the agent whose id text is
  // `radur_id`, newest first. One pooled connection; blocking.
  std::expected<std::vector<RadurEventRow>, types::CorvexaError> recent_radur_events(std::string_view radur_id,
                                                                                    std::uint32_t limit) const;

  // Read-side summaries. Each takes one pooled connection and a fixed
  // number of grouped statements whatever the number of agents, models or
  // days; a failure of any statement or column (a NULL included) is a
  // Memory error and no partial result. Ranged ones cover whole UTC days.

  // Per model, highest USD spend first.
  std::expected<std::vector<ModelUsage>, types::CorvexaError> query_by_model_ranged(const DateRange& range) const;
  // Per model with latencies, highest USD spend first.
  std::expected<std::vector<ModelPerformance>, types::CorvexaError> query_model_performance_ranged(
      const DateRange& range) const;
  // Per UTC day, oldest first, over the rows that `condition` selects.
  // `condition` is SQL text of the caller's own making and must never carry
  // an outside value: those travel in `binds` (?1, ?2, ... in order), whose
  // number must match the condition's placeholders.
  std::expected<std::vector<DailyBreakdown>, types::CorvexaError> daily_breakdown_where(
      std::string_view condition, const std::vector<std::string>& binds) const;
  // Per agent; rows whose agent id is not a UUID are skipped with a warning.
  std::expected<std::map<types::RadurId, RadurUsageRollup>, types::CorvexaError> query_radur_rollup_ranged(
      const DateRange& range) const;
  // Each agent's USD spend since 00:00 UTC today, highest first; a row whose
  // agent id is not a UUID fails the whole query.
  std::expected<std::vector<std::pair<types::RadurId, double>>, types::CorvexaError> query_today_radur_costs() const;
  // Events per non-empty channel at or after `since`.
  std::expected<std::map<std::string, std::uint64_t>, types::CorvexaError> query_channel_counts_since(
      core::Timestamp since) const;
  // Per agent over the last hour (sliding): tokens, calls and tool calls.
  std::expected<std::map<types::RadurId, RadurUsageRollup>, types::CorvexaError> query_radur_rollup_last_hour() const;

  // Calls `row` with each event inside `range`, oldest first, on one pooled
  // connection and one statement; stops at the first error of its own or of
  // the callback and answers it.
  std::expected<void, types::CorvexaError> for_each_export_row(
      const DateRange& range,
      const std::function<std::expected<void, types::CorvexaError>(const UsageExportRow&)>& row) const;

  // Checks the agent's, the global and the provider's limits against the
  // spend already stored plus this record, and inserts it only when all
  // hold, in one BEGIN IMMEDIATE transaction. A passed limit is
  // QuotaExceeded naming it; nothing is inserted then.
  std::expected<void, types::CorvexaError> check_all_with_provider_and_record(const UsageRecord& record,
                                                                             const UsageLimits& limits) const;

  const std::shared_ptr<ConnectionPool>& pool() const { return pool_; }

 private:
  // Input plus output tokens of the last hour of the rows whose `column` (a
  // name of this file's own choosing, never outside text) equals `value`.
  std::expected<std::uint64_t, types::CorvexaError> tokens_hourly(std::string_view column,
                                                                  std::string_view value) const;
  std::expected<double, types::CorvexaError> sum_cost(std::string_view filter, std::optional<std::string> bind,
                                                       UsageWindow window) const;

  std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace corvexa::memory
