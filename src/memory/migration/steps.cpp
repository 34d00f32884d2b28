/*
 * Supplies the ordered table of schema steps that the runner climbs and the helpers that add
 * columns to existing tables. Each table entry pairs a version with SQL text or with a function.
 * In a step that adds columns, control goes from ensure_columns to add_column_if_missing, which
 * asks try_column_exists before altering anything, and ends with the step's closing batch. Errors
 * travel back to the runner as std::unexpected, and undoing partial work is left to the runner's
 * transaction. The constant table is the one piece of shared state here; progress is recorded in
 * the database itself.
 */
#include "memory/migration/steps.h"

#include <array>

#include "memory/migration/runner.h"

namespace corvexa::memory::migration {

using core::sqlite::Connection;

// SQLite's ADD COLUMN has no IF NOT EXISTS form and fails on a duplicate name, so the lookup has
// to come first. The runner's BEGIN IMMEDIATE transaction keeps other writers out between the
// lookup and the ALTER. The table and column arguments are not compared with the statement text,
// so all three must name the same column, with the same letter case: the lookup compares bytes,
// while SQLite treats names differing in ASCII case as duplicates.
std::expected<bool, core::sqlite::Error> add_column_if_missing(Connection& connection, std::string_view table,
                                                               std::string_view column, std::string_view alter_sql) {
  // A table that does not exist also answers false here, so the ALTER below is attempted and its
  // missing-table error reaches the caller.
  auto exists = try_column_exists(connection, table, column);
  if (!exists) return std::unexpected(std::move(exists.error()));
  // False means the column was already there, not that something failed; failures travel in the
  // error half of the result.
  if (*exists) return false;
  if (auto altered = connection.execute_batch(alter_sql); !altered) return std::unexpected(std::move(altered.error()));
  // The true answer lets a caller tie further work to a fresh column, as migrate_v16 does with its
  // indexes.
  return true;
}

// Stops at the first error, leaving columns added earlier in the same call for the runner's
// rollback to remove. With task_queue already holding title but none of the other four columns of
// migrate_v2, the loop skips one entry and runs four ALTER statements.
StepResult ensure_columns(Connection& connection, std::initializer_list<ColumnAdd> columns, std::string_view batch) {
  for (const ColumnAdd& add : columns) {
    // Whether the column was new is deliberately not looked at: the batch after the loop runs in
    // both cases, so its statements must tolerate objects that already exist, for instance through
    // IF NOT EXISTS.
    auto added = add_column_if_missing(connection, add.table, add.column, add.alter_sql);
    if (!added) return std::unexpected(std::move(added.error()));
  }
  // Comes after the loop because the batch may refer to the new columns; migrate_v10 indexes
  // radur_id, which CREATE INDEX would reject while the column is missing.
  return connection.execute_batch(batch);
}

// The returned span points into a function-local static, so it stays valid for the rest of the
// program and callers need not copy the entries. The array is built once, on the first call.
std::span<const Step> ladder_steps() {
  // Position matters: index i must hold version i + 1, so version 41 sits at index 40, and
  // removing or swapping an entry would break that for its neighbours. The array size is
  // kCurrentSchemaVersion, so an extra entry does not compile, but raising the constant without
  // adding an entry does, and leaves a last element with version 0, no batch and no routine.
  // Entries with a routine pass {} as batch. Versions 57 and 60 share a description yet are
  // separate steps with their own routines.
  static const std::array<Step, kCurrentSchemaVersion> kSteps = {{
      {1, "Initial schema", kSchemaV1},
      {2, "Add collaboration columns to task_queue", {}, migrate_v2},
      {3, "Add embedding column to memories", {}, migrate_v3},
      {4, "Add usage_events table for cost tracking", kSchemaV4},
      {5, "Add canonical_sessions for cross-channel memory", kSchemaV5},
      {6, "Add label column to sessions for human-readable labels", {}, migrate_v6},
      {7, "Add paired_devices table for device pairing", kSchemaV7},
      {8, "Add audit_entries table for persistent Merkle audit trail", kSchemaV8},
      {9, "Add performance indexes for proactive memory queries", kSchemaV9},
      {10, "Add radur_id to entities and relations", {}, migrate_v10},
      {11, "Add index on entities.name for knowledge graph queries", kSchemaV11},
      {12, "Add FTS5 virtual table for full-text session search", kSchemaV12},
      {13, "Add prompt versioning, experiments, variants, metrics tables", {}, migrate_v13},
      {14, "Add latency_ms column to usage_events", {}, migrate_v14},
      {15, "Add multimodal memory columns (image_url, image_embedding, modality)", {}, migrate_v15},
      {16, "Add peer_id to memories and sessions for per-user isolation", {}, migrate_v16},
      {17, "Persistent approval audit log", {}, migrate_v17},
      {18, "Add totp_lockout table for second-factor brute-force protection", {}, migrate_v18},
      {19, "Add provider column for per-provider budgets", {}, migrate_v19},
      {20, "Add claimed_at column to task_queue for stuck-task auto-reset", {}, migrate_v20},
      {21, "Add retry_count column to task_queue for max_retries enforcement", {}, migrate_v21},
      {22, "Add user_id and channel columns to audit_entries for RBAC M1 attribution", {}, migrate_v22},
      {23, "Add user_id and channel columns to usage_events for RBAC M5 per-user spend rollup", {}, migrate_v23},
      {24, "Add api_key_hash column to paired_devices for per-device bearer tokens", {}, migrate_v24},
      {25, "Add totp_used_codes table for TOTP replay prevention", {}, migrate_v25},
      {26, "Add pending_approvals table for cross-restart persistence (issue #3611)", {}, migrate_v26},
      {27, "Add oauth_used_nonces table for OIDC nonce single-use enforcement", {}, migrate_v27},
      {28, "Add group_roster table for cross-channel group membership tracking", {}, migrate_v28},
      {29, "Add deleted_at/finished_at retention timestamps", {}, migrate_v29},
      {30, "Add session_id column to usage_events for per-session cost rollup", {}, migrate_v30},
      {31, "Bind totp_used_codes to the action they authorized (#3360)", {}, migrate_v31},
      {32, "Add message_count column to sessions and backfill from blob (#3607)", {}, migrate_v32},
      {33, "Rebuild sessions_fts with explicit unicode61 tokenizer + content-preserving backfill (#3548)", {},
       migrate_v33},
      {34, "Add idempotency_keys table for Idempotency-Key replay cache (#3637)", {}, migrate_v34},
      {35, "Add tool_use_id to pending_approvals for ACP adapter cross-restart correlation (#3313)", {}, migrate_v35},
      {36, "Persist DeferredToolExecution on pending_approvals for cross-restart resume (#3313)", {}, migrate_v36},
      {37, "Add workflow_runs table for SQLite-backed workflow persistence (#3335)", {}, migrate_v37},
      {38, "Backfill approval_audit.second_factor_used for upgraded DBs (#4874)", {}, migrate_v38},
      {39, "Add model_override column to sessions for per-session model pin (#4898)", {}, migrate_v39},
      {40, "Ladder-ize agents schema columns + add sessions.messages_generation (#5138)", {}, migrate_v40},
      {41,
       "sessions(radur_id, updated_at) + audit_entries(radur_id, timestamp) composite indexes (audit: "
       "sessions-missing-index)",
       kSchemaV41},
      {42, "Add goal_runs table for SQLite-backed goal run persistence (#5744)", {}, migrate_v42},
      {43, "Add mcp_server_configs table for SQLite-backed MCP server config (#6021)", {}, migrate_v43},
      {44, "Add webauthn_credentials table for passkey (WebAuthn/FIDO2) login (#5981)", {}, migrate_v44},
      {45,
       "Add channel_instance_defaults + conversation_bindings tables for deterministic inbound dispatch (#5671)",
       {}, migrate_v45},
      {46, "Tag canonical compaction summary with owning session_id (#6225)", {}, migrate_v46},
      {47, "Add peer_id to entities and relations for per-user isolation (#6494)", {}, migrate_v47},
      {48, "Native-currency usage_events.cost + currency; cost_usd is the USD slice", {}, migrate_v48},
      {49, "Add memories.last_decayed_at so confidence decay charges each idle interval once (#7756)", {},
       migrate_v49},
      {50,
       "Add workflow_runs.owner_radur_id and usage_events.billed_radur_id for run ownership and spend rollup (#7714)",
       {}, migrate_v50},
      {51,
       "Add memories_fts FTS5 index over memories.content so search without embeddings is a real index, not a LIKE "
       "scan (#7808)",
       {}, migrate_v51},
      {52, "Add group_roster.source so bulk-enumerated members stay out of the channel_dm authorization set (#7086)",
       {}, migrate_v52},
      {53, "Add ephemeral_runs table so a disposable sub-agent run leaves a record under its parent (#7752)", {},
       migrate_v53},
      {54,
       "Persist agent lineage: agents.parent_id + idx_agents_parent_id + agents.parent_recorded so a pre-v54 row "
       "reads as unknown rather than root (#7930)",
       {}, migrate_v54},
      {55, "Add memories.embedding_model so a stored vector records which model produced it (#7912)", {},
       migrate_v55},
      {56, "Template (agent-type) version history table", {}, migrate_v56},
      {57, "Persist workflow_runs.total_steps so run progress survives restart", {}, migrate_v57},
      {58,
       "Guard memories_fts_au with a WHEN clause so the recall access bump and the decay sweep stop rebuilding "
       "identical memories_fts rows",
       {}, migrate_v58},
      {59, "Radur manifest version history table", {}, migrate_v59},
      {60, "Persist workflow_runs.total_steps so run progress survives restart", {}, migrate_v60},
      {61,
       "Ensure manifest_versions and template_versions exist with the columns the code reads, on databases a "
       "pre-release build stamped past 58",
       {}, migrate_v61},
      {62, "Add sessions.parent_session_id for sub-agent run lineage (#7752)", {}, migrate_v62},
      {63, "Per-task claim TTL override on task_queue (timeout_secs)", {}, migrate_v63},
      {64, "Add sessions.pinned for server-side session pinning (CHAT-05)", {}, migrate_v64},
      {65, "Add sessions.branched_from + branched_from_turn for user session branches (COMPOS-05)", {}, migrate_v65},
      {66, "Add trajectory_steps per-step timeline table (ADV-01)", {}, migrate_v66},
      {67, "Add session_todos session-scoped todo list table (ADV-04)", {}, migrate_v67},
      {68, "Add ephemeral_runs.truncated so a cap-delivered worker run is distinguishable from a full one (#8556)", {},
       migrate_v68},
      {69, "sessions/memories created_at indexes + sessions_fts_map rowid map", {}, migrate_v69},
      {70, "Add workspaces table + sessions.workspace_id backfilled to default General (WS-01/WS-05)", {},
       migrate_v70},
      {71,
       "Add channel_identities table for channel-identity RBAC pending/approved/denied lifecycle (RBAC-01..06)", {},
       migrate_v71},
      {72, "Scope workspaces per agent (radur_id) and re-home sessions", {}, migrate_v72},
      {73, "non-destructive compaction shadow cursor", {}, migrate_v73},
      {74, "per-turn model routing annotations", {}, migrate_v74},
      {75, "Session histories as one row per message in session_messages, indexed per message", {}, migrate_v75},
  }};
  // Converts the array to a span over the same storage, so the length seen by the caller equals
  // kCurrentSchemaVersion.
  return kSteps;
}

}  // namespace corvexa::memory::migration
