/*
 * Lowers the confidence of idle memories and soft-deletes session memories past their lifetime,
 * and keeps the in-memory state that paces this work. maybe_run_maintenance asks one time gate per
 * chore and calls decay_confidence, cleanup_expired or prune_counters when its gate opens. The two
 * database passes are free functions that hold no state between calls, so a direct call bypasses
 * the gates. Separately, count_memorize_call keeps the per-agent counters, while
 * claim_consolidation and release_consolidation share a set of busy agents and a condition
 * variable.
 */
#include "memory/knowledge/proactive_upkeep.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <vector>

#include "core/log.h"
#include "memory/db/store_support.h"
#include "memory/knowledge/proactive_memory_store.h"

namespace corvexa::memory {

namespace {

using types::CorvexaError;
using Level = core::log::Level;

constexpr std::string_view kSessionScope = "session_memory";

struct DecayRow {
  std::string id;
  double confidence = 0.0;
  std::string accessed_at;
  std::int64_t access_count = 0;
  std::optional<std::string> last_decayed_at;
};

std::int64_t unix_seconds(core::Timestamp t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The decay a memory read `access_count` times gets divided by.
double decay_divisor(std::int64_t access_count) {
  // The inner max keeps log2 away from zero, so 0 and 1 reads both give 1. Four reads give 3,
  // eight give 4, and higher counts stay at 4.
  return std::min(1.0 + std::log2(static_cast<double>(std::max<std::int64_t>(access_count, 1))), kMaxDecayDivisor);
}

// Where a row's idle time is counted from; none when its read time does not
// parse (logged).
std::optional<core::Timestamp> decay_start(const DecayRow& row) {
  auto accessed = core::parse_rfc3339(row.accessed_at);
  if (!accessed) {
    core::log::event(Level::Warn, fmt::format("Failed to parse accessed_at '{}' for memory {}, skipping decay: {}",
                                              row.accessed_at, row.id, accessed.error().display()));
    return std::nullopt;
  }
  if (!row.last_decayed_at) return *accessed;
  auto decayed = core::parse_rfc3339(*row.last_decayed_at);
  if (!decayed) {
    core::log::event(Level::Warn,
                     fmt::format("Failed to parse last_decayed_at '{}' for memory {}, falling back to accessed_at: {}",
                                 *row.last_decayed_at, row.id, decayed.error().display()));
    return *accessed;
  }
  // A read after the last decay restarts the idle time at that read. Otherwise counting resumes at
  // the last decay, so only the days since then are charged.
  return std::max(*accessed, *decayed);
}

std::expected<std::vector<DecayRow>, CorvexaError> idle_rows(core::sqlite::Connection& c, core::Timestamp cutoff) {
  auto stmt = c.prepare(
      "SELECT id, confidence, accessed_at, access_count, last_decayed_at\n"
      "                 FROM memories\n"
      "                 WHERE deleted = 0 AND accessed_at < ?1");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  // accessed_at is compared as text, so the cutoff has to be written by the same formatter that
  // SemanticStore uses when it stores the column.
  if (auto bound = stmt->bind(1, core::format_rfc3339_offset(cutoff)); !bound) {
    return std::unexpected(memory_error(std::move(bound.error())));
  }
  // All rows are collected before the caller updates any, so the SELECT is finished by the time
  // the same connection writes to the table.
  std::vector<DecayRow> rows;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(memory_error(std::move(more.error())));
    if (!*more) return rows;
    RowReader read(*stmt);
    DecayRow row{read.get<std::string>(0), read.get<double>(1), read.get<std::string>(2), read.get<std::int64_t>(3),
                 read.get<std::optional<std::string>>(4)};
    if (read.error()) {
      core::log::event(Level::Warn, "Failed to read memory row during confidence decay: " + read.error()->display());
      continue;
    }
    rows.push_back(std::move(row));
  }
}

}  // namespace

std::expected<std::uint64_t, CorvexaError> decay_confidence(const ProactiveMemoryStore& store, core::Timestamp now) {
  const double rate = store.config().confidence_decay_rate;
  // Written as a negated comparison so that a NaN rate also ends here.
  if (!(rate > 0.0)) return 0;
  auto c = borrow(*store.semantic().pool());
  if (!c) return std::unexpected(CorvexaError::internal(c.error().display()));
  auto rows = idle_rows(**c, now - kDecayIdleCutoff);
  if (!rows) return std::unexpected(std::move(rows.error()));
  const std::string now_text = core::format_rfc3339_offset(now);
  std::uint64_t updated = 0;
  for (const DecayRow& row : *rows) {
    const std::optional<core::Timestamp> start = decay_start(row);
    if (!start) continue;
    const auto idle_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *start).count();
    // Fractions of a day count: 36 idle hours are 129,600,000 ms, which gives 1.5 days.
    const double days = static_cast<double>(idle_ms) / 86'400'000.0;
    // A start at or after `now` leaves nothing to charge. A negative day count would make the
    // exponent positive and raise the confidence.
    if (!(days > 0.0)) continue;
    // With confidence 0.8, rate 0.1, 2 idle days and 2 reads, the divisor is 2 and the result is
    // 0.8 x e^-0.1, about 0.72.
    const double decayed =
        std::clamp(row.confidence * std::exp(-rate * days / decay_divisor(row.access_count)), 0.0, 1.0);
    // accessed_at stays untouched because decay is not a read. The row therefore remains idle for
    // the next pass, which counts from the new last_decayed_at.
    auto written = (*c)->execute("UPDATE memories SET confidence = ?1, last_decayed_at = ?2 WHERE id = ?3", decayed,
                                 now_text, row.id);
    if (!written) return std::unexpected(memory_error(std::move(written.error())));
    ++updated;
  }
  if (!rows->empty()) {
    core::log::event(Level::Debug,
                     fmt::format("Confidence decay applied to {} memories (rate={})", rows->size(), rate));
  }
  return updated;
}

std::expected<std::uint64_t, CorvexaError> cleanup_expired(const ProactiveMemoryStore& store, core::Timestamp now) {
  const std::uint32_t ttl_hours = store.config().session_ttl_hours;
  // Without this return the cutoff would equal `now`, and every session memory created before this
  // moment would be deleted.
  if (ttl_hours == 0) return 0;
  const core::Timestamp cutoff = now - std::chrono::hours(ttl_hours);
  // The order must follow ?1 to ?3, and soft_delete_returning_ids refuses a count that differs
  // from the statement's. deleted_at takes whole Unix seconds, whereas created_at is compared as
  // formatted text.
  const std::array<Param, 3> params{Param(unix_seconds(now)), Param(std::string(kSessionScope)),
                                    Param(core::format_rfc3339_offset(cutoff))};
  auto marked = store.semantic().soft_delete_returning_ids(
      "UPDATE memories SET deleted = 1, deleted_at = ?1 WHERE scope = ?2 AND created_at < ?3 AND deleted = 0 "
      "RETURNING id",
      params);
  if (!marked) return std::unexpected(std::move(marked.error()));
  // The rows are already marked here. A failed removal from the external index is only logged, so
  // it does not change the returned count.
  store.semantic().delete_from_vector_store(*marked);
  if (!marked->empty()) {
    core::log::event(Level::Debug, fmt::format("Session TTL cleanup: deleted {} expired session memories (ttl={}h)",
                                               marked->size(), ttl_hours));
  }
  return static_cast<std::uint64_t>(marked->size());
}

bool ProactiveUpkeep::open_gate(std::mutex& mutex, std::optional<core::Timestamp>& last, core::Timestamp now) {
  const std::lock_guard lock(mutex);
  // The check and the write below share one lock, so two threads cannot both pass for the same
  // interval. After a start at 10:00:00, 10:59:59 is refused and 11:00:00 passes; a refusal leaves
  // `last` as it was.
  if (last && now - *last < kMaintenanceInterval) return false;
  last = now;
  return true;
}

void ProactiveUpkeep::maybe_run_maintenance(const ProactiveMemoryStore& store, core::Timestamp now) {
  if (open_gate(decay_mutex_, last_decay_run_, now)) {
    if (auto decayed = decay_confidence(store, now); !decayed) {
      core::log::event(Level::Debug, "Confidence decay failed (non-fatal): " + decayed.error().display());
    }
  }
  if (open_gate(cleanup_mutex_, last_cleanup_run_, now)) {
    if (auto cleaned = cleanup_expired(store, now); !cleaned) {
      core::log::event(Level::Debug, "Session TTL cleanup failed (non-fatal): " + cleaned.error().display());
    }
  }
  if (open_gate(prune_mutex_, last_counter_prune_, now)) prune_counters(now);
}

void ProactiveUpkeep::prune_counters(core::Timestamp now) {
  const std::lock_guard lock(counters_mutex_);
  const core::Timestamp cutoff = now - kCounterIdleWindow;
  // The comparison is strict, so a counter last touched exactly two hours ago stays. A pruned
  // agent starts again from zero.
  const std::size_t dropped =
      std::erase_if(consolidation_counters_, [&](const auto& entry) { return entry.second.last_touch < cutoff; });
  if (dropped > 0) {
    core::log::event(Level::Debug, "Pruned idle consolidation counters",
                     {{"dropped", dropped},
                      {"remaining", consolidation_counters_.size()},
                      {"idle_window_hours", kCounterIdleWindow.count() / 3'600}});
  }
}

bool ProactiveUpkeep::count_memorize_call(std::string_view radur_id, core::Timestamp now) {
  const std::lock_guard lock(counters_mutex_);
  auto entry = consolidation_counters_.find(radur_id);
  if (entry == consolidation_counters_.end()) entry = consolidation_counters_.emplace(std::string(radur_id), Counter{}).first;
  entry->second.last_touch = now;
  // Calls one to nine leave their count in the map. The tenth erases the entry, so memorize_count
  // then answers 0 and the next call starts a new one.
  if (++entry->second.count < kConsolidateEveryCalls) return false;
  consolidation_counters_.erase(entry);
  return true;
}

std::uint32_t ProactiveUpkeep::memorize_count(std::string_view radur_id) const {
  const std::lock_guard lock(counters_mutex_);
  const auto entry = consolidation_counters_.find(radur_id);
  return entry == consolidation_counters_.end() ? 0 : entry->second.count;
}

std::optional<ProactiveUpkeep::ConsolidationSlot> ProactiveUpkeep::claim_consolidation(std::string_view radur_id,
                                                                                       bool wait) {
  std::unique_lock lock(consolidating_mutex_);
  if (wait) {
    // The wait gives up the mutex while blocked, which lets the running slot release itself, and
    // holds it again when the check succeeds. The insert below happens under that same hold, so
    // only one of several waiters gets the slot.
    consolidation_ended_.wait(lock, [&] { return !consolidating_.contains(radur_id); });
  } else if (consolidating_.contains(radur_id)) {
    return std::nullopt;
  }
  consolidating_.emplace(radur_id);
  // Moving the slot into the optional clears the temporary's upkeep_ pointer, so its destructor
  // does not release the claim. The slot points back to this object, which must outlive it.
  return ConsolidationSlot(*this, std::string(radur_id));
}

void ProactiveUpkeep::release_consolidation(std::string_view radur_id) {
  {
    const std::lock_guard lock(consolidating_mutex_);
    if (const auto found = consolidating_.find(radur_id); found != consolidating_.end()) consolidating_.erase(found);
  }
  // Waiters for all agents share this condition variable. Waking just one could pick a waiter for
  // a different, still busy agent and leave the right one asleep.
  consolidation_ended_.notify_all();
}

}  // namespace corvexa::memory
