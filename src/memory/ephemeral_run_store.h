#pragma once

// The history of ephemeral worker runs: one row per finished run under the
// agent that started the worker, in the `ephemeral_runs` table, at most the
// newest 200 per parent (newest by `finished_at`, then by insertion).
//
// Threading: a cheap handle sharing the pool; use from any thread. A record
// inserts and prunes in one transaction, so a concurrent listing sees the
// table before the new row or with the row and its prune applied.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/db/connection_pool.h"
#include "types/error.h"

namespace corvexa::memory {

// Rows kept per parent agent.
inline constexpr std::int64_t kEphemeralRunsKeptPerParent = 200;
// Characters of a task or response stored before the cut marker.
inline constexpr std::size_t kEphemeralRecordMaxChars = 4096;
inline constexpr std::string_view kEphemeralRecordCutMarker = "… [truncated]";

// One worker run, in the column order of the table.
struct EphemeralRunRow {
  std::string id;
  std::string parent_radur_id;
  std::string label;
  std::string worker_name;
  std::optional<std::string> radur_type;
  std::string task;
  std::string response;
  std::string status;  // "completed" or "failed"
  std::optional<std::string> error;
  std::string provider;
  std::string model;
  std::int64_t iterations = 0;
  std::int64_t tool_calls = 0;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  double cost_usd = 0.0;
  std::int64_t latency_ms = 0;
  std::string started_at;   // RFC 3339 UTC
  std::string finished_at;  // RFC 3339 UTC; the ordering key
  bool truncated = false;   // the reply was cut at the iteration cap
  friend bool operator==(const EphemeralRunRow&, const EphemeralRunRow&) = default;
};

// The retained runs of one parent, summed.
struct EphemeralRunRollup {
  std::int64_t runs = 0;
  double cost_usd = 0.0;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t failed = 0;
  friend bool operator==(const EphemeralRunRollup&, const EphemeralRunRollup&) = default;
};

// `text` unchanged when it has at most kEphemeralRecordMaxChars characters,
// else that many characters followed by kEphemeralRecordCutMarker; never
// splits a character.
std::string truncate_for_record(std::string_view text);

class EphemeralRunStore {
 public:
  explicit EphemeralRunStore(std::shared_ptr<ConnectionPool> pool) : pool_(std::move(pool)) {}

  // Inserts `row` and prunes its parent's rows beyond the newest
  // kEphemeralRunsKeptPerParent, in one transaction; a failure changes
  // nothing. Memory errors: "invalid ephemeral run status '{status}',
  // expected one of completed, failed", "ephemeral run insert failed: ..."
  // (a duplicate id among them), "ephemeral run trim failed: ...", or the
  // pool's or database's own.
  std::expected<void, types::CorvexaError> record(const EphemeralRunRow& row) const;

  // The parent's rows, newest first, at most `limit`. The first unreadable
  // row fails the whole listing with its column error.
  std::expected<std::vector<EphemeralRunRow>, types::CorvexaError> list_for_parent(std::string_view parent_radur_id,
                                                                                   std::int64_t limit) const;

  // Sums over the parent's rows; all zero when it has none.
  std::expected<EphemeralRunRollup, types::CorvexaError> rollup_for_parent(std::string_view parent_radur_id) const;

 private:
  std::shared_ptr<ConnectionPool> pool_;
};

// Records `row` through `store`; a failure is logged at warning level
// ("Failed to persist an ephemeral worker run record", with `parent_id`,
// `mission` and `error`) and never returned: a run's caller keeps its answer.
void record_ephemeral_run(const EphemeralRunStore& store, const EphemeralRunRow& row);

}  // namespace corvexa::memory
