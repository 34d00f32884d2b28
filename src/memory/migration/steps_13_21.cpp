// Versions 13 to 21: prompt versions and experiments, usage latency and
// provider, multimodal memories, per-peer isolation, the approval audit log,
// the second-factor lockout, and the task queue's claim and retry columns.
#include "memory/migration/steps.h"

namespace corvexa::memory::migration {

using core::sqlite::Connection;

// UNIQUE(radur_id, version) lets two radur_id values each have a version 1 but rejects a second
// version 1 for the same one. Nothing in the schema limits how many versions are active at once,
// since the index on is_active is not unique. The foreign keys have no ON DELETE action, so where
// enforcement is switched on, metrics must be deleted before variants, and variants before their
// experiments and prompt versions. Metrics hold running totals: 1200 ms over 4 requests gives a
// mean of 300 ms, and a reader must handle total_requests being 0.
StepResult migrate_v13(Connection& c) {
  return c.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS prompt_versions (
    id TEXT PRIMARY KEY,
    radur_id TEXT NOT NULL,
    version INTEGER NOT NULL,
    content_hash TEXT NOT NULL,
    system_prompt TEXT NOT NULL,
    tools TEXT NOT NULL,
    variables TEXT NOT NULL,
    created_at TEXT NOT NULL,
    created_by TEXT NOT NULL,
    is_active INTEGER NOT NULL DEFAULT 0,
    description TEXT,
    UNIQUE(radur_id, version)
);

CREATE TABLE IF NOT EXISTS prompt_experiments (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    radur_id TEXT NOT NULL,
    status TEXT NOT NULL,
    traffic_split TEXT NOT NULL,
    success_criteria TEXT NOT NULL,
    started_at TEXT,
    ended_at TEXT,
    created_at TEXT NOT NULL,
    FOREIGN KEY (radur_id) REFERENCES agents(id)
);

CREATE TABLE IF NOT EXISTS experiment_variants (
    id TEXT PRIMARY KEY,
    experiment_id TEXT NOT NULL,
    name TEXT NOT NULL,
    prompt_version_id TEXT NOT NULL,
    description TEXT,
    FOREIGN KEY (experiment_id) REFERENCES prompt_experiments(id),
    FOREIGN KEY (prompt_version_id) REFERENCES prompt_versions(id)
);

CREATE TABLE IF NOT EXISTS experiment_metrics (
    id TEXT PRIMARY KEY,
    experiment_id TEXT NOT NULL,
    variant_id TEXT NOT NULL,
    total_requests INTEGER NOT NULL DEFAULT 0,
    successful_requests INTEGER NOT NULL DEFAULT 0,
    failed_requests INTEGER NOT NULL DEFAULT 0,
    total_latency_ms INTEGER NOT NULL DEFAULT 0,
    total_cost_usd REAL NOT NULL DEFAULT 0,
    last_updated TEXT NOT NULL,
    FOREIGN KEY (experiment_id) REFERENCES prompt_experiments(id),
    FOREIGN KEY (variant_id) REFERENCES experiment_variants(id)
);

CREATE INDEX IF NOT EXISTS idx_prompt_versions_radur ON prompt_versions(radur_id);
CREATE INDEX IF NOT EXISTS idx_prompt_versions_active ON prompt_versions(radur_id, is_active);
CREATE INDEX IF NOT EXISTS idx_experiments_radur ON prompt_experiments(radur_id);
CREATE INDEX IF NOT EXISTS idx_experiments_status ON prompt_experiments(status);
CREATE INDEX IF NOT EXISTS idx_experiment_variants_experiment ON experiment_variants(experiment_id);
CREATE INDEX IF NOT EXISTS idx_experiment_metrics_variant ON experiment_metrics(variant_id);
)sql");
}

// Events recorded before this step read 0, so a zero latency can also mean that none was stored.
StepResult migrate_v14(Connection& c) {
  return ensure_columns(
      c, {{"usage_events", "latency_ms", "ALTER TABLE usage_events ADD COLUMN latency_ms INTEGER NOT NULL DEFAULT 0"}});
}

// Existing memories become modality 'text' with both image columns NULL. Each column is checked
// separately, so a table holding some of them receives just the rest.
StepResult migrate_v15(Connection& c) {
  return ensure_columns(c, {
      {"memories", "image_url", "ALTER TABLE memories ADD COLUMN image_url TEXT DEFAULT NULL"},
      {"memories", "image_embedding", "ALTER TABLE memories ADD COLUMN image_embedding BLOB DEFAULT NULL"},
      {"memories", "modality", "ALTER TABLE memories ADD COLUMN modality TEXT DEFAULT 'text'"},
  });
}

// Does not go through ensure_columns because that would run the index statements regardless of
// what was added. If memories already has peer_id and sessions does not, the loop alters sessions
// and creates idx_sessions_peer, and leaves memories and its indexes untouched.
StepResult migrate_v16(Connection& c) {
  // Each index only in the branch that just added its column.
  static constexpr ColumnAdd kPeerColumns[] = {
      {"memories", "peer_id", "ALTER TABLE memories ADD COLUMN peer_id TEXT DEFAULT NULL"},
      {"sessions", "peer_id", "ALTER TABLE sessions ADD COLUMN peer_id TEXT DEFAULT NULL"},
  };
  // Paired by position with kPeerColumns: entry i indexes the column that entry i adds. The loop
  // bound comes from the column array, so both arrays must grow together and keep the same order.
  static constexpr std::string_view kPeerIndexes[] = {
      "CREATE INDEX IF NOT EXISTS idx_memories_peer ON memories(radur_id, peer_id)",
      "CREATE INDEX IF NOT EXISTS idx_sessions_peer ON sessions(radur_id, peer_id)",
  };
  for (std::size_t i = 0; i < std::size(kPeerColumns); ++i) {
    const ColumnAdd& add = kPeerColumns[i];
    auto added = add_column_if_missing(c, add.table, add.column, add.alter_sql);
    if (!added) return std::unexpected(std::move(added.error()));
    // The index follows its own ALTER because it names peer_id, which has to exist by then.
    if (*added) {
      if (auto index = c.execute_batch(kPeerIndexes[i]); !index) return index;
    }
  }
  // Also reached when both columns were already present, which counts as success.
  return {};
}

// request_id is not unique, so one request can have several decision rows. No foreign key ties a
// row to agents, so deleting an agent does not affect its audit history through this schema.
// decided_by and feedback may be NULL.
StepResult migrate_v17(Connection& c) {
  return c.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS approval_audit (
    id TEXT PRIMARY KEY,
    request_id TEXT NOT NULL,
    radur_id TEXT NOT NULL,
    tool_name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    action_summary TEXT NOT NULL DEFAULT '',
    risk_level TEXT NOT NULL DEFAULT 'low',
    decision TEXT NOT NULL,
    decided_by TEXT,
    decided_at TEXT NOT NULL,
    requested_at TEXT NOT NULL,
    feedback TEXT,
    second_factor_used INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_approval_audit_radur ON approval_audit(radur_id);
CREATE INDEX IF NOT EXISTS idx_approval_audit_decided ON approval_audit(decided_at);
)sql");
}

// One row per sender_id holds the failure count, so the count outlives a restart. locked_at is an
// integer and NULL by default, unlike the TEXT timestamps of the neighbouring tables, and the two
// forms must not be compared directly. The schema sets no limit on failures.
StepResult migrate_v18(Connection& c) {
  return c.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS totp_lockout (
    sender_id TEXT PRIMARY KEY,
    failures INTEGER NOT NULL DEFAULT 0,
    locked_at INTEGER
);
)sql");
}

// The index is created even when provider already existed. Its leading provider column suits a
// time range within one provider.
StepResult migrate_v19(Connection& c) {
  return ensure_columns(
      c, {{"usage_events", "provider", "ALTER TABLE usage_events ADD COLUMN provider TEXT NOT NULL DEFAULT ''"}},
      "CREATE INDEX IF NOT EXISTS idx_usage_provider_time ON usage_events(provider, timestamp)");
}

// Tasks present before this step have a NULL claimed_at. A comparison such as claimed_at < x does
// not match NULL, so a search for old claims passes over them unless it tests for NULL as well.
StepResult migrate_v20(Connection& c) {
  return ensure_columns(
      c, {{"task_queue", "claimed_at", "ALTER TABLE task_queue ADD COLUMN claimed_at TEXT DEFAULT NULL"}},
      "CREATE INDEX IF NOT EXISTS idx_task_status_claimed_at ON task_queue(status, claimed_at)");
}

// NOT NULL DEFAULT 0 lets retry_count + 1 work on tasks queued before the step; with NULL the sum
// would stay NULL.
StepResult migrate_v21(Connection& c) {
  return ensure_columns(
      c, {{"task_queue", "retry_count", "ALTER TABLE task_queue ADD COLUMN retry_count INTEGER NOT NULL DEFAULT 0"}});
}

}  // namespace corvexa::memory::migration
