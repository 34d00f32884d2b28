// Versions 53 to 63: sub-agent run records, agent lineage, the embedding
// model of a memory, template and manifest version histories, workflow run
// progress, the narrowed update trigger of the memory index, the repair of
// databases stamped past 58 by a pre-release build, session lineage and a
// per-task claim time-out.
#include "memory/migration/steps.h"

namespace corvexa::memory::migration {

using core::sqlite::Connection;

namespace {

// Shared by versions 59 and 61. IF NOT EXISTS looks at the name only: a table that exists with
// other columns is left as it is, which is why version 61 follows it with column repairs.
constexpr std::string_view kCreateManifestVersions = R"sql(
CREATE TABLE IF NOT EXISTS manifest_versions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    radur_id TEXT NOT NULL,
    radur_name TEXT NOT NULL DEFAULT '',
    timestamp TEXT NOT NULL DEFAULT (datetime('now')),
    manifest_toml TEXT NOT NULL,
    change_source TEXT NOT NULL DEFAULT 'unknown',
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

// Kept apart from the table because version 61 must add missing columns in between; an index on a
// table without radur_id or timestamp would fail.
constexpr std::string_view kManifestVersionsIndex =
    "CREATE INDEX IF NOT EXISTS idx_manifest_versions_radur_id ON manifest_versions(radur_id, timestamp DESC)";

// Versions 57 and 60: the column only on a table that exists.
StepResult add_workflow_total_steps(Connection& c) {
  // A failed lookup is returned as an error, while a missing table counts as success with nothing
  // to do. Without this check the ALTER TABLE would fail on a database that has no workflow_runs.
  auto exists = try_table_exists(c, "workflow_runs");
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return {};
  return ensure_columns(c, {{"workflow_runs", "total_steps",
                             "ALTER TABLE workflow_runs ADD COLUMN total_steps INTEGER NOT NULL DEFAULT 0"}});
}

// The columns the code reads from the two version-history tables, each added
// as TEXT NOT NULL with a constant default where a table lacks it.
constexpr ColumnAdd kHistoryRepairs[] = {
    {"manifest_versions", "radur_id", "ALTER TABLE manifest_versions ADD COLUMN radur_id TEXT NOT NULL DEFAULT ''"},
    {"manifest_versions", "radur_name", "ALTER TABLE manifest_versions ADD COLUMN radur_name TEXT NOT NULL DEFAULT ''"},
    {"manifest_versions", "timestamp", "ALTER TABLE manifest_versions ADD COLUMN timestamp TEXT NOT NULL DEFAULT ''"},
    {"manifest_versions", "manifest_toml",
     "ALTER TABLE manifest_versions ADD COLUMN manifest_toml TEXT NOT NULL DEFAULT ''"},
    {"manifest_versions", "change_source",
     "ALTER TABLE manifest_versions ADD COLUMN change_source TEXT NOT NULL DEFAULT 'unknown'"},
    {"manifest_versions", "created_at", "ALTER TABLE manifest_versions ADD COLUMN created_at TEXT NOT NULL DEFAULT ''"},
    {"template_versions", "template_name",
     "ALTER TABLE template_versions ADD COLUMN template_name TEXT NOT NULL DEFAULT ''"},
    {"template_versions", "timestamp", "ALTER TABLE template_versions ADD COLUMN timestamp TEXT NOT NULL DEFAULT ''"},
    {"template_versions", "manifest_toml",
     "ALTER TABLE template_versions ADD COLUMN manifest_toml TEXT NOT NULL DEFAULT ''"},
    {"template_versions", "change_source",
     "ALTER TABLE template_versions ADD COLUMN change_source TEXT NOT NULL DEFAULT 'unknown'"},
};

}  // namespace

// The table takes finished runs only: finished_at is required and the CHECK admits just the two
// final states, so a run cannot be stored while it is still going. The index returns the runs of
// one parent newest first.
StepResult migrate_v53(Connection& c) {
  return c.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS ephemeral_runs (
    id TEXT PRIMARY KEY,
    parent_radur_id TEXT NOT NULL,
    label TEXT NOT NULL,
    worker_name TEXT NOT NULL,
    radur_type TEXT,
    task TEXT NOT NULL DEFAULT '',
    response TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL CHECK (status IN ('completed','failed')),
    error TEXT,
    provider TEXT NOT NULL DEFAULT '',
    model TEXT NOT NULL DEFAULT '',
    iterations INTEGER NOT NULL DEFAULT 0,
    tool_calls INTEGER NOT NULL DEFAULT 0,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    cost_usd REAL NOT NULL DEFAULT 0.0,
    latency_ms INTEGER NOT NULL DEFAULT 0,
    started_at TEXT NOT NULL,
    finished_at TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_ephemeral_runs_parent ON ephemeral_runs(parent_radur_id, finished_at DESC);
)sql");
}

// The two columns are read together: a NULL parent_id with parent_recorded 1 is an agent known to
// have no parent, while NULL with 0 says nothing about it. Code that writes parent_id, even as
// NULL, must also set the flag.
StepResult migrate_v54(Connection& c) {
  // Existing rows read parent_recorded 0: their lineage is unknown, not root.
  return ensure_columns(c,
                        {
                            {"agents", "parent_id", "ALTER TABLE agents ADD COLUMN parent_id TEXT DEFAULT NULL"},
                            {"agents", "parent_recorded",
                             "ALTER TABLE agents ADD COLUMN parent_recorded INTEGER NOT NULL DEFAULT 0"},
                        },
                        "CREATE INDEX IF NOT EXISTS idx_agents_parent_id ON agents(parent_id)");
}

// NULL marks a memory whose embedding model was not recorded. Vectors from different models are
// not comparable, and the index makes it cheap to pick out those of one model.
StepResult migrate_v55(Connection& c) {
  return ensure_columns(
      c, {{"memories", "embedding_model", "ALTER TABLE memories ADD COLUMN embedding_model TEXT DEFAULT NULL"}},
      "CREATE INDEX IF NOT EXISTS idx_memories_embedding_model ON memories(embedding_model)");
}

// AUTOINCREMENT never reuses an id, even after the newest rows are deleted, so id order also
// separates versions saved within the same second. The timestamp default has a T and a Z, unlike
// the datetime('now') default of manifest_versions; as text the two forms do not sort together, so
// one column should hold only one of them.
StepResult migrate_v56(Connection& c) {
  return c.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS template_versions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    template_name TEXT NOT NULL,
    timestamp TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
    manifest_toml TEXT NOT NULL,
    change_source TEXT NOT NULL DEFAULT 'unknown'
);
CREATE INDEX IF NOT EXISTS idx_template_versions_name ON template_versions(template_name, timestamp DESC);
)sql");
}

StepResult migrate_v57(Connection& c) { return add_workflow_total_steps(c); }

// The trigger must be dropped first, as IF NOT EXISTS would keep the broader one from version 51.
// IS NOT treats NULL as a value, so a change from NULL to text fires, where <> would give NULL and
// skip it. An update of id alone does not fire, so the id of a memory has to stay fixed. memory_id
// is UNINDEXED, so every avoided DELETE saves a scan of the index table.
StepResult migrate_v58(Connection& c) {
  // Recall's access bump and the decay sweep change neither content nor
  // agent: such updates leave the index row alone.
  return c.execute_batch(R"sql(
DROP TRIGGER IF EXISTS memories_fts_au;
CREATE TRIGGER memories_fts_au AFTER UPDATE ON memories
WHEN new.content IS NOT old.content OR new.radur_id IS NOT old.radur_id
BEGIN
    DELETE FROM memories_fts WHERE memory_id = old.id;
    INSERT INTO memories_fts (memory_id, radur_id, content) VALUES (new.id, new.radur_id, new.content);
END;
)sql");
}

StepResult migrate_v59(Connection& c) {
  if (auto table = c.execute_batch(kCreateManifestVersions); !table) return table;
  return c.execute_batch(kManifestVersionsIndex);
}

// Repeats version 57 for databases whose stamp is already past it although the column is missing.
// Where the column exists nothing is added.
StepResult migrate_v60(Connection& c) { return add_workflow_total_steps(c); }

// The order matters: create the table if it is missing, add whatever columns an existing one
// lacks, and only then build the index over them. On a table just created here, the manifest
// entries of the repair list find their columns present. ALTER TABLE cannot add a time-dependent
// default to a table with rows, so a repaired time column has a constant one, and later inserts
// must supply the time themselves.
StepResult migrate_v61(Connection& c) {
  if (auto table = c.execute_batch(kCreateManifestVersions); !table) return table;
  for (const ColumnAdd& repair : kHistoryRepairs) {
    // template_versions is repaired where it exists, never created here.
    auto exists = try_table_exists(c, repair.table);
    if (!exists) return std::unexpected(std::move(exists.error()));
    // Tables are checked per entry, so a missing template_versions skips its four entries without
    // ending the step.
    if (!*exists) continue;
    // Whether the column was added or already there makes no difference; only an error stops the
    // loop.
    auto added = add_column_if_missing(c, repair.table, repair.column, repair.alter_sql);
    if (!added) return std::unexpected(std::move(added.error()));
  }
  return c.execute_batch(kManifestVersionsIndex);
}

// The partial index holds only sessions that have a parent, which keeps it small. SQLite can use
// it for parent_session_id = ?, because an equality match implies that the value is not NULL.
StepResult migrate_v62(Connection& c) {
  return ensure_columns(
      c, {{"sessions", "parent_session_id", "ALTER TABLE sessions ADD COLUMN parent_session_id TEXT DEFAULT NULL"}},
      "CREATE INDEX IF NOT EXISTS idx_sessions_parent ON sessions(parent_session_id) "
      "WHERE parent_session_id IS NOT NULL");
}

// NULL means that the task sets no time-out of its own, which differs from a stored 0.
StepResult migrate_v63(Connection& c) {
  return ensure_columns(
      c, {{"task_queue", "timeout_secs", "ALTER TABLE task_queue ADD COLUMN timeout_secs INTEGER DEFAULT NULL"}});
}

}  // namespace corvexa::memory::migration
