/*
 * Writes usage events to the usage_events table and reads them back as spend, token counts, recent
 * rows and summaries. Queries cover either a window ending now, whose SQL text comes from
 * kWindowPredicate, or a DateRange that supplies its own SQL fragment and binds. Both ways of
 * recording end in insert_record, which works on the connection it is given;
 * check_all_with_provider_and_record relies on that to test the quotas and insert within one
 * transaction. Database errors pass through memory_error before they reach the caller.
 */
#include "memory/usage/usage_store.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "core/sqlite/transaction.h"
#include "core/text.h"
#include "core/time.h"
#include "core/uuid.h"
#include "memory/db/store_support.h"

namespace corvexa::memory {

using types::CorvexaError;
namespace chrono = std::chrono;

namespace {

// The window predicates, compared as text against SQLite's own clock.
constexpr std::array<std::string_view, 3> kWindowPredicate = {
    "timestamp > strftime('%Y-%m-%dT%H:%M:%S', 'now', '-1 hour')",
    "timestamp > strftime('%Y-%m-%dT%H:%M:%S', 'now', 'start of day')",
    "timestamp > strftime('%Y-%m-%dT%H:%M:%S', 'now', 'start of month')",
};

// The enumerator's value is the array index, so kWindowPredicate and kWindowWord must both keep
// the enumerators' order, and a new window needs an entry in each.
std::string_view predicate(UsageWindow w) { return kWindowPredicate[static_cast<std::size_t>(w)]; }
constexpr std::array<std::string_view, 3> kWindowWord = {"hourly", "daily", "monthly"};

// isfinite turns away NaN and both infinities; zero is allowed, and as a limit it means that no
// limit applies.
bool usable_money(double v) { return std::isfinite(v) && v >= 0.0; }

// Over the limit by more than floating-point noise; a NaN total never is.
bool over_limit(double projected, double limit) {
  if (std::isnan(projected)) return false;
  // The tolerance scales with the larger amount but never drops below 1e-12. With a limit of 0.3,
  // a total of 0.1 + 0.2 comes to slightly more than 0.3 in binary and still passes, while 0.31 is
  // over.
  return (projected - limit) > std::max({limit, std::abs(projected), 1.0}) * 1e-12;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares against the room left instead of adding first, since an unsigned sum would wrap to a
  // small number. With a five below the maximum and b = 10, the result is the maximum.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::int64_t as_sql_int(std::uint64_t v) {
  // SQLite integers are signed 64-bit, so a larger count is stored as the greatest signed value
  // instead of turning negative.
  return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
}

std::string ymd_text(chrono::year_month_day d) {
  // Zero padding makes text order match date order for years 0 to 9999, which the timestamp
  // comparisons in SQL depend on: 5 March 2024 gives 2024-03-05, not 2024-3-5.
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

// "%Y-%m-%d": a year (up to four digits, or a sign and digits), "-", a month
// of one or two digits, "-", a day of one or two digits, nothing else.
std::optional<chrono::year_month_day> parse_ymd(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  const bool signed_year = i < text.size() && (text[i] == '+' || text[i] == '-');
  if (signed_year) negative = text[i++] == '-';
  // Reads at most max digits from i and leaves i on the first character not taken. Finding no
  // digit at all is a failure, so "2024--01" is refused at the month.
  auto digits = [&](std::size_t max) -> std::optional<long long> {
    const std::size_t begin = i;
    long long v = 0;
    while (i < text.size() && i - begin < max && text[i] >= '0' && text[i] <= '9') {
      v = v * 10 + (text[i++] - '0');
      // Stops long before v could overflow, yet well above the greatest year chrono can hold.
      if (v > 1'000'000) return std::nullopt;
    }
    if (i == begin) return std::nullopt;
    return v;
  };
  auto year = digits(signed_year ? 8 : 4);
  // An unsigned year stops after four digits, so in "20245-01-01" the 5 stands where the dash must
  // be and the text is refused. The bounds test comes first because text[i++] reads the character.
  if (!year || i >= text.size() || text[i++] != '-') return std::nullopt;
  auto month = digits(2);
  if (!month || i >= text.size() || text[i++] != '-') return std::nullopt;
  auto day = digits(2);
  if (!day || i != text.size()) return std::nullopt;
  const long long y = negative ? -*year : *year;
  // Checked before the conversion because chrono::year does not keep a value outside its own
  // range.
  if (y < static_cast<int>(chrono::year::min()) || y > static_cast<int>(chrono::year::max())) return std::nullopt;
  chrono::year_month_day d{chrono::year(static_cast<int>(y)), chrono::month(static_cast<unsigned>(*month)),
                           chrono::day(static_cast<unsigned>(*day))};
  // Catches what the digit counts let through, such as month 13, day 0 or 2023-02-30.
  if (!d.ok()) return std::nullopt;
  return d;
}

std::expected<std::optional<chrono::year_month_day>, std::string> parse_date_field(
    std::string_view field, std::optional<std::string_view> text) {
  // A missing or blank field is a valid open end of the range and not an error; only text that is
  // present and unreadable fails.
  if (!text) return std::nullopt;
  const auto trimmed = core::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  if (auto d = parse_ymd(trimmed)) return d;
  return std::unexpected(fmt::format("`{}` must be a calendar date in YYYY-MM-DD form (got {})", field,
                                     core::quote_escaped(trimmed)));
}

// Reads the (code, sum) rows of a per-currency statement.
std::expected<std::vector<types::CurrencyAmount>, CorvexaError> currency_rows(core::sqlite::Statement& stmt) {
  // The statement must already have its parameters bound. No rows gives an empty vector, and an
  // error midway discards the entries collected so far.
  std::vector<types::CurrencyAmount> out;
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    if (!*row) return out;
    RowReader r(stmt);
    auto code = r.get<std::string>(0);
    auto amount = r.get<double>(1);
    if (r.error()) return std::unexpected(memory_error(*r.error()));
    out.push_back(types::CurrencyAmount::of(std::move(code), amount));
  }
}

std::string limit_text(std::string_view head, double spent, double cost, double limit) {
  // The head has to end with the dollar sign of the first amount, as the format adds only the
  // other two: "Global daily budget exceeded: $" with 9.5, 0.75 and 10 ends in "$9.5000 + $0.7500
  // / $10.0000".
  return fmt::format("{}{:.4f} + ${:.4f} / ${:.4f}", head, spent, cost, limit);
}

}  // namespace

std::string_view window_word(UsageWindow window) { return kWindowWord[static_cast<std::size_t>(window)]; }

std::string_view window_predicate(UsageWindow window) { return predicate(window); }

std::expected<DateRange, std::string> DateRange::parse(std::optional<std::string_view> start_date,
                                                       std::optional<std::string_view> end_date) {
  auto start = parse_date_field("start_date", start_date);
  if (!start) return std::unexpected(std::move(start.error()));
  auto end = parse_date_field("end_date", end_date);
  if (!end) return std::unexpected(std::move(end.error()));
  // Compared only when both ends are given. Equal dates are accepted and mean that one day,
  // because sql_and_binds includes the end date.
  if (*start && *end && chrono::sys_days(**end) < chrono::sys_days(**start)) {
    return std::unexpected(fmt::format(
        "`end_date` ({}) is before `start_date` ({}); supply a range whose end is on or after its start",
        ymd_text(**end), ymd_text(**start)));
  }
  return DateRange{*start, *end};
}

// The fragment starts with " AND", so the caller's SQL must already hold a WHERE condition. Its
// placeholders are unnumbered and take their values by position, start before end, which is the
// order of the returned binds.
std::pair<std::string, std::vector<std::string>> DateRange::sql_and_binds() const {
  std::pair<std::string, std::vector<std::string>> out;
  if (start) {
    out.first += " AND timestamp >= ?";
    out.second.push_back(ymd_text(*start));
  }
  if (end) {
    // The upper bound is the day after the end, exclusive, so that the whole end date counts. For
    // an end of 2024-02-28 the test is timestamp < '2024-02-29', and a text such as
    // 2024-02-28T23:59:59 sorts before that.
    const chrono::year_month_day next{chrono::sys_days(*end) + chrono::days(1)};
    // The day after the last date chrono can hold is not a valid date; the range then stays open
    // at the top.
    if (next.ok()) {
      out.first += " AND timestamp < ?";
      out.second.push_back(ymd_text(next));
    }
  }
  return out;
}

// Runs on the caller's connection instead of borrowing one, so that the insert belongs to whatever
// transaction is open there.
std::expected<void, CorvexaError> UsageStore::insert_record(core::sqlite::Connection& c, const UsageRecord& r) {
  // One infinite amount would make every sum that includes it infinite, and a negative one would
  // lower the spend the quotas are measured against, so such records are refused before anything
  // is written.
  if (!usable_money(r.cost_usd)) {
    return std::unexpected(CorvexaError::memory_msg("usage record cost_usd must be finite and non-negative"));
  }
  if (!usable_money(r.cost)) {
    return std::unexpected(CorvexaError::memory_msg("usage record cost must be finite and non-negative"));
  }
  const std::string currency = types::normalize_currency(r.currency);
  double cost = r.cost;
  double cost_usd = r.cost_usd;
  // In dollar rows the two columns agree; a native cost, when given, wins.
  if (currency == types::kUsd) {
    // A dollar record with cost 0 and cost_usd 0.25 stores 0.25 in both columns; with cost 0.30
    // and cost_usd 0.25 it stores 0.30 in both. Other currencies keep the two amounts as given.
    if (cost == 0.0) cost = r.cost_usd;
    cost_usd = cost;
  }
  // Generic because the optional ids have different types; an absent id stays absent instead of
  // becoming empty text.
  auto opt_text = [](const auto& id) -> std::optional<std::string> {
    if (!id) return std::nullopt;
    return id->to_string();
  };
  // The row's id and timestamp are made here and not taken from the record, so recording the same
  // record twice adds two events, each dated at its own insert.
  auto done = c.execute(
      "INSERT INTO usage_events (id, radur_id, timestamp, model, provider, input_tokens, output_tokens, cost, currency, "
      "cost_usd, tool_calls, latency_ms, user_id, channel, session_id, billed_radur_id) VALUES (?1, ?2, ?3, ?4, ?5, "
      "?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
      core::Uuid::new_v4().to_string(), r.radur_id.to_string(), core::format_rfc3339_offset(core::now_utc()), r.model,
      r.provider, as_sql_int(r.input_tokens), as_sql_int(r.output_tokens), cost, currency, cost_usd,
      static_cast<std::int64_t>(r.tool_calls), as_sql_int(r.latency_ms), opt_text(r.user_id), r.channel,
      opt_text(r.session_id), opt_text(r.billed_radur_id));
  if (!done) return std::unexpected(memory_error(std::move(done.error())));
  return {};
}

std::expected<void, CorvexaError> UsageStore::record(const UsageRecord& record) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  return insert_record(**c, record);
}

// The filter is pasted into the SQL, so it must be fixed text from this class, with the value
// passed separately as ?1. A filter without a bind, or the reverse, does not fit the statement.
// Sums use cost_usd, the one column in which different currencies can be added, and COALESCE turns
// the NULL that SUM gives for no rows into 0.
std::expected<double, CorvexaError> UsageStore::sum_cost(std::string_view filter, std::optional<std::string> bind,
                                                         UsageWindow window) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  const std::string sql = filter.empty()
                              ? fmt::format("SELECT COALESCE(SUM(cost_usd), 0.0) FROM usage_events WHERE {}", predicate(window))
                              : fmt::format("SELECT COALESCE(SUM(cost_usd), 0.0) FROM usage_events WHERE {} AND {}",
                                            filter, predicate(window));
  auto sum = bind ? (*c)->query_row<double>(sql, *bind) : (*c)->query_row<double>(sql);
  if (!sum) return std::unexpected(memory_error(std::move(sum.error())));
  return *sum;
}

std::expected<double, CorvexaError> UsageStore::radur_spend(const types::RadurId& radur, UsageWindow window) const {
  return sum_cost("radur_id = ?1", radur.to_string(), window);
}

std::expected<double, CorvexaError> UsageStore::user_spend(const types::UserId& user, UsageWindow window) const {
  return sum_cost("user_id = ?1", user.to_string(), window);
}

std::expected<double, CorvexaError> UsageStore::provider_spend(std::string_view provider, UsageWindow window) const {
  return sum_cost("provider = ?1", std::string(provider), window);
}

std::expected<double, CorvexaError> UsageStore::global_spend(UsageWindow window) const {
  // The empty filter selects the statement without an extra condition, so there is no ?1 to bind.
  return sum_cost({}, std::nullopt, window);
}

// The column name becomes part of the SQL text, as names cannot be bound; callers pass a literal,
// and only the value goes through ?1.
std::expected<std::uint64_t, CorvexaError> UsageStore::tokens_hourly(std::string_view column,
                                                                    std::string_view value) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto sum = (*c)->query_row<std::int64_t>(
      fmt::format("SELECT COALESCE(SUM(input_tokens) + SUM(output_tokens), 0) FROM usage_events WHERE {} = ?1 "
                  "AND {}",
                  column, predicate(UsageWindow::Hour)),
      value);
  if (!sum) return std::unexpected(memory_error(std::move(sum.error())));
  // A negative total would turn into a huge unsigned count when converted, so it is raised to 0
  // first.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(*sum, 0));
}

std::expected<std::uint64_t, CorvexaError> UsageStore::query_provider_tokens_hourly(std::string_view provider) const {
  return tokens_hourly("provider", provider);
}

std::expected<std::uint64_t, CorvexaError> UsageStore::query_radur_tokens_hourly(const types::RadurId& radur) const {
  return tokens_hourly("radur_id", radur.to_string());
}

std::expected<std::vector<types::CurrencyAmount>, CorvexaError> UsageStore::query_today_costs() const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // Adds up the native cost column, which only makes sense within one currency, hence the
  // grouping. A currency that is NULL or only spaces is trimmed to nothing, becomes NULL and then
  // counts as USD, joining the real USD rows in one group.
  auto stmt = (*c)->prepare(fmt::format(
      "SELECT COALESCE(NULLIF(TRIM(currency), ''), 'USD') AS ccy, COALESCE(SUM(cost), 0.0) FROM usage_events WHERE {} "
      "GROUP BY ccy ORDER BY ccy",
      predicate(UsageWindow::Day)));
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  return currency_rows(*stmt);
}

std::expected<std::vector<RadurEventRow>, CorvexaError> UsageStore::recent_radur_events(std::string_view radur_id,
                                                                                      std::uint32_t limit) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare(
      "SELECT timestamp, model, provider, input_tokens, output_tokens,\n"
      "       COALESCE(cost, cost_usd), COALESCE(NULLIF(TRIM(currency), ''), 'USD'),\n"
      "       cost_usd, tool_calls, latency_ms\n"
      "  FROM usage_events\n"
      " WHERE radur_id = ?1\n"
      " ORDER BY timestamp DESC\n"
      " LIMIT ?2");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  // The limit is widened to SQLite's signed 64-bit integer, which holds every 32-bit value; a
  // limit of 0 gives no rows.
  if (auto b = stmt->bind_all(std::string(radur_id), static_cast<std::int64_t>(limit)); !b) {
    return std::unexpected(memory_error(std::move(b.error())));
  }
  const auto count = [](std::int64_t v) { return static_cast<std::uint64_t>(std::max<std::int64_t>(v, 0)); };
  std::vector<RadurEventRow> rows;
  for (;;) {
    auto step = stmt->step();
    if (!step) return std::unexpected(memory_error(std::move(step.error())));
    if (!*step) break;
    RowReader r(*stmt);
    RadurEventRow row;
    row.timestamp = r.get<std::string>(0);
    row.model = r.get<std::string>(1);
    row.provider = r.get<std::string>(2);
    row.input_tokens = count(r.get<std::int64_t>(3));
    row.output_tokens = count(r.get<std::int64_t>(4));
    row.cost = r.get<double>(5);
    row.currency = r.get<std::string>(6);
    row.cost_usd = r.get<double>(7);
    row.tool_calls = count(r.get<std::int64_t>(8));
    row.latency_ms = count(r.get<std::int64_t>(9));
    // Tested once after all ten columns are read and before the row is kept, so a row with an
    // unreadable column fails the call instead of being returned half filled.
    if (r.error()) return std::unexpected(memory_error(*r.error()));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::expected<UsageSummary, CorvexaError> UsageStore::query_summary_ranged(const std::optional<types::RadurId>& radur,
                                                                          const DateRange& range) const {
  // The always true condition lets the agent filter and the range fragment both be appended as "
  // AND ...", whether or not either is present.
  std::string where = "WHERE 1=1";
  std::vector<std::string> binds;
  if (radur) {
    where += " AND radur_id = ?";
    binds.push_back(radur->to_string());
  }
  auto [fragment, range_binds] = range.sql_and_binds();
  where += fragment;
  // The binds must follow the order of the placeholders in the text: agent id, then start, then
  // end. With all three present they take positions 1, 2 and 3; without an agent the start moves
  // to 1.
  binds.insert(binds.end(), range_binds.begin(), range_binds.end());

  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // Shared by both statements below, which use the same WHERE text and so need the same values.
  // SQLite numbers parameters from 1, hence i + 1.
  auto bind = [&](core::sqlite::Statement& s) -> std::expected<void, core::sqlite::Error> {
    for (std::size_t i = 0; i < binds.size(); ++i) {
      if (auto b = s.bind(static_cast<int>(i + 1), binds[i]); !b) return b;
    }
    return {};
  };
  UsageSummary out;
  auto totals = (*c)->prepare(fmt::format(
      "SELECT COALESCE(SUM(input_tokens), 0), COALESCE(SUM(output_tokens), 0), COALESCE(SUM(cost_usd), 0.0), "
      "COUNT(*), COALESCE(SUM(tool_calls), 0) FROM usage_events {}",
      where));
  if (!totals) return std::unexpected(memory_error(std::move(totals.error())));
  if (auto b = bind(*totals); !b) return std::unexpected(memory_error(std::move(b.error())));
  // Only an error is checked, because an aggregate without GROUP BY returns exactly one row even
  // when no event matches; COALESCE then supplies the zeros.
  if (auto row = totals->step(); !row) return std::unexpected(memory_error(std::move(row.error())));
  {
    RowReader r(*totals);
    out.total_input_tokens = static_cast<std::uint64_t>(std::max<std::int64_t>(r.get<std::int64_t>(0), 0));
    out.total_output_tokens = static_cast<std::uint64_t>(std::max<std::int64_t>(r.get<std::int64_t>(1), 0));
    out.total_cost_usd = r.get<double>(2);
    out.call_count = static_cast<std::uint64_t>(std::max<std::int64_t>(r.get<std::int64_t>(3), 0));
    out.total_tool_calls = static_cast<std::uint64_t>(std::max<std::int64_t>(r.get<std::int64_t>(4), 0));
    if (r.error()) return std::unexpected(memory_error(*r.error()));
  }
  // Native totals per currency, next to the dollar total above: events of 2 EUR and 3 USD give two
  // entries here but a single sum of their cost_usd there.
  auto per_currency = (*c)->prepare(fmt::format(
      "SELECT COALESCE(NULLIF(TRIM(currency), ''), 'USD') AS ccy, COALESCE(SUM(cost), 0.0) FROM usage_events {} "
      "GROUP BY ccy ORDER BY ccy",
      where));
  if (!per_currency) return std::unexpected(memory_error(std::move(per_currency.error())));
  if (auto b = bind(*per_currency); !b) return std::unexpected(memory_error(std::move(b.error())));
  auto costs = currency_rows(*per_currency);
  if (!costs) return std::unexpected(std::move(costs.error()));
  out.costs = std::move(*costs);
  return out;
}

std::expected<void, CorvexaError> UsageStore::check_all_with_provider_and_record(const UsageRecord& record,
                                                                               const UsageLimits& l) const {
  // Refused up front because a NaN or negative limit would fail the "> 0" tests below and silently
  // switch that quota off.
  for (double v : {l.radur_hourly, l.radur_daily, l.radur_monthly, l.global_hourly, l.global_daily, l.global_monthly,
                   l.provider_hourly, l.provider_daily, l.provider_monthly}) {
    if (!usable_money(v)) return std::unexpected(CorvexaError::memory_msg("usage cost limits must be finite and non-negative"));
  }
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // An immediate transaction takes SQLite's write lock at the start, so no other writer can add an
  // event between the sums and the insert; otherwise two calls could each fit the quota alone and
  // exceed it together. As tx is declared after c, it is destroyed first, while the connection is
  // still held.
  auto tx = core::sqlite::Transaction::begin(**c, core::sqlite::TransactionBehavior::Immediate);
  if (!tx) return std::unexpected(memory_error(std::move(tx.error())));

  const bool has_provider = !record.provider.empty();
  // One row per window, in the order of kUsageWindows, and in each row the agent, global and
  // provider limit. The loop unpacks the rows by position, so both orders must be kept.
  const std::array<std::array<double, 3>, 3> limits = {{{l.radur_hourly, l.global_hourly, l.provider_hourly},
                                                        {l.radur_daily, l.global_daily, l.provider_daily},
                                                        {l.radur_monthly, l.global_monthly, l.provider_monthly}}};
  const std::string radur_text = record.radur_id.to_string();
  for (std::size_t w = 0; w < kUsageWindows.size(); ++w) {
    const auto& [radur_limit, global_limit, provider_limit] = limits[w];
    // With no limit set for this window, the sum over its events is skipped altogether.
    if (!(radur_limit > 0 || global_limit > 0 || (has_provider && provider_limit > 0))) continue;
    // The WHERE clause narrows by time alone, and the CASE expressions pick out the agent's and
    // the provider's share, so one pass over the window yields all three totals.
    auto stmt = (*c)->prepare(fmt::format(
        "SELECT COALESCE(SUM(CASE WHEN radur_id = ?1 THEN cost_usd ELSE 0 END), 0.0), COALESCE(SUM(cost_usd), 0.0), "
        "COALESCE(SUM(CASE WHEN provider = ?2 THEN cost_usd ELSE 0 END), 0.0) FROM usage_events WHERE {}",
        predicate(kUsageWindows[w])));
    if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
    if (auto b = stmt->bind_all(radur_text, record.provider); !b) return std::unexpected(memory_error(b.error()));
    if (auto row = stmt->step(); !row) return std::unexpected(memory_error(std::move(row.error())));
    RowReader r(*stmt);
    const double radur_spent = r.get<double>(0);
    const double global_spent = r.get<double>(1);
    const double provider_spent = r.get<double>(2);
    if (r.error()) return std::unexpected(memory_error(*r.error()));
    const auto word = window_word(kUsageWindows[w]);
    // The new cost is counted before it is stored, and reaching the limit exactly is allowed: with
    // a limit of 5 and 4.90 spent, a cost of 0.10 passes and 0.20 is refused. The first quota
    // found exceeded is the one reported, the agent's before the global and the provider's.
    if (radur_limit > 0 && over_limit(radur_spent + record.cost_usd, radur_limit)) {
      return std::unexpected(CorvexaError::quota_exceeded(limit_text(
          fmt::format("Radur {} exceeded {} cost quota: $", radur_text, word), radur_spent, record.cost_usd, radur_limit)));
    }
    if (global_limit > 0 && over_limit(global_spent + record.cost_usd, global_limit)) {
      return std::unexpected(CorvexaError::quota_exceeded(limit_text(
          fmt::format("Global {} budget exceeded: $", word), global_spent, record.cost_usd, global_limit)));
    }
    if (has_provider && provider_limit > 0 && over_limit(provider_spent + record.cost_usd, provider_limit)) {
      return std::unexpected(CorvexaError::quota_exceeded(
          limit_text(fmt::format("Provider '{}' exceeded {} cost budget: $", record.provider, word), provider_spent,
                     record.cost_usd, provider_limit)));
    }
  }
  // Zero means no token limit, and a record without a provider has no provider budget to be held
  // to.
  if (has_provider && l.provider_tokens_hourly != 0) {
    auto used = (*c)->query_row<std::int64_t>(
        fmt::format("SELECT COALESCE(SUM(input_tokens) + SUM(output_tokens), 0) FROM usage_events WHERE provider = ?1 "
                    "AND {}",
                    predicate(UsageWindow::Hour)),
        record.provider);
    if (!used) return std::unexpected(memory_error(std::move(used.error())));
    const auto used_tokens = static_cast<std::uint64_t>(std::max<std::int64_t>(*used, 0));
    const auto own = saturating_add(record.input_tokens, record.output_tokens);
    // Saturating sums keep enormous counts from wrapping round to a small total that would pass.
    // The limit itself may be reached: with 900 used and a limit of 1000, a record of 100 tokens
    // is accepted and one of 101 refused.
    if (saturating_add(used_tokens, own) > l.provider_tokens_hourly) {
      return std::unexpected(CorvexaError::quota_exceeded(
          fmt::format("Provider '{}' exceeded hourly token budget: {} + {} / {}", record.provider, used_tokens, own,
                      l.provider_tokens_hourly)));
    }
  }
  // Comes after every check, on the connection that holds the transaction, so a refused record
  // never gets as far as the table.
  if (auto inserted = insert_record(**c, record); !inserted) return inserted;
  // The event counts as recorded only once the commit succeeds; a failed commit is returned as an
  // error even though the insert itself went through.
  if (auto committed = tx->commit(); !committed) return std::unexpected(memory_error(std::move(committed.error())));
  return {};
}

}  // namespace corvexa::memory
