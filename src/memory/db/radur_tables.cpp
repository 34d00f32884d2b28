/*
 * Erases the rows an agent owns by running ready-made DELETE statements from a fixed list, each
 * tagged with a group number that decides when it runs. The full removal works on one connection
 * inside one transaction and alternates between list groups and extra deletes for child tables.
 * Those child rows carry no agent id here and are found by a subquery on their parent table, so
 * they must go while the parent rows still exist. Each failure returns before the commit.
 */
#include "memory/db/radur_tables.h"

#include <array>

#include "memory/db/store_support.h"

namespace corvexa::memory {

namespace {

// Position sets the order only within a group: sessions stands after agents here, yet its group 0
// runs first in remove_radur_inner. The owner column is not uniform (source_radur, id and
// parent_radur_id also occur), so each row spells out its own SQL. Keep the array size equal to
// the number of rows: a larger size would add blank entries, which count as group 0 and have no
// SQL.
constexpr std::array<RadurTable, 19> kRadurTables{{
    {"prompt_experiments", "radur_id", 1, "DELETE FROM prompt_experiments WHERE radur_id = ?1"},
    {"prompt_versions", "radur_id", 1, "DELETE FROM prompt_versions WHERE radur_id = ?1"},
    {"approval_audit", "radur_id", 1, "DELETE FROM approval_audit WHERE radur_id = ?1"},
    {"usage_events", "radur_id", 1, "DELETE FROM usage_events WHERE radur_id = ?1"},
    {"memories", "radur_id", 1, "DELETE FROM memories WHERE radur_id = ?1"},
    {"canonical_sessions", "radur_id", 1, "DELETE FROM canonical_sessions WHERE radur_id = ?1"},
    {"kv_store", "radur_id", 1, "DELETE FROM kv_store WHERE radur_id = ?1"},
    {"task_queue", "radur_id", 1, "DELETE FROM task_queue WHERE radur_id = ?1"},
    {"entities", "radur_id", 1, "DELETE FROM entities WHERE radur_id = ?1"},
    {"relations", "radur_id", 1, "DELETE FROM relations WHERE radur_id = ?1"},
    {"events", "source_radur", 1, "DELETE FROM events WHERE source_radur = ?1"},
    {"pending_approvals", "radur_id", 1, "DELETE FROM pending_approvals WHERE radur_id = ?1"},
    {"goal_runs", "radur_id", 1, "DELETE FROM goal_runs WHERE radur_id = ?1"},
    {"manifest_versions", "radur_id", 1, "DELETE FROM manifest_versions WHERE radur_id = ?1"},
    {"workspaces", "radur_id", 1, "DELETE FROM workspaces WHERE radur_id = ?1"},
    {"agents", "id", 1, "DELETE FROM agents WHERE id = ?1"},
    {"sessions", "radur_id", 0, "DELETE FROM sessions WHERE radur_id = ?1"},
    {"sessions_fts", "radur_id", 0, "DELETE FROM sessions_fts WHERE radur_id = ?1"},
    {"ephemeral_runs", "parent_radur_id", 2, "DELETE FROM ephemeral_runs WHERE parent_radur_id = ?1"},
}};

// The tables keyed by a session of the agent, emptied of its sessions' rows.
constexpr std::string_view kSessionChildDeletes[] = {
    "DELETE FROM trajectory_steps WHERE session_id IN (SELECT id FROM sessions WHERE radur_id = ?1)",
    "DELETE FROM session_todos WHERE session_id IN (SELECT id FROM sessions WHERE radur_id = ?1)",
};

}  // namespace

// The span views a constant with static storage, so callers may keep it for the life of the
// program.
std::span<const RadurTable> radur_tables() { return kRadurTables; }

std::expected<void, types::CorvexaError> execute_radur_deletes(core::sqlite::Transaction& tx,
                                                              std::string_view radur_id, int group) {
  for (const RadurTable& t : kRadurTables) {
    if (t.group != group) continue;
    // ?1 is the agent id in each statement. A DELETE that matches no row still succeeds in SQLite,
    // so an agent without rows in a table does not stop the loop.
    if (auto deleted = tx->execute(t.delete_sql, radur_id); !deleted) {
      return std::unexpected(memory_error(std::move(deleted.error())));
    }
  }
  return {};
}

std::expected<void, types::CorvexaError> remove_radur_inner(core::sqlite::Connection& connection,
                                                           std::string_view radur_id) {
  auto tx = core::sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(memory_error(std::move(tx.error())));
  // Rows that name one of the agent's sessions rather than the agent go while
  // its sessions still say which they are.
  for (const std::string_view sql : kSessionChildDeletes) {
    // Runs on the connection that tx was begun on, so these deletes belong to the same
    // transaction.
    if (auto deleted = connection.execute(sql, radur_id); !deleted) {
      return std::unexpected(memory_error(std::move(deleted.error())));
    }
  }
  // Must stay after the loop above, whose subqueries would find no sessions once group 0 has run.
  if (auto deleted = execute_radur_deletes(*tx, radur_id, 0); !deleted) return deleted;
  // The experiments' children go before the experiments (group 1) that they
  // reference.
  for (const std::string_view sql : {
           "DELETE FROM experiment_metrics WHERE experiment_id IN "
           "(SELECT id FROM prompt_experiments WHERE radur_id = ?1)",
           "DELETE FROM experiment_variants WHERE experiment_id IN "
           "(SELECT id FROM prompt_experiments WHERE radur_id = ?1)",
       }) {
    if (auto deleted = connection.execute(sql, radur_id); !deleted) {
      return std::unexpected(memory_error(std::move(deleted.error())));
    }
  }
  // Group 1 begins with prompt_experiments, the table the subqueries above read, so it cannot move
  // ahead of them.
  for (const int group : {1, 2}) {
    if (auto deleted = execute_radur_deletes(*tx, radur_id, group); !deleted) return deleted;
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(memory_error(std::move(committed.error())));
  return {};
}

}  // namespace corvexa::memory
