#pragma once

// The stored agent table: the rows that bring agents back after a restart.
// A row is written whole (insert or replace) and read back into an entry.
//
// Threading: stateless over the shared connection pool; every call borrows a
// connection of its own and may run on any thread.

#include <expected>
#include <memory>
#include <vector>

#include "memory/db/connection_pool.h"
#include "types/error.h"
#include "types/identity/radur_entry.h"

namespace corvexa::kernel {

// Rows that do not read are skipped with a warning, never fail the load.
class RadurStore {
 public:
  explicit RadurStore(std::shared_ptr<memory::ConnectionPool> pool) : pool_(std::move(pool)) {}

  // Inserts or replaces the row of `entry`.
  std::expected<void, types::CorvexaError> save_radur(const types::RadurEntry& entry) const;
  // Every stored agent, in name order.
  std::expected<std::vector<types::RadurEntry>, types::CorvexaError> load_all_agents() const;
  // Deletes the row of `id`; deleting a missing row succeeds.
  std::expected<void, types::CorvexaError> remove_radur(const types::RadurId& id) const;

 private:
  std::shared_ptr<memory::ConnectionPool> pool_;
};

}  // namespace corvexa::kernel
