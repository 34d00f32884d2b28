#pragma once

// The persistent side of hook traces: the SQLite file "hook_traces.db" keeps
// the newest 10,000 hook invocations across restarts (for the lookup of one
// trace by its id) and the circuit-breaker states of the hooks, so that an
// open breaker survives a restart.
//
// Threading: one connection behind a mutex; every method may be called from
// any thread. Several stores may share the file (WAL mode).

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/sqlite/connection.h"
#include "runtime/context/context_engine.h"

namespace corvexa::runtime::plugins {

inline constexpr std::string_view kTraceStoreFileName = "hook_traces.db";
inline constexpr std::int64_t kTraceStoreKeptRows = 10'000;
inline constexpr std::uint64_t kTraceStorePruneEvery = 256;
// A request whose compact JSON is longer is shown as a small marker.
inline constexpr std::size_t kTracePreviewMaxBytes = 2'048;

// One persisted breaker row.
struct StoredCircuitState {
  std::uint32_t failures = 0;
  std::optional<std::string> opened_at;  // RFC 3339
};

// One trace row as the by-id lookup answers it.
struct StoredTrace {
  context::HookTrace trace;  // input and output previews as stored text
  std::string plugin;
  std::optional<std::string> input_preview_text;
  std::optional<std::string> output_preview_text;
  std::optional<std::string> annotations_text;
};

class TraceStore {
 public:
  // Opens (creating when missing) the file at `path` and its tables. The
  // error is SQLite's display text.
  static std::expected<std::shared_ptr<TraceStore>, std::string> open(const std::filesystem::path& path);

  // Writes one row; failures are silent. Every 256th successful insert of
  // this store prunes the table to the newest 10,000 rows.
  void insert(std::string_view plugin, const context::HookTrace& trace);
  std::expected<std::map<std::string, StoredCircuitState>, std::string> load_circuit_states();
  std::expected<std::int64_t, std::string> save_circuit_state(std::string_view key, std::uint32_t failures,
                                                              const std::optional<std::string>& opened_at);
  std::expected<std::int64_t, std::string> delete_circuit_state(std::string_view key);
  // The row of `trace_id`, none when there is none.
  std::expected<std::optional<StoredTrace>, std::string> find(std::string_view trace_id);

  explicit TraceStore(core::sqlite::Connection connection) : connection_(std::move(connection)) {}

 private:
  std::mutex mutex_;
  core::sqlite::Connection connection_;
  std::atomic<std::uint64_t> insert_count_{0};
};

// The store's file for a plug-ins folder: in its parent (the plug-ins
// folder itself when it has none).
std::filesystem::path trace_store_path(const std::filesystem::path& plugins_dir);

// What a trace shows of `request`: the request itself when its compact JSON
// is at most 2048 bytes, else {"_truncated": true, "type": <its type>}.
Json trace_input_preview(const Json& request);

}  // namespace corvexa::runtime::plugins
