// Versions 64 to 74: session pinning and branching, turn trajectories,
// session to-do lists, truncated sub-agent runs, creation-time indexes and the
// session full-text map, workspaces (one global default, then per agent),
// channel identities, the compaction shadow cursor and routing records.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "core/uuid.h"
#include "memory/migration/steps.h"

namespace corvexa::memory::migration {

using core::sqlite::Connection;

namespace {

// The id of the one global default workspace of version 70, which version 72
// replaces by one default workspace per agent.
constexpr std::string_view kGlobalDefaultWorkspaceId = "00000000-0000-0000-0000-000000000001";
// Used for the per-agent defaults of version 72 only. Version 70 spells the same name inside its
// SQL, so changing this constant does not change that step.
constexpr std::string_view kDefaultWorkspaceName = "General";

// Runs `stmt` to its end collecting each row's first `N` columns as text.
template <std::size_t N>
std::expected<std::vector<std::array<std::string, N>>, core::sqlite::Error> text_rows(core::sqlite::Statement& stmt) {
  // Collecting all rows first lets callers write to the same tables afterwards without a query
  // still running over them. Parameters must be bound before the call, and the query must return
  // at least N columns. The fixed array size is what allows callers to unpack a row with a
  // structured binding.
  std::vector<std::array<std::string, N>> rows;
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(std::move(row.error()));
    // This is the only successful exit; a query without matches returns an empty vector.
    if (!*row) return rows;
    std::array<std::string, N> values;
    for (std::size_t i = 0; i < N; ++i) {
      auto value = stmt.get<std::string>(static_cast<int>(i));
      if (!value) return std::unexpected(std::move(value.error()));
      values[i] = std::move(*value);
    }
    rows.push_back(std::move(values));
  }
}

// Gives agent `radur` its default workspace and its own copy of every other
// workspace its sessions use, and moves its sessions onto them.
StepResult rehome_agent_sessions(Connection& c, const std::string& radur) {
  // The default workspace is inserted before any session is pointed at it, because
  // sessions.workspace_id references workspaces(id). This insert also needs the single-default
  // index of version 70 to be gone.
  const std::string default_id = core::Uuid::new_v4().to_string();
  if (auto inserted = c.execute(
          "INSERT INTO workspaces (id, name, is_default, radur_id, created_at, updated_at) "
          "VALUES (?1, ?2, 1, ?3, datetime('now'), datetime('now'))",
          default_id, kDefaultWorkspaceName, radur);
      !inserted) {
    return std::unexpected(std::move(inserted.error()));
  }

  // is_default = 0 leaves out both the old global default and the one just inserted; the last
  // update deals with the former. DISTINCT gives one row per workspace however many sessions share
  // it. The result is read to its end before the loop, since the loop changes the workspace_id
  // this join depends on.
  auto used = c.prepare(
      "SELECT DISTINCT w.id, w.name FROM workspaces w JOIN sessions s ON s.workspace_id = w.id "
      "WHERE s.radur_id = ?1 AND w.is_default = 0");
  if (!used) return std::unexpected(std::move(used.error()));
  if (auto bound = used->bind_all(radur); !bound) return bound;
  auto workspaces = text_rows<2>(*used);
  if (!workspaces) return std::unexpected(std::move(workspaces.error()));

  // A workspace shared by several agents is split: if agents A and B both have sessions in W, A
  // gets a copy of W and later B gets another with the same name. W itself stays until version 72
  // deletes it, so it is still there when B's turn comes.
  for (const auto& [old_id, name] : *workspaces) {
    const std::string copy_id = core::Uuid::new_v4().to_string();
    if (auto inserted = c.execute(
            "INSERT INTO workspaces (id, name, is_default, radur_id, created_at, updated_at) "
            "VALUES (?1, ?2, 0, ?3, datetime('now'), datetime('now'))",
            copy_id, name, radur);
        !inserted) {
      return std::unexpected(std::move(inserted.error()));
    }
    // The radur_id condition restricts the move to this agent. Without it the first agent would
    // take over the sessions of all others in that workspace.
    if (auto moved = c.execute("UPDATE sessions SET workspace_id = ?1 WHERE radur_id = ?2 AND workspace_id = ?3",
                               copy_id, radur, old_id);
        !moved) {
      return std::unexpected(std::move(moved.error()));
    }
  }

  // What remains are sessions with no workspace or on the global default. Those moved in the loop
  // carry a new id by now and do not match, so no session is moved twice.
  auto moved = c.execute(
      "UPDATE sessions SET workspace_id = ?1 WHERE radur_id = ?2 AND (workspace_id IS NULL OR workspace_id = ?3)",
      default_id, radur, kGlobalDefaultWorkspaceId);
  if (!moved) return std::unexpected(std::move(moved.error()));
  return {};
}

}  // namespace

// All existing sessions start unpinned through the default.
StepResult migrate_v64(Connection& c) {
  return ensure_columns(c,
                        {{"sessions", "pinned", "ALTER TABLE sessions ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0"}});
}

// NULL keeps a session that is no branch apart from one that branched at turn 0, so the turn must
// not be read as 0 when it is NULL.
StepResult migrate_v65(Connection& c) {
  return ensure_columns(c, {
      {"sessions", "branched_from", "ALTER TABLE sessions ADD COLUMN branched_from TEXT DEFAULT NULL"},
      {"sessions", "branched_from_turn", "ALTER TABLE sessions ADD COLUMN branched_from_turn INTEGER DEFAULT NULL"},
  });
}

// The index order matches replay order: one session, its turns, then seq within a turn.
// finished_at, duration and token counts are nullable, so a step can be stored before its end is
// known.
StepResult migrate_v66(Connection& c) {
  return c.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS trajectory_steps (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL,
    turn_index INTEGER NOT NULL,
    seq INTEGER NOT NULL,
    kind TEXT NOT NULL,
    label TEXT NOT NULL,
    started_at TEXT NOT NULL,
    finished_at TEXT,
    duration_ms INTEGER,
    input_tokens INTEGER,
    output_tokens INTEGER,
    payload TEXT,
    child_session_id TEXT
);
CREATE INDEX IF NOT EXISTS idx_trajectory_steps_session ON trajectory_steps(session_id, turn_index, seq);
)sql");
}

// status has a default but no CHECK, so the database accepts any text and the writing code has to
// keep the values consistent. No foreign key removes the items when their session is deleted.
StepResult migrate_v67(Connection& c) {
  return c.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS session_todos (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL,
    text TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_session_todos_session ON session_todos(session_id);
)sql");
}

StepResult migrate_v68(Connection& c) {
  return ensure_columns(
      c, {{"ephemeral_runs", "truncated", "ALTER TABLE ephemeral_runs ADD COLUMN truncated INTEGER NOT NULL DEFAULT 0"}});
}

// session_id is UNINDEXED in the full-text table, so finding a session's row there means a scan;
// the map gives its rowid directly. WITHOUT ROWID stores the map under its session_id key alone.
// The trigger deletes only the map entry of a removed session and does not touch sessions_fts.
StepResult migrate_v69(Connection& c) {
  if (auto created = c.execute_batch(R"sql(
CREATE INDEX IF NOT EXISTS idx_sessions_created ON sessions(created_at);
CREATE INDEX IF NOT EXISTS idx_sessions_radur_created ON sessions(radur_id, created_at);
CREATE TABLE IF NOT EXISTS sessions_fts_map (
    session_id TEXT PRIMARY KEY,
    fts_rowid INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS sessions_fts_map_ad AFTER DELETE ON sessions BEGIN
    DELETE FROM sessions_fts_map WHERE session_id = old.id;
END;
)sql");
      !created) {
    return created;
  }

  // The index SQL would fail on a memories table without the deleted column, so it runs only where
  // the column is found. The rest of the step goes on either way.
  auto has_deleted = try_column_exists(c, "memories", "deleted");
  if (!has_deleted) return std::unexpected(std::move(has_deleted.error()));
  if (*has_deleted) {
    if (auto indexed = c.execute_batch(R"sql(
CREATE INDEX IF NOT EXISTS idx_memories_radur_created ON memories(deleted, radur_id, created_at);
CREATE INDEX IF NOT EXISTS idx_memories_created ON memories(deleted, created_at);
)sql");
        !indexed) {
      return indexed;
    }
  }

  // Without the full-text table there is nothing to map, and the step ends well with an empty map.
  // Otherwise duplicates go first, because the map has room for one row per session: with rowids 4
  // and 9 for one session, 4 is deleted and the map points to 9.
  auto has_fts = try_table_exists(c, "sessions_fts");
  if (!has_fts) return std::unexpected(std::move(has_fts.error()));
  if (!*has_fts) return {};
  // Keep the newest full-text row of each session id, then map every
  // existing session to its row.
  return c.execute_batch(R"sql(
DELETE FROM sessions_fts WHERE rowid NOT IN (SELECT MAX(rowid) FROM sessions_fts GROUP BY session_id);
INSERT OR REPLACE INTO sessions_fts_map (session_id, fts_rowid)
    SELECT session_id, rowid FROM sessions_fts WHERE session_id IN (SELECT id FROM sessions);
)sql");
}

// The steps build on each other: table, referencing column, default row, then the assignment of
// sessions. The partial unique index covers only rows with is_default = 1, so it permits one
// default in the whole table and any number of others.
StepResult migrate_v70(Connection& c) {
  if (auto created = c.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS workspaces (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    is_default INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_workspaces_single_default ON workspaces(is_default) WHERE is_default = 1;
)sql");
      !created) {
    return created;
  }
  // With foreign keys enabled, SQLite refuses to add a REFERENCES column whose default is not
  // NULL. The sessions therefore start at NULL and are assigned by the update at the end.
  if (auto column = ensure_columns(c,
                                   {{"sessions", "workspace_id",
                                     "ALTER TABLE sessions ADD COLUMN workspace_id TEXT DEFAULT NULL "
                                     "REFERENCES workspaces(id)"}},
                                   "CREATE INDEX IF NOT EXISTS idx_sessions_workspace ON sessions(workspace_id)");
      !column) {
    return column;
  }
  // OR IGNORE keeps a default row that is already there. The row has to exist before the update
  // below, which makes sessions refer to its id.
  if (auto inserted = c.execute(
          "INSERT OR IGNORE INTO workspaces (id, name, is_default, created_at, updated_at) "
          "VALUES (?1, 'General', 1, datetime('now'), datetime('now'))",
          kGlobalDefaultWorkspaceId);
      !inserted) {
    return std::unexpected(std::move(inserted.error()));
  }
  // Only sessions without a workspace are assigned; one that already has a workspace keeps it.
  auto assigned = c.execute("UPDATE sessions SET workspace_id = ?1 WHERE workspace_id IS NULL",
                            kGlobalDefaultWorkspaceId);
  if (!assigned) return std::unexpected(std::move(assigned.error()));
  return {};
}

// The key gives each platform account one row per channel type. user_id, bound_at and bound_by are
// nullable, so an identity can be recorded as pending before it belongs to a user.
StepResult migrate_v71(Connection& c) {
  return c.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS channel_identities (
    channel_type TEXT NOT NULL,
    platform_id TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    user_id TEXT,
    first_seen TEXT NOT NULL,
    last_seen TEXT NOT NULL,
    attempt_count INTEGER NOT NULL DEFAULT 0,
    bound_at TEXT,
    bound_by TEXT,
    PRIMARY KEY (channel_type, platform_id)
);
CREATE INDEX IF NOT EXISTS idx_channel_identities_status ON channel_identities(status);
)sql");
}

// The old index allows one default in the whole table, so it must be dropped before the first
// agent gets its own: the global default still holds that place. The new column stays nullable on
// purpose, as a NULL radur_id is how the final DELETE recognises the workspaces of version 70.
StepResult migrate_v72(Connection& c) {
  if (auto column = ensure_columns(c, {{"workspaces", "radur_id", "ALTER TABLE workspaces ADD COLUMN radur_id TEXT"}},
                                   "DROP INDEX IF EXISTS idx_workspaces_single_default");
      !column) {
    return column;
  }

  // Read every agent before the first write.
  auto agents = c.prepare("SELECT DISTINCT radur_id FROM sessions WHERE radur_id IS NOT NULL ORDER BY radur_id");
  if (!agents) return std::unexpected(std::move(agents.error()));
  auto radur_ids = text_rows<1>(*agents);
  if (!radur_ids) return std::unexpected(std::move(radur_ids.error()));

  // Agents are handled one by one and the first failure ends the step. Each gets exactly one
  // default, which is what the unique index built at the end requires. The inserts are
  // unconditional, so a second run would collide with that index; the step has to be applied once.
  for (const auto& [radur] : *radur_ids) {
    if (auto rehomed = rehome_agent_sessions(c, radur); !rehomed) return rehomed;
  }
  // Only now, with every session moved off them, the workspaces without an
  // agent go.
  return c.execute_batch(R"sql(
DELETE FROM workspaces WHERE radur_id IS NULL;
CREATE UNIQUE INDEX IF NOT EXISTS idx_workspaces_single_default_per_radur ON workspaces(radur_id) WHERE is_default = 1;
)sql");
}

// The cursor starts at 0 for every session. The token count is nullable instead, so a summary
// whose size was never recorded is not mistaken for one of 0 tokens.
StepResult migrate_v73(Connection& c) {
  return ensure_columns(c, {
      {"sessions", "compaction_cursor",
       "ALTER TABLE sessions ADD COLUMN compaction_cursor INTEGER NOT NULL DEFAULT 0"},
      {"canonical_sessions", "compacted_summary_tokens",
       "ALTER TABLE canonical_sessions ADD COLUMN compacted_summary_tokens INTEGER"},
  });
}

// Nullable and without a default: sessions from before this step read NULL, which a reader must
// accept before trying to decode the blob.
StepResult migrate_v74(Connection& c) {
  return ensure_columns(c, {{"sessions", "routing_records", "ALTER TABLE sessions ADD COLUMN routing_records BLOB"}});
}

}  // namespace corvexa::memory::migration
