// The read side of the usage ledger: grouped summaries per model, day and
// agent, each money summary with its US-dollar total and its native totals
// per currency, and the row walk of the CSV export.

#include <algorithm>
#include <fmt/format.h>

#include "core/log.h"
#include "memory/db/store_support.h"
#include "memory/usage/usage_store.h"

namespace corvexa::memory {

using types::CorvexaError;
using Currencies = std::map<std::string, std::vector<types::CurrencyAmount>>;

namespace {

// Binds `binds` to ?1, ?2, ... and refuses a list whose length is not the
// statement's number of parameters: a surplus value fails to bind, and a
// missing one shows as a parameter still free just past the list.
std::expected<void, CorvexaError> bind_texts(core::sqlite::Statement& stmt, const std::vector<std::string>& binds) {
  // SQLite numbers parameters from 1, hence the shift from the vector's index.
  for (std::size_t i = 0; i < binds.size(); ++i) {
    if (auto b = stmt.bind(static_cast<int>(i + 1), binds[i]); !b) return std::unexpected(memory_error(b.error()));
  }
  // Success is the failure case here: with two values and a query that uses ?3, binding null to
  // index 3 works and so proves that a value is missing.
  if (stmt.bind(static_cast<int>(binds.size() + 1), nullptr)) {
    return std::unexpected(CorvexaError::memory_msg(
        fmt::format("Wrong number of parameters passed to query. Got {}, needed more", binds.size())));
  }
  return {};
}

// Prepares `sql` on `c` and binds `binds`.
std::expected<core::sqlite::Statement, CorvexaError> prepared(core::sqlite::Connection& c, const std::string& sql,
                                                              const std::vector<std::string>& binds) {
  auto stmt = c.prepare(sql);
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = bind_texts(*stmt, binds); !bound) return std::unexpected(std::move(bound.error()));
  // The statement belongs to the connection it was prepared on and must not outlive the borrow.
  // Callers declare the borrowed connection before the statement, so destruction runs in the right
  // order.
  return std::move(*stmt);
}

// Walks every row of `stmt`, calling `read` with a reader on it; the first
// failure of a step, a column or `read` ends the walk.
template <class Read>
std::expected<void, CorvexaError> each_row(core::sqlite::Statement& stmt, const Read& read) {
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    if (!*row) return {};
    RowReader r(stmt);
    // An error from `read` wins over a column error, which is looked at afterwards. A callback may
    // therefore return success on a bad column and leave the report to the check below, provided
    // it does not use the value for anything lasting.
    if (auto done = read(r); !done) return done;
    if (r.error()) return std::unexpected(memory_error(*r.error()));
  }
}

// Clamps before the cast, since a negative sum would wrap: -5 becomes 0, not 18446744073709551611.
std::uint64_t count_of(std::int64_t v) { return static_cast<std::uint64_t>(std::max<std::int64_t>(v, 0)); }

// The native totals per key: the companion of a money summary, grouped by
// `key` (its select expression; grouped and ordered by `group`) and by
// currency, with blank codes counted as USD.
std::expected<Currencies, CorvexaError> currencies_by(core::sqlite::Connection& c, std::string_view key,
                                                      std::string_view group, std::string_view where,
                                                      const std::vector<std::string>& binds) {
  // `key`, `group` and `where` are pasted into the SQL text, so they must be SQL fragments and not
  // outside values, which go through `binds`. The sum is over cost, the native amount, not
  // cost_usd. A NULL, empty or blank currency joins the USD bucket, so two such rows and one in
  // EUR give a key two entries.
  auto stmt = prepared(c,
                       fmt::format("SELECT {}, COALESCE(NULLIF(TRIM(currency), ''), 'USD') AS ccy, "
                                   "COALESCE(SUM(cost), 0.0) FROM usage_events WHERE {} GROUP BY {}, ccy "
                                   "ORDER BY {}, ccy",
                                   key, where, group, group),
                       binds);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  Currencies out;
  auto walked = each_row(*stmt, [&](RowReader& r) -> std::expected<void, CorvexaError> {
    auto k = r.get<std::string>(0);
    auto code = r.get<std::string>(1);
    auto amount = r.get<double>(2);
    // Skips the insert after a failed column read; each_row then ends the walk with that error.
    // Rows arrive sorted by currency within a key, so each vector is in code order.
    if (!r.error()) out[std::move(k)].push_back(types::CurrencyAmount::of(std::move(code), amount));
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return out;
}

// Moves the amounts out of the map, so a second call with the same key would not get them again.
// The callers group by that key and take it once per result. A key without amounts yields an empty
// list.
std::vector<types::CurrencyAmount> take(Currencies& by_key, const std::string& key) {
  auto it = by_key.find(key);
  return it == by_key.end() ? std::vector<types::CurrencyAmount>{} : std::move(it->second);
}

// "1=1" and the range's conditions, with their texts.
std::pair<std::string, std::vector<std::string>> ranged(const DateRange& range) {
  // The leading 1=1 keeps the WHERE valid when the range adds no condition, and lets whatever it
  // does add be appended directly, so its text has to begin with AND.
  auto [clause, binds] = range.sql_and_binds();
  return {"1=1" + clause, std::move(binds)};
}

// The per-agent rollup over the rows `where` selects.
std::expected<std::map<types::RadurId, RadurUsageRollup>, CorvexaError> rollup_where(
    ConnectionPool& pool, const std::string& where, const std::vector<std::string>& binds) {
  // Builds the rollup in two passes on one connection: token, call and dollar totals per agent
  // first, then the native amounts from currencies_by with the same condition and values.
  auto c = borrow(pool);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = prepared(**c,
                       "SELECT radur_id, COALESCE(SUM(input_tokens), 0), COALESCE(SUM(output_tokens), 0), "
                       "COALESCE(SUM(cost_usd), 0.0), COUNT(*), COALESCE(SUM(tool_calls), 0) FROM usage_events WHERE " +
                           where + " GROUP BY radur_id",
                       binds);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::map<types::RadurId, RadurUsageRollup> out;
  auto walked = each_row(*stmt, [&](RowReader& r) -> std::expected<void, CorvexaError> {
    const auto raw = r.get<std::string>(0);
    RadurUsageRollup u;
    u.input_tokens = count_of(r.get<std::int64_t>(1));
    u.output_tokens = count_of(r.get<std::int64_t>(2));
    u.cost_usd = r.get<double>(3);
    u.call_count = count_of(r.get<std::int64_t>(4));
    u.tool_calls = count_of(r.get<std::int64_t>(5));
    // Stops before parsing text that may not have been read; each_row reports the column error.
    if (r.error()) return {};
    auto id = types::RadurId::parse(raw);
    // One malformed id costs its own group and a warning, not the whole rollup.
    // query_today_radur_costs chooses the opposite and fails.
    if (!id) {
      core::log::event(core::log::Level::Warn, "Skipping usage rows with an unparsable radur_id in per-agent rollup",
                       {{"radur_id", raw}, {"error", id.error().display()}});
      return {};
    }
    out.insert_or_assign(*id, std::move(u));
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  auto costs = currencies_by(**c, "radur_id", "radur_id", where, binds);
  if (!costs) return std::unexpected(std::move(costs.error()));
  // The amounts are keyed by the stored text and looked up by the parsed id's text, so they meet
  // when the table holds ids in the form to_string() gives.
  for (auto& [id, u] : out) u.costs = take(*costs, id.to_string());
  return out;
}

// The ModelUsage columns 0 to 4 of a per-model row.
ModelUsage model_usage(RowReader& r) {
  // Both per-model queries must begin with these five columns in this order; further columns start
  // at index 5.
  ModelUsage m;
  m.model = r.get<std::string>(0);
  m.total_cost_usd = r.get<double>(1);
  m.total_input_tokens = count_of(r.get<std::int64_t>(2));
  m.total_output_tokens = count_of(r.get<std::int64_t>(3));
  m.call_count = count_of(r.get<std::int64_t>(4));
  return m;
}

// A per-model summary: `sql` (one row per model, model first) read with
// `read`, then each model's native totals over the same rows.
template <class M, class Read>
std::expected<std::vector<M>, CorvexaError> per_model(ConnectionPool& pool, const std::string& sql,
                                                      const std::string& where, const std::vector<std::string>& binds,
                                                      const Read& read) {
  auto c = borrow(pool);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = prepared(**c, sql, binds);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::vector<M> out;
  auto walked = each_row(*stmt, [&](RowReader& r) -> std::expected<void, CorvexaError> {
    // An item may be added from a row with a bad column, but each_row then fails and the whole
    // vector is discarded.
    out.push_back(read(r));
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  auto costs = currencies_by(**c, "model", "model", where, binds);
  if (!costs) return std::unexpected(std::move(costs.error()));
  // Attaches the amounts by model name after the walk, which leaves the order chosen by the query
  // untouched.
  for (auto& m : out) m.cost = take(*costs, m.model);
  return out;
}

}  // namespace

std::expected<std::vector<ModelUsage>, CorvexaError> UsageStore::query_by_model_ranged(const DateRange& range) const {
  const auto [where, binds] = ranged(range);
  // Models are ranked by their dollar total, since native amounts in different currencies cannot
  // be compared. COALESCE turns a sum over nothing but NULLs into zero, so the column reads
  // succeed.
  return per_model<ModelUsage>(*pool_,
                               "SELECT model, COALESCE(SUM(cost_usd), 0.0), COALESCE(SUM(input_tokens), 0), "
                               "COALESCE(SUM(output_tokens), 0), COUNT(*) FROM usage_events WHERE " +
                                   where + " GROUP BY model ORDER BY SUM(cost_usd) DESC",
                               where, binds, model_usage);
}

std::expected<std::vector<ModelPerformance>, CorvexaError> UsageStore::query_model_performance_ranged(
    const DateRange& range) const {
  const auto [where, binds] = ranged(range);
  // The percentile is the nearest rank among positive latencies: the
  // smallest whose row number is at least ceil(0.95 n).
  const std::string sql = "WITH filtered AS (SELECT model, cost_usd, input_tokens, output_tokens, latency_ms "
                       "FROM usage_events WHERE " +
                           where +
                           "), ranked AS (SELECT model, latency_ms, "
                           "ROW_NUMBER() OVER (PARTITION BY model ORDER BY latency_ms) AS rn, "
                           "COUNT(*) OVER (PARTITION BY model) AS n FROM filtered WHERE latency_ms > 0), "
                           "p95 AS (SELECT model, MIN(latency_ms) AS p95_latency_ms FROM ranked "
                           "WHERE rn >= (n * 95 + 99) / 100 GROUP BY model) "
                           "SELECT f.model, COALESCE(SUM(f.cost_usd), 0.0), COALESCE(SUM(f.input_tokens), 0), "
                           "COALESCE(SUM(f.output_tokens), 0), COUNT(*), COALESCE(AVG(f.latency_ms), 0), "
                           "COALESCE(MIN(f.latency_ms), 0), COALESCE(MAX(f.latency_ms), 0), "
                           "COALESCE(MAX(p.p95_latency_ms), 0) FROM filtered f LEFT JOIN p95 p ON p.model = f.model "
                           "GROUP BY f.model ORDER BY SUM(f.cost_usd) DESC";
  // The integer form (n * 95 + 99) / 100 rounds up: 20 latencies give 1999 / 100 = 19, the 19th
  // smallest, and 10 give 1049 / 100 = 10, the largest. The p95 set has at most one row per model,
  // so the join does not multiply the sums. A model without positive latencies has no such row and
  // reports 0, whereas its average and minimum do include zero latencies.
  return per_model<ModelPerformance>(*pool_, sql, where, binds, [](RowReader& r) {
    ModelPerformance p;
    // Assigns just the base part through a reference, leaving the latency fields to be filled
    // below.
    static_cast<ModelUsage&>(p) = model_usage(r);
    p.avg_latency_ms = r.get<double>(5);
    p.min_latency_ms = count_of(r.get<std::int64_t>(6));
    p.max_latency_ms = count_of(r.get<std::int64_t>(7));
    p.p95_latency_ms = count_of(r.get<std::int64_t>(8));
    // Guards the division, since a count of 0 would give no finite average.
    p.cost_per_call = p.call_count > 0 ? p.total_cost_usd / static_cast<double>(p.call_count) : 0.0;
    p.avg_latency_per_call = p.avg_latency_ms;
    return p;
  });
}

// `condition` becomes part of the SQL and is used for both the daily totals and the native
// amounts, with the same `binds`. As days are taken in UTC, a row stamped 23:30 at offset -02:00
// counts towards the next day.
std::expected<std::vector<DailyBreakdown>, CorvexaError> UsageStore::daily_breakdown_where(
    std::string_view condition, const std::vector<std::string>& binds) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // The stored text carries its UTC offset, so date() is the UTC day.
  auto stmt = prepared(**c,
                       fmt::format("SELECT date(timestamp) as day, COALESCE(SUM(cost_usd), 0.0), "
                                   "COALESCE(SUM(input_tokens) + SUM(output_tokens), 0), COUNT(*) FROM usage_events "
                                   "WHERE {} GROUP BY day ORDER BY day ASC",
                                   condition),
                       binds);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::vector<DailyBreakdown> out;
  // Days without usage produce no entry; the result has gaps where the table has none to group.
  auto walked = each_row(*stmt, [&](RowReader& r) -> std::expected<void, CorvexaError> {
    DailyBreakdown d;
    d.date = r.get<std::string>(0);
    d.cost_usd = r.get<double>(1);
    d.tokens = count_of(r.get<std::int64_t>(2));
    d.calls = count_of(r.get<std::int64_t>(3));
    out.push_back(std::move(d));
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  // The select expression carries the alias that the GROUP BY and ORDER BY then name, which is why
  // key and group are separate arguments. Both queries format the day with date(), so d.date finds
  // its amounts.
  auto costs = currencies_by(**c, "date(timestamp) as day", "day", condition, binds);
  if (!costs) return std::unexpected(std::move(costs.error()));
  for (auto& d : out) d.cost = take(*costs, d.date);
  return out;
}

std::expected<std::map<types::RadurId, RadurUsageRollup>, CorvexaError> UsageStore::query_radur_rollup_ranged(
    const DateRange& range) const {
  const auto [where, binds] = ranged(range);
  return rollup_where(*pool_, where, binds);
}

std::expected<std::map<types::RadurId, RadurUsageRollup>, CorvexaError> UsageStore::query_radur_rollup_last_hour()
    const {
  // The values list is empty, so the window predicate must hold no parameters; bind_texts would
  // refuse the query otherwise.
  return rollup_where(*pool_, std::string(window_predicate(UsageWindow::Hour)), {});
}

std::expected<std::vector<std::pair<types::RadurId, double>>, CorvexaError> UsageStore::query_today_radur_costs()
    const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // The day starts at midnight UTC, as 'now' is UTC in SQLite, and the comparison is between
  // texts. The bound has no offset suffix, so a stored time of exactly midnight with its offset is
  // longer, sorts after it and is counted.
  auto stmt = prepared(**c,
                       "SELECT radur_id, SUM(cost_usd) as total_cost FROM usage_events WHERE timestamp > "
                       "strftime('%Y-%m-%dT%H:%M:%S', 'now', 'start of day') GROUP BY radur_id "
                       "ORDER BY total_cost DESC",
                       {});
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::vector<std::pair<types::RadurId, double>> out;
  auto walked = each_row(*stmt, [&](RowReader& r) -> std::expected<void, CorvexaError> {
    const auto raw = r.get<std::string>(0);
    const double cost = r.get<double>(1);
    if (r.error()) return {};
    auto id = types::RadurId::parse(raw);
    // An id that does not parse fails the whole query, so a caller cannot mistake a partial list
    // for the full cost of the day.
    if (!id) {
      return std::unexpected(CorvexaError::memory_msg(
          fmt::format("invalid radur_id '{}' in usage rollup: {}", raw, id.error().display())));
    }
    out.emplace_back(*id, cost);
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return out;
}

std::expected<std::map<std::string, std::uint64_t>, CorvexaError> UsageStore::query_channel_counts_since(
    core::Timestamp since) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // The bound is inclusive and compared as text, so it must have the format of the stored
  // timestamps. Rows without a channel are left out, and the counts can add up to less than the
  // number of calls.
  auto stmt = prepared(**c,
                       "SELECT channel, COUNT(*) FROM usage_events WHERE channel IS NOT NULL AND channel != '' "
                       "AND timestamp >= ?1 GROUP BY channel",
                       {core::format_rfc3339_offset(since)});
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::map<std::string, std::uint64_t> out;
  auto walked = each_row(*stmt, [&](RowReader& r) -> std::expected<void, CorvexaError> {
    auto channel = r.get<std::string>(0);
    const auto n = count_of(r.get<std::int64_t>(1));
    if (!r.error()) out[std::move(channel)] = n;
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return out;
}

// Streams the rows in time order without collecting them, so memory use does not grow with the
// range. The connection stays borrowed and the statement open while `row` runs, so a callback that
// borrows from the same pool holds a second connection. An error from `row` ends the walk and is
// returned as it is.
std::expected<void, CorvexaError> UsageStore::for_each_export_row(
    const DateRange& range,
    const std::function<std::expected<void, CorvexaError>(const UsageExportRow&)>& row) const {
  const auto [where, binds] = ranged(range);
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = prepared(**c,
                       "SELECT timestamp, radur_id, billed_radur_id, provider, model, input_tokens, output_tokens, "
                       "cost_usd, tool_calls, latency_ms, user_id, channel, session_id FROM usage_events WHERE " +
                           where + " ORDER BY timestamp ASC",
                       binds);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  return each_row(*stmt, [&](RowReader& r) -> std::expected<void, CorvexaError> {
    UsageExportRow e;
    e.timestamp = r.get<std::string>(0);
    e.radur_id = r.get<std::string>(1);
    // Nullable columns are read as optionals, so the export can tell an absent value from an empty
    // one.
    e.billed_radur_id = r.get<std::optional<std::string>>(2);
    e.provider = r.get<std::string>(3);
    e.model = r.get<std::string>(4);
    e.input_tokens = count_of(r.get<std::int64_t>(5));
    e.output_tokens = count_of(r.get<std::int64_t>(6));
    e.cost_usd = r.get<double>(7);
    e.tool_calls = count_of(r.get<std::int64_t>(8));
    e.latency_ms = count_of(r.get<std::int64_t>(9));
    e.user_id = r.get<std::optional<std::string>>(10);
    e.channel = r.get<std::optional<std::string>>(11);
    e.session_id = r.get<std::optional<std::string>>(12);
    // Checked here, ahead of the check in each_row, because that one runs after the callback, when
    // a partly read row would already have been handed to `row`.
    if (r.error()) return std::unexpected(memory_error(*r.error()));
    return row(e);
  });
}

}  // namespace corvexa::memory
