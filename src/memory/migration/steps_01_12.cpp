// Versions 1 to 12: the base schema, then task-queue collaboration columns,
// vectors and labels, usage events, the canonical session, paired devices, the
// audit trail, recall indexes, per-agent graphs and session full-text search.
#include "memory/migration/steps.h"

namespace corvexa::memory::migration {

using core::sqlite::Connection;

// Creates the base tables that later steps alter, and also `migrations`, which must exist by the
// end of this step because the runner writes the audit row in the same transaction. IF NOT EXISTS
// leaves a table that is already present exactly as it is, even when its columns differ. sessions
// has message_count from the start, although version 32 is described as adding it, so that step
// meets the column already present on a database created here. In kv_store the key pairs radur_id
// with key, so two radur_id values can each hold the same key.
extern const std::string_view kSchemaV1 = R"sql(
CREATE TABLE IF NOT EXISTS agents (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    manifest BLOB NOT NULL,
    state TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS sessions (
    id TEXT PRIMARY KEY,
    radur_id TEXT NOT NULL,
    messages BLOB NOT NULL,
    context_window_tokens INTEGER DEFAULT 0,
    message_count INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS events (
    id TEXT PRIMARY KEY,
    source_radur TEXT NOT NULL,
    target TEXT NOT NULL,
    payload BLOB NOT NULL,
    timestamp TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_events_timestamp ON events(timestamp);
CREATE INDEX IF NOT EXISTS idx_events_source ON events(source_radur);

CREATE TABLE IF NOT EXISTS kv_store (
    radur_id TEXT NOT NULL,
    key TEXT NOT NULL,
    value BLOB NOT NULL,
    version INTEGER NOT NULL DEFAULT 1,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (radur_id, key)
);

CREATE TABLE IF NOT EXISTS task_queue (
    id TEXT PRIMARY KEY,
    radur_id TEXT NOT NULL,
    task_type TEXT NOT NULL,
    payload BLOB NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    priority INTEGER NOT NULL DEFAULT 0,
    scheduled_at TEXT,
    created_at TEXT NOT NULL,
    completed_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_task_status_priority ON task_queue(status, priority DESC);

CREATE TABLE IF NOT EXISTS memories (
    id TEXT PRIMARY KEY,
    radur_id TEXT NOT NULL,
    content TEXT NOT NULL,
    source TEXT NOT NULL,
    scope TEXT NOT NULL DEFAULT 'episodic',
    confidence REAL NOT NULL DEFAULT 1.0,
    metadata TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL,
    accessed_at TEXT NOT NULL,
    access_count INTEGER NOT NULL DEFAULT 0,
    deleted INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_memories_radur ON memories(radur_id);
CREATE INDEX IF NOT EXISTS idx_memories_scope ON memories(scope);

CREATE TABLE IF NOT EXISTS entities (
    id TEXT PRIMARY KEY,
    entity_type TEXT NOT NULL,
    name TEXT NOT NULL,
    properties TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS relations (
    id TEXT PRIMARY KEY,
    source_entity TEXT NOT NULL,
    relation_type TEXT NOT NULL,
    target_entity TEXT NOT NULL,
    properties TEXT NOT NULL DEFAULT '{}',
    confidence REAL NOT NULL DEFAULT 1.0,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_relations_source ON relations(source_entity);
CREATE INDEX IF NOT EXISTS idx_relations_target ON relations(target_entity);
CREATE INDEX IF NOT EXISTS idx_relations_type ON relations(relation_type);

CREATE TABLE IF NOT EXISTS migrations (
    version INTEGER PRIMARY KEY,
    applied_at TEXT NOT NULL,
    description TEXT
);
)sql";

// The first index serves a time range within one radur_id; it cannot narrow a search by time
// alone, because radur_id leads it, hence the second index. Steps 14 and 19 add latency_ms and
// provider to this table.
extern const std::string_view kSchemaV4 = R"sql(
CREATE TABLE IF NOT EXISTS usage_events (
    id TEXT PRIMARY KEY,
    radur_id TEXT NOT NULL,
    timestamp TEXT NOT NULL,
    model TEXT NOT NULL,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    cost_usd REAL NOT NULL DEFAULT 0.0,
    tool_calls INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_usage_radur_time ON usage_events(radur_id, timestamp);
CREATE INDEX IF NOT EXISTS idx_usage_timestamp ON usage_events(timestamp);
)sql";

// With radur_id as the primary key there is at most one row for each value, so a second plain
// INSERT for the same radur_id fails and writers have to update or upsert. compacted_summary stays
// NULL until something is stored in it.
extern const std::string_view kSchemaV5 = R"sql(
CREATE TABLE IF NOT EXISTS canonical_sessions (
    radur_id TEXT PRIMARY KEY,
    messages BLOB NOT NULL,
    compaction_cursor INTEGER NOT NULL DEFAULT 0,
    compacted_summary TEXT,
    updated_at TEXT NOT NULL
);
)sql";

// device_id identifies the row, so adding the same device again conflicts instead of creating a
// second row. push_token may be NULL, unlike the other descriptive columns.
extern const std::string_view kSchemaV7 = R"sql(
CREATE TABLE IF NOT EXISTS paired_devices (
    device_id TEXT PRIMARY KEY,
    display_name TEXT NOT NULL,
    platform TEXT NOT NULL,
    paired_at TEXT NOT NULL,
    last_seen TEXT NOT NULL,
    push_token TEXT
);
)sql";

// seq is an INTEGER PRIMARY KEY and therefore the rowid: an insert that omits it normally gets the
// highest present value plus one, so 8 follows 7. Both hash columns are NOT NULL without a
// default, so even the first row must bring a prev_hash.
extern const std::string_view kSchemaV8 = R"sql(
CREATE TABLE IF NOT EXISTS audit_entries (
    seq INTEGER PRIMARY KEY,
    timestamp TEXT NOT NULL,
    radur_id TEXT NOT NULL,
    action TEXT NOT NULL,
    detail TEXT NOT NULL,
    outcome TEXT NOT NULL,
    prev_hash TEXT NOT NULL,
    hash TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_audit_radur ON audit_entries(radur_id);
CREATE INDEX IF NOT EXISTS idx_audit_timestamp ON audit_entries(timestamp);
CREATE INDEX IF NOT EXISTS idx_audit_action ON audit_entries(action);
)sql";

// Equality columns lead and sorted columns follow, so a query fixing deleted and radur_id can read
// rows in order without a sort. For confidences 0.9, 0.4 and 0.4, the first index yields 0.9 first
// and then the more recently accessed 0.4, while the eviction index starts with the older 0.4. The
// decay index leaves out radur_id, so one scan by accessed_at covers all of them.
extern const std::string_view kSchemaV9 = R"sql(
CREATE INDEX IF NOT EXISTS idx_memories_confidence_accessed
    ON memories(deleted, radur_id, confidence DESC, accessed_at DESC);
CREATE INDEX IF NOT EXISTS idx_memories_decay ON memories(deleted, accessed_at);
CREATE INDEX IF NOT EXISTS idx_memories_eviction
    ON memories(deleted, radur_id, confidence ASC, created_at ASC);
)sql";

// The index is not unique: several entities may share one name.
extern const std::string_view kSchemaV11 = R"sql(
CREATE INDEX IF NOT EXISTS idx_entities_name ON entities(name);
)sql";

// UNINDEXED columns are stored and returned but not searchable with MATCH, so matches come from
// content alone. The table keeps its own copy of the text and has no trigger on sessions, and this
// batch copies no existing rows into it. It needs an SQLite with FTS5 enabled, otherwise the step
// fails.
extern const std::string_view kSchemaV12 = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS sessions_fts USING fts5(
    session_id UNINDEXED,
    radur_id UNINDEXED,
    content
);
)sql";

// Rows that existed before the step read the declared defaults. The columns are not NOT NULL, so
// an explicit NULL can still be stored and readers have to allow for it.
StepResult migrate_v2(Connection& c) {
  // One ALTER per column: SQLite adds a single column per statement.
  return ensure_columns(c, {
      {"task_queue", "title", "ALTER TABLE task_queue ADD COLUMN title TEXT DEFAULT ''"},
      {"task_queue", "description", "ALTER TABLE task_queue ADD COLUMN description TEXT DEFAULT ''"},
      {"task_queue", "assigned_to", "ALTER TABLE task_queue ADD COLUMN assigned_to TEXT DEFAULT ''"},
      {"task_queue", "created_by", "ALTER TABLE task_queue ADD COLUMN created_by TEXT DEFAULT ''"},
      {"task_queue", "result", "ALTER TABLE task_queue ADD COLUMN result TEXT DEFAULT ''"},
  });
}

// Memories stored earlier get NULL, which keeps a row without a vector distinct from one holding
// an empty blob.
StepResult migrate_v3(Connection& c) {
  return ensure_columns(c, {{"memories", "embedding", "ALTER TABLE memories ADD COLUMN embedding BLOB DEFAULT NULL"}});
}

// Without a DEFAULT clause the label of existing sessions is NULL.
StepResult migrate_v6(Connection& c) {
  return ensure_columns(c, {{"sessions", "label", "ALTER TABLE sessions ADD COLUMN label TEXT"}});
}

// SQLite refuses to add a NOT NULL column unless it has a non-null default, so the DEFAULT clauses
// cannot be dropped here. Existing entities and relations take that default.
StepResult migrate_v10(Connection& c) {
  // The indexes are created also when both columns were already there.
  return ensure_columns(c,
                        {
                            {"entities", "radur_id", "ALTER TABLE entities ADD COLUMN radur_id TEXT NOT NULL DEFAULT ''"},
                            {"relations", "radur_id", "ALTER TABLE relations ADD COLUMN radur_id TEXT NOT NULL DEFAULT ''"},
                        },
                        R"sql(
CREATE INDEX IF NOT EXISTS idx_entities_radur ON entities(radur_id);
CREATE INDEX IF NOT EXISTS idx_relations_radur ON relations(radur_id);
)sql");
}

}  // namespace corvexa::memory::migration
