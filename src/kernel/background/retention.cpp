/*
 * Deletes old or surplus rows from the database, with one function for each sweep and no state
 * kept between calls. Sessions, finished tasks and approval audit rows are pruned through their
 * stores; soft-deleted memories and usage events are removed by SQL on a pooled connection. A
 * limit of zero skips its step, and an error a step reports becomes a warning here, so callers see
 * at most a count. The last function sets how long the unclaimed-task sweep pauses.
 */
#include "kernel/background/retention.h"

#include <algorithm>
#include <fmt/format.h>

#include "core/log.h"

namespace corvexa::kernel {

using core::log::Level;

namespace {

// Days beyond this (a century) are taken as this, so a cutoff never leaves
// the range of the clock's arithmetic.
constexpr std::uint64_t kLongestRetentionDays = 36'500;

// The clamp comes before the multiplication, so the product is at most 3,153,600,000 and can
// neither wrap nor turn negative in the cast. 30 days give 2,592,000.
std::int64_t seconds_of(std::uint64_t days) {
  return static_cast<std::int64_t>(std::min(days, kLongestRetentionDays) * 86'400);
}

void sweep_soft_deleted_memories(const memory::MemorySubstrate& memory, std::uint64_t days, std::int64_t now) {
  auto connection = memory.pool()->get();
  if (!connection) {
    core::log::event(Level::Warn, "Memory retention sweep failed: " + connection.error().display());
    return;
  }
  // A row flagged as deleted but without a time is kept. With now at 10,000,000 and 30 days the
  // cutoff is 7,408,000, and a row stamped exactly that stays.
  auto deleted = (*connection)->execute(
      "DELETE FROM memories WHERE deleted = 1 AND deleted_at IS NOT NULL AND deleted_at < ?1", now - seconds_of(days));
  if (!deleted) {
    core::log::event(Level::Warn, "Memory retention sweep failed: " + deleted.error().display());
    return;
  }
  if (*deleted > 0) {
    // The line names the days as configured, even where the clamp shortened them for the cutoff.
    core::log::event(Level::Info, "Pruned soft-deleted memories (hard delete)",
                     {{"pruned", *deleted}, {"older_than_days", days}});
    core::log::event(Level::Info, fmt::format("Memory retention: hard-deleted {} soft-deleted memories (older than {} "
                                              "days)",
                                              *deleted, days));
  }
}

}  // namespace

std::uint64_t prune_sessions_by_limits(const memory::MemorySubstrate& memory, std::uint32_t retention_days,
                                       std::uint32_t max_per_radur, std::string_view label) {
  std::uint64_t removed = 0;
  if (retention_days != 0) {
    // Age goes first, so the per-agent limit below is applied to the sessions that are left. If
    // one step fails, the total still holds what the other removed.
    if (auto pruned = memory.sessions().prune_expired_sessions(retention_days); pruned) {
      removed += pruned->size();
    } else {
      core::log::event(Level::Warn, fmt::format("{} (expired) failed: {}", label, pruned.error().display()));
    }
  }
  if (max_per_radur != 0) {
    if (auto pruned = memory.sessions().prune_excess_sessions(max_per_radur); pruned) {
      removed += pruned->size();
    } else {
      core::log::event(Level::Warn, fmt::format("{} (excess) failed: {}", label, pruned.error().display()));
    }
  }
  return removed;
}

std::uint64_t sweep_sessions(const memory::MemorySubstrate& memory, std::uint32_t retention_days,
                             std::uint32_t max_per_radur) {
  const std::uint64_t removed =
      prune_sessions_by_limits(memory, retention_days, max_per_radur, "Session retention cleanup");
  if (removed > 0) {
    core::log::event(Level::Info, fmt::format("Session retention cleanup: removed {} session(s)", removed));
  }
  return removed;
}

void sweep_db_retention(const memory::MemorySubstrate& memory, ApprovalManager& approvals, const DbRetention& days,
                        std::int64_t now_unix_secs) {
  // Without this test 0 days would put the cutoff at now and hard-delete every memory soft-deleted
  // before this moment.
  if (days.soft_deleted_memory_days != 0) {
    sweep_soft_deleted_memories(memory, days.soft_deleted_memory_days, now_unix_secs);
  }
  if (days.finished_task_days != 0) {
    if (auto pruned = memory.task_queue().task_prune_finished(days.finished_task_days); !pruned) {
      core::log::event(Level::Warn, "Task queue retention sweep failed: " + pruned.error().display());
    } else if (*pruned > 0) {
      core::log::event(Level::Info, fmt::format("Task queue retention: pruned {} finished tasks (older than {} days)",
                                                *pruned, days.finished_task_days));
    }
  }
  if (days.approval_audit_days != 0) {
    // prune_audit answers a plain count, so unlike the steps above there is no error to log here.
    if (const std::uint64_t pruned = approvals.prune_audit(days.approval_audit_days); pruned > 0) {
      core::log::event(Level::Info, fmt::format("Approval audit retention: pruned {} rows (older than {} days)", pruned,
                                                days.approval_audit_days));
    }
  }
}

std::uint64_t sweep_usage_events(memory::ConnectionPool& pool, std::uint32_t retention_days) {
  // Zero has to leave early: as "-0 days" it would set the cutoff to the present and delete past
  // events.
  if (retention_days == 0) return 0;
  auto connection = pool.get();
  if (!connection) {
    core::log::event(Level::Warn, "Metering cleanup failed: " + connection.error().display());
    return 0;
  }
  // The comparison is between texts, which follows time only while stored timestamps begin with
  // this same fixed-width UTC layout. 30 days become the modifier "-30 days". The clamp keeps the
  // date within SQLite's range; beyond it strftime gives NULL and no row would match.
  auto deleted = (*connection)->execute(
      "DELETE FROM usage_events WHERE timestamp < strftime('%Y-%m-%dT%H:%M:%S', 'now', ?1)",
      fmt::format("-{} days", std::min<std::uint64_t>(retention_days, kLongestRetentionDays)));
  if (!deleted) {
    core::log::event(Level::Warn, "Metering cleanup failed: " + deleted.error().display());
    return 0;
  }
  if (*deleted > 0) {
    core::log::event(Level::Info, fmt::format("Metering cleanup: removed {} old usage records", *deleted),
                     {{"retention_days", retention_days}});
  }
  return static_cast<std::uint64_t>(*deleted);
}

std::chrono::seconds task_ttl_sweep_pause(std::uint64_t ttl_secs) {
  if (ttl_secs == 0) return std::chrono::seconds(300);
  // A time-to-live of 600 s gives 150 s; 100 s gives 25, raised to 60. The upper bound of 2^32 s
  // keeps a huge value from overflowing when the pause is added to a clock time.
  return std::chrono::seconds(std::max<std::uint64_t>(std::min<std::uint64_t>(ttl_secs / 4, 1ULL << 32), 60));
}

}  // namespace corvexa::kernel
