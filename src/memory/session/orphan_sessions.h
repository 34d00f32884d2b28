#pragma once

// Removal of the stored sessions whose agent is no longer registered.

#include <cstdint>
#include <expected>
#include <span>

#include "memory/db/connection_pool.h"
#include "types/error.h"
#include "types/identity/ids.h"

namespace corvexa::memory {

// Deletes, in one transaction, every row of `sessions` and of its full-text
// index whose `radur_id` is none of `live`, and answers how many `sessions`
// rows went. With no live agent nothing counts as orphaned: answers 0
// without touching the database. The live ids travel as one bound JSON
// array read by a sub-query, so any number of agents fits under SQLite's
// limit on bound parameters. Failures roll everything back: the index
// delete's error reads "FTS delete failed: " followed by SQLite's text.
std::expected<std::uint64_t, types::CorvexaError> cleanup_orphan_sessions(ConnectionPool& pool,
                                                                          std::span<const types::RadurId> live);

}  // namespace corvexa::memory
