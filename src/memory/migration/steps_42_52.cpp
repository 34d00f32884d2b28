// Versions 42 to 52: goal runs, MCP server configurations, passkeys, channel
// bindings, the owner of a canonical summary, per-peer knowledge graphs,
// native-currency usage costs, decay bookkeeping, run ownership, the memory
// full-text index and the source of a roster member.
#include "memory/migration/steps.h"

namespace corvexa::memory::migration {

using core::sqlite::Connection;

// With goal_id as the primary key a goal has at most one row, so a new run of the same goal has to
// update or replace the earlier one. The CHECK refuses any phase outside its list, and extending
// the list needs a table rebuild.
StepResult migrate_v42(Connection& c) {
  return c.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS goal_runs (
    goal_id TEXT PRIMARY KEY,
    radur_id TEXT NOT NULL,
    phase TEXT NOT NULL CHECK (phase IN ('running','finished','max_iterations_reached','rate_limited','stopped')),
    iteration INTEGER NOT NULL DEFAULT 0,
    max_iterations INTEGER NOT NULL DEFAULT 0,
    last_progress INTEGER NOT NULL DEFAULT 0,
    last_error TEXT,
    started_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_goal_runs_phase ON goal_runs(phase);
CREATE INDEX IF NOT EXISTS idx_goal_runs_started_at ON goal_runs(started_at DESC);
)sql");
}

// Both times are set by default on insert only. No trigger refreshes updated_at, so an update of
// entry_json has to write it too.
StepResult migrate_v43(Connection& c) {
  return c.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS mcp_server_configs (
    name TEXT PRIMARY KEY,
    entry_json TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql");
}

// Only credential_id is unique: one user_name may own several credentials, and the index finds
// them together. last_used_at stays NULL until a use is written.
StepResult migrate_v44(Connection& c) {
  return c.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS webauthn_credentials (
    credential_id TEXT PRIMARY KEY,
    user_name TEXT NOT NULL,
    cred TEXT NOT NULL,
    label TEXT,
    created_at INTEGER NOT NULL,
    last_used_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_webauthn_credentials_user_name ON webauthn_credentials(user_name);
)sql");
}

// The first table holds one agent per channel instance, the second one agent per conversation
// within an instance, so a conversation can differ from its instance's default. No foreign key
// links them: removing an instance's default leaves its conversation rows in place.
StepResult migrate_v45(Connection& c) {
  return c.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS channel_instance_defaults (
    instance_name TEXT PRIMARY KEY,
    radur_name TEXT NOT NULL,
    bound_at TEXT NOT NULL DEFAULT (datetime('now')),
    bound_by TEXT
);
CREATE TABLE IF NOT EXISTS conversation_bindings (
    instance_name TEXT NOT NULL,
    conversation_id TEXT NOT NULL,
    radur_name TEXT NOT NULL,
    bound_at TEXT NOT NULL DEFAULT (datetime('now')),
    bound_by TEXT,
    PRIMARY KEY (instance_name, conversation_id)
);
)sql");
}

// Summaries stored before this step read NULL, so the session they came from is unknown and must
// not be assumed.
StepResult migrate_v46(Connection& c) {
  return ensure_columns(c, {{"canonical_sessions", "compacted_summary_session_id",
                             "ALTER TABLE canonical_sessions ADD COLUMN compacted_summary_session_id TEXT"}});
}

// With peer_id in the key, the same entity id can exist once per peer. Only entities needs the
// rebuild; relations keeps its key and just gains a column. The two tables are checked separately,
// so a database that already has one of the columns still receives the other.
StepResult migrate_v47(Connection& c) {
  // SQLite cannot change a primary key in place: the entities are copied into
  // a table keyed by (id, peer_id) that then takes the old name.
  auto has_peer = try_column_exists(c, "entities", "peer_id");
  if (!has_peer) return std::unexpected(std::move(has_peer.error()));
  // The rebuild is skipped when the column is present, because the copy writes a constant peer_id
  // for every row and would wipe the peers already recorded.
  if (!*has_peer) {
    // The indexes come after the DROP because index names are unique across the database: with the
    // old table still there, IF NOT EXISTS would find an index of the same name, do nothing, and
    // the DROP would then remove it. Ids that were unique before stay unique, since all copied
    // rows share one peer_id. entities_new is created without IF NOT EXISTS, so a leftover table
    // stops the step instead of mixing its rows in.
    if (auto rebuilt = c.execute_batch(R"sql(
CREATE TABLE entities_new (
    id TEXT NOT NULL,
    entity_type TEXT NOT NULL,
    name TEXT NOT NULL,
    properties TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    radur_id TEXT NOT NULL DEFAULT '',
    peer_id TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (id, peer_id)
);
INSERT INTO entities_new (id, entity_type, name, properties, created_at, updated_at, radur_id, peer_id)
    SELECT id, entity_type, name, properties, created_at, updated_at, radur_id, '' FROM entities;
DROP TABLE entities;
ALTER TABLE entities_new RENAME TO entities;
CREATE INDEX IF NOT EXISTS idx_entities_radur ON entities(radur_id);
CREATE INDEX IF NOT EXISTS idx_entities_name ON entities(name);
CREATE INDEX IF NOT EXISTS idx_entities_peer ON entities(radur_id, peer_id);
)sql");
        !rebuilt) {
      return rebuilt;
    }
  }
  // The relations index only where this step adds the column.
  auto added = add_column_if_missing(c, "relations", "peer_id",
                                     "ALTER TABLE relations ADD COLUMN peer_id TEXT NOT NULL DEFAULT ''");
  if (!added) return std::unexpected(std::move(added.error()));
  if (*added) return c.execute_batch("CREATE INDEX IF NOT EXISTS idx_relations_peer ON relations(radur_id, peer_id)");
  return {};
}

// Earlier costs were kept in cost_usd, and the currency default marks those rows as USD, so
// copying the figure is correct: a row with cost_usd 0.12 ends as cost 0.12 in USD. The cost = 0
// condition spares rows that already carry a native cost. A NULL cost_usd fails the second
// condition, so NULL never reaches the NOT NULL column.
StepResult migrate_v48(Connection& c) {
  return ensure_columns(c,
                        {
                            {"usage_events", "currency",
                             "ALTER TABLE usage_events ADD COLUMN currency TEXT NOT NULL DEFAULT 'USD'"},
                            {"usage_events", "cost", "ALTER TABLE usage_events ADD COLUMN cost REAL NOT NULL DEFAULT 0.0"},
                        },
                        R"sql(
UPDATE usage_events SET cost = cost_usd WHERE cost = 0 AND cost_usd != 0;
CREATE INDEX IF NOT EXISTS idx_usage_events_currency_ts ON usage_events(currency, timestamp);
CREATE INDEX IF NOT EXISTS idx_usage_events_radur_currency_ts ON usage_events(radur_id, currency, timestamp);
)sql");
}

// NULL means that no decay has been recorded since the column was added, so the decay code needs
// another starting point for such memories.
StepResult migrate_v49(Connection& c) {
  return ensure_columns(
      c, {{"memories", "last_decayed_at", "ALTER TABLE memories ADD COLUMN last_decayed_at TEXT DEFAULT NULL"}});
}

// Both owners are nullable and nothing is backfilled: earlier workflow runs and usage events read
// NULL, and code that filters by owner has to decide what to do with them.
StepResult migrate_v50(Connection& c) {
  return ensure_columns(c, {
      {"workflow_runs", "owner_radur_id", "ALTER TABLE workflow_runs ADD COLUMN owner_radur_id TEXT DEFAULT NULL"},
      {"usage_events", "billed_radur_id", "ALTER TABLE usage_events ADD COLUMN billed_radur_id TEXT DEFAULT NULL"},
  });
}

// The full-text table stores its own copy of the text, so the three triggers are what keeps it in
// step with memories. An update is handled as delete plus insert. Emptying the table before the
// refill prevents double rows when it already existed with content. With remove_diacritics 2 a
// search for "cafe" also finds "café".
StepResult migrate_v51(Connection& c) {
  // The index is emptied and refilled from every memory, deleted ones too:
  // the triggers ignore the deleted mark.
  return c.execute_batch(R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS memories_fts USING fts5(
    memory_id UNINDEXED,
    radur_id UNINDEXED,
    content,
    tokenize = 'unicode61 remove_diacritics 2'
);
CREATE TRIGGER IF NOT EXISTS memories_fts_ai AFTER INSERT ON memories BEGIN
    INSERT INTO memories_fts (memory_id, radur_id, content) VALUES (new.id, new.radur_id, new.content);
END;
CREATE TRIGGER IF NOT EXISTS memories_fts_ad AFTER DELETE ON memories BEGIN
    DELETE FROM memories_fts WHERE memory_id = old.id;
END;
CREATE TRIGGER IF NOT EXISTS memories_fts_au AFTER UPDATE ON memories BEGIN
    DELETE FROM memories_fts WHERE memory_id = old.id;
    INSERT INTO memories_fts (memory_id, radur_id, content) VALUES (new.id, new.radur_id, new.content);
END;
DELETE FROM memories_fts;
INSERT INTO memories_fts (memory_id, radur_id, content) SELECT id, radur_id, content FROM memories;
)sql");
}

// Roster rows from before this step, and later inserts that name no source, read 'observed'. No
// CHECK limits the values, so a misspelt source is stored as it is.
StepResult migrate_v52(Connection& c) {
  return ensure_columns(c, {{"group_roster", "source",
                             "ALTER TABLE group_roster ADD COLUMN source TEXT NOT NULL DEFAULT 'observed'"}});
}

}  // namespace corvexa::memory::migration
