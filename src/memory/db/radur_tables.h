#pragma once

#include <expected>
#include <span>
#include <string_view>

#include "core/sqlite/transaction.h"
#include "types/error.h"

// The tables that hold rows of one agent, and the removal of all of them.
namespace corvexa::memory {

// One table with the column that names the owning agent. Group 0 holds the
// agent's sessions and their full-text rows, group 1 every other table the
// agent owns, group 2 the sub-agent runs whose parent is the agent.
struct RadurTable {
  std::string_view table;
  std::string_view radur_column;
  int group;
  std::string_view delete_sql;  // DELETE FROM <table> WHERE <column> = ?1
};

// The nineteen tables, in the order their rows are deleted.
std::span<const RadurTable> radur_tables();

// Deletes the rows of agent `radur_id` (lower-case hyphenated UUID text) from
// every table of `group`, in order, inside the caller's transaction; stops at
// the first failure and returns it as the memory error. Commits nothing.
std::expected<void, types::CorvexaError> execute_radur_deletes(core::sqlite::Transaction& tx,
                                                              std::string_view radur_id, int group);

// Removes every row of the agent in one transaction: the trajectory steps and
// to-do items of its sessions, group 0, then the
// variants and metrics of its prompt experiments, group 1, group 2, commit.
// All or nothing: a failure rolls everything back and is returned.
std::expected<void, types::CorvexaError> remove_radur_inner(core::sqlite::Connection& connection,
                                                           std::string_view radur_id);

}  // namespace corvexa::memory
