#pragma once

// The time-based retirement of memories nobody recalled for long: each scope
// has its own time to live, counted from a row's last access, and the sweep
// soft-deletes (marks deleted and stamps the time) the rows past it. Rows are
// removed for good by the kernel's retention sweep later.
//
// Threading: run_decay takes one pooled connection and holds one write
// transaction for its three scopes; runs of the caller must not overlap.

#include <cstdint>
#include <expected>
#include <string_view>

#include "core/sqlite/connection.h"
#include "core/time.h"
#include "memory/db/connection_pool.h"
#include "types/config/sections/memory.h"
#include "types/error.h"

namespace corvexa::memory {

// Soft-deletes the live memories of `scope` last accessed strictly before
// `now` minus `ttl_days`, stamping `now` (Unix seconds) as their deletion
// time; rows whose access time SQLite cannot read are reported and kept. A
// time to live of 0 does nothing.
std::expected<std::uint64_t, types::CorvexaError> decay_scope(core::sqlite::Connection& connection,
                                                              std::string_view scope, std::string_view label,
                                                              std::uint32_t ttl_days, core::Timestamp now);

// The three scopes (session, agent, episodic) in one transaction: either
// every deletion of the run stays or none. Nothing when decay is off.
std::expected<std::uint64_t, types::CorvexaError> run_decay(ConnectionPool& pool,
                                                            const types::MemoryDecayConfig& decay);

}  // namespace corvexa::memory
