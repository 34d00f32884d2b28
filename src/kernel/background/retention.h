#pragma once

// The periodic sweeps that keep the database from growing without bound:
// old or excess sessions, soft-deleted memories, finished queue tasks, old
// approval audit rows and usage events, and unclaimed queued tasks. Each
// step is one statement or one store call; a failing step is logged and the
// sweep goes on with the next. A retention of 0 switches its step off.
//
// Threading: each function runs on the task that calls it; the stores take
// their own pooled connections.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "kernel/approval/approval_manager.h"
#include "memory/db/connection_pool.h"
#include "memory/memory_substrate.h"

namespace corvexa::kernel {

// Removes sessions older than `retention_days`, then each agent's beyond
// `max_per_radur` (0 switches either off); a failing step is logged as
// "`label` (expired|excess) failed: ..." and the other still runs. Answers
// how many went.
std::uint64_t prune_sessions_by_limits(const memory::MemorySubstrate& memory, std::uint32_t retention_days,
                                       std::uint32_t max_per_radur, std::string_view label);

// The periodic session retention: prune_sessions_by_limits, then one line
// naming how many went (none when nothing did).
std::uint64_t sweep_sessions(const memory::MemorySubstrate& memory, std::uint32_t retention_days,
                             std::uint32_t max_per_radur);

struct DbRetention {
  std::uint64_t soft_deleted_memory_days = 0;
  std::uint64_t finished_task_days = 0;
  std::uint64_t approval_audit_days = 0;
};

// Hard-deletes memories soft-deleted before the cutoff (strictly), finished
// queue tasks past their retention and decided approval audit rows past
// theirs.
void sweep_db_retention(const memory::MemorySubstrate& memory, ApprovalManager& approvals, const DbRetention& days,
                        std::int64_t now_unix_secs);

// Deletes usage events older than `retention_days` (the cutoff computed by
// SQLite in UTC); answers how many went.
std::uint64_t sweep_usage_events(memory::ConnectionPool& pool, std::uint32_t retention_days);

// The pause of the unclaimed-task sweep: 300 s with no time-to-live, else a
// quarter of it but at least a minute.
std::chrono::seconds task_ttl_sweep_pause(std::uint64_t ttl_secs);

}  // namespace corvexa::kernel
