#pragma once

#include <expected>
#include <memory>

#include "memory/db/connection_pool.h"
#include "types/error.h"
#include "types/memory/tenant_key.h"

namespace corvexa::memory {

// The periodic maintenance pass over the semantic memories. This build does
// the confidence decay: every live memory unused for seven days loses
// `decay_rate` of its confidence, never below 0.1. Folding near-duplicate
// memories into one is not done yet, so `merged` is always 0.
//
// Threading: a cheap handle sharing the pool; a run blocks its thread on one
// pooled connection.
class ConsolidationEngine {
 public:
  ConsolidationEngine(std::shared_ptr<ConnectionPool> pool, float decay_rate)
      : pool_(std::move(pool)), decay_rate_(decay_rate) {}

  // One pass; the report counts the decayed rows and the elapsed whole
  // milliseconds. Fails with the memory error of the pool or the database.
  std::expected<types::ConsolidationReport, types::CorvexaError> consolidate() const;

 private:
  std::shared_ptr<ConnectionPool> pool_;
  float decay_rate_;
};

}  // namespace corvexa::memory
