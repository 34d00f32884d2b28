/*
 * Keeps hook traces and circuit-breaker rows in one SQLite database and reads them back. open()
 * prepares the tables and hands out a shared store; after that each statement runs under the
 * store's mutex on the one connection. JSON values are stored as text: find() hands the previews
 * back as that text but parses the annotations again. Apart from insert, the store's methods pass
 * a database error on as display text.
 */
#include "runtime/plugins/trace_store.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/serde/json_text.h"
#include "core/serde/json_value.h"

namespace corvexa::runtime::plugins {

namespace {

// Runs at each open, so it must be harmless on a file that already has these tables: IF NOT EXISTS
// leaves them as they are. For the same reason a column added here does not reach an older table;
// it needs its own ALTER TABLE step in open(), as annotations has. AUTOINCREMENT never hands out
// an id twice, which lets the pruning take the highest ids as the newest rows.
constexpr std::string_view kSchema = R"sql(
PRAGMA journal_mode=WAL;
CREATE TABLE IF NOT EXISTS hook_traces (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  trace_id TEXT NOT NULL DEFAULT '',
  correlation_id TEXT NOT NULL DEFAULT '',
  plugin TEXT NOT NULL,
  hook TEXT NOT NULL,
  started_at TEXT NOT NULL,
  elapsed_ms INTEGER NOT NULL,
  success INTEGER NOT NULL,
  error TEXT,
  input_preview TEXT,
  output_preview TEXT,
  annotations TEXT
);
CREATE INDEX IF NOT EXISTS idx_started_at ON hook_traces(started_at);
CREATE INDEX IF NOT EXISTS idx_plugin_hook ON hook_traces(plugin, hook);
CREATE INDEX IF NOT EXISTS idx_trace_id ON hook_traces(trace_id);
CREATE INDEX IF NOT EXISTS idx_correlation_id ON hook_traces(correlation_id);
)sql";

// opened_at may be NULL, so a row can hold a failure count without an opening time.
constexpr std::string_view kBreakerTable =
    "CREATE TABLE IF NOT EXISTS circuit_breaker_states (key TEXT PRIMARY KEY, failures INTEGER NOT NULL DEFAULT 0, "
    "opened_at TEXT)";

// No value stays none, which keeps it apart from a JSON null, whose dump is the text "null".
std::optional<std::string> json_text(const std::optional<Json>& value) {
  if (!value) return std::nullopt;
  return dump_json(*value);
}

}  // namespace

// "/data/plugins" gives "/data/hook_traces.db"; a bare "plugins" has an empty parent and gives
// "plugins/hook_traces.db".
std::filesystem::path trace_store_path(const std::filesystem::path& plugins_dir) {
  const std::filesystem::path parent = plugins_dir.parent_path();
  return (parent.empty() ? plugins_dir : parent) / kTraceStoreFileName;
}

Json trace_input_preview(const Json& request) {
  // The limit counts bytes of the dumped text, not characters: 2048 bytes pass whole, 2049 give
  // the marker.
  if (dump_json(request).size() <= kTracePreviewMaxBytes) return request;
  Json marker = Json::object();
  marker["_truncated"] = true;
  // find is called on an object only; a request of another kind, or one without a "type", gets an
  // empty Json value in the marker.
  const auto type = request.is_object() ? request.find("type") : request.end();
  marker["type"] = request.is_object() && type != request.end() ? *type : Json();
  return marker;
}

std::expected<std::shared_ptr<TraceStore>, std::string> TraceStore::open(const std::filesystem::path& path) {
  auto connection = core::sqlite::Connection::open(path);
  if (!connection) return std::unexpected(connection.error().display());
  // Must come before the column check below: for a table that does not exist, table_info answers
  // no rows.
  if (auto done = connection->execute_batch(kSchema); !done) return std::unexpected(done.error().display());
  // Files made before the annotations column existed gain it.
  auto columns = connection->prepare("PRAGMA table_info(hook_traces)");
  if (!columns) return std::unexpected(columns.error().display());
  bool has_annotations = false;
  while (true) {
    auto row = columns->step();
    if (!row) return std::unexpected(row.error().display());
    if (!*row) break;
    // Column 1 of a table_info row is the column's name; column 0 is its position.
    auto name = columns->get<std::string>(1);
    if (name && *name == "annotations") has_annotations = true;
  }
  if (!has_annotations) {
    if (auto added = connection->execute("ALTER TABLE hook_traces ADD COLUMN annotations TEXT"); !added) {
      return std::unexpected(added.error().display());
    }
  }
  if (auto made = connection->execute(kBreakerTable); !made) return std::unexpected(made.error().display());
  return std::make_shared<TraceStore>(std::move(*connection));
}

void TraceStore::insert(std::string_view plugin, const context::HookTrace& trace) {
  std::lock_guard lock(mutex_);
  // SQLite integers are signed 64-bit, so a larger elapsed time is held at INT64_MAX instead of
  // turning negative.
  auto inserted = connection_.execute(
      "INSERT INTO hook_traces (trace_id, correlation_id, plugin, hook, started_at, elapsed_ms, success, error, "
      "input_preview, output_preview, annotations) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
      trace.trace_id, trace.correlation_id, std::string(plugin), trace.hook, trace.started_at,
      static_cast<std::int64_t>(std::min<std::uint64_t>(trace.elapsed_ms, INT64_MAX)), trace.success, trace.error,
      dump_json(trace.input_preview), json_text(trace.output_preview), json_text(trace.annotations));
  if (!inserted) return;
  // fetch_add answers the count before this insert, so the 256th insert sees 255 and prunes. The
  // count starts at 0 with each store object, and between two prunes the table can grow past the
  // kept number of rows.
  if (insert_count_.fetch_add(1) % kTraceStorePruneEvery == kTraceStorePruneEvery - 1) {
    (void)connection_.execute(
        "DELETE FROM hook_traces WHERE id NOT IN (SELECT id FROM hook_traces ORDER BY id DESC LIMIT ?1)",
        kTraceStoreKeptRows);
  }
}

std::expected<std::map<std::string, StoredCircuitState>, std::string> TraceStore::load_circuit_states() {
  std::lock_guard lock(mutex_);
  auto rows = connection_.prepare("SELECT key, failures, opened_at FROM circuit_breaker_states");
  if (!rows) return std::unexpected(rows.error().display());
  std::map<std::string, StoredCircuitState> out;
  while (true) {
    // Three outcomes: an error ends the load, a false value means no more rows, a true one means a
    // row is ready.
    auto row = rows->step();
    if (!row) return std::unexpected(row.error().display());
    if (!*row) break;
    auto key = rows->get<std::string>(0);
    auto failures = rows->get<std::int64_t>(1);
    auto opened = rows->get<std::optional<std::string>>(2);
    // Skips a row with an unreadable column instead of failing the whole load. For opened this
    // tests the read itself; a NULL time reads as an empty inner optional and is kept.
    if (!key || !failures || !opened) continue;
    // Clamped before the narrowing cast: -3 becomes 0 and 5,000,000,000 becomes 4,294,967,295,
    // where a bare cast would wrap.
    out[*key] = {static_cast<std::uint32_t>(std::clamp<std::int64_t>(*failures, 0, UINT32_MAX)), *opened};
  }
  return out;
}

std::expected<std::int64_t, std::string> TraceStore::save_circuit_state(std::string_view key, std::uint32_t failures,
                                                                        const std::optional<std::string>& opened_at) {
  std::lock_guard lock(mutex_);
  // One row per key: a second save replaces both columns, so saving without opened_at clears a
  // stored opening time.
  auto done = connection_.execute(
      "INSERT INTO circuit_breaker_states (key, failures, opened_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(key) DO UPDATE SET failures = excluded.failures, opened_at = excluded.opened_at",
      std::string(key), static_cast<std::int64_t>(failures), opened_at);
  if (!done) return std::unexpected(done.error().display());
  return *done;
}

std::expected<std::int64_t, std::string> TraceStore::delete_circuit_state(std::string_view key) {
  std::lock_guard lock(mutex_);
  // A key without a row is no error; the DELETE then just matches nothing.
  auto done = connection_.execute("DELETE FROM circuit_breaker_states WHERE key = ?1", std::string(key));
  if (!done) return std::unexpected(done.error().display());
  return *done;
}

std::expected<std::optional<StoredTrace>, std::string> TraceStore::find(std::string_view trace_id) {
  std::lock_guard lock(mutex_);
  auto stmt = connection_.prepare(
      "SELECT trace_id, correlation_id, plugin, hook, started_at, elapsed_ms, success, error, input_preview, "
      "output_preview, annotations FROM hook_traces WHERE trace_id = ?1");
  if (!stmt) return std::unexpected(stmt.error().display());
  if (auto bound = stmt->bind_all(std::string(trace_id)); !bound) return std::unexpected(bound.error().display());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error().display());
  if (!*row) return std::optional<StoredTrace>();
  StoredTrace out;
  // A column that cannot be read as text becomes an empty string here, and none in the helper
  // below, so it does not fail the lookup.
  auto text = [&](int col) { return stmt->get<std::string>(col).value_or(std::string()); };
  auto maybe = [&](int col) { return stmt->get<std::optional<std::string>>(col).value_or(std::nullopt); };
  out.trace.trace_id = text(0);
  out.trace.correlation_id = text(1);
  out.plugin = text(2);
  out.trace.hook = text(3);
  out.trace.started_at = text(4);
  out.trace.elapsed_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(stmt->get<std::int64_t>(5).value_or(0), 0));
  out.trace.success = stmt->get<std::int64_t>(6).value_or(0) != 0;
  out.trace.error = maybe(7);
  out.input_preview_text = maybe(8);
  out.output_preview_text = maybe(9);
  out.annotations_text = maybe(10);
  if (out.annotations_text) {
    // Text that does not parse fails the whole lookup, unlike the previews, which are handed on
    // unparsed.
    auto parsed = core::serde::parse_json(*out.annotations_text);
    if (!parsed) return std::unexpected("stored annotations are not JSON: " + parsed.error().display());
    out.trace.annotations = core::serde::value_to_json(*parsed);
  }
  return std::optional<StoredTrace>(std::move(out));
}

}  // namespace corvexa::runtime::plugins
