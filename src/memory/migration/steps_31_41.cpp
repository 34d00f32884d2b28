// Versions 31 to 41: TOTP code binding, session message counts (with the
// backfill from the stored message lists), the session full-text table with
// an explicit tokenizer, idempotency keys, approval columns, workflow runs,
// per-session model pins, the agents columns and two composite indexes.
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/serde/serde.h"
#include "memory/migration/steps.h"
#include "types/message/message.h"

namespace corvexa::memory::migration {

using core::sqlite::Connection;
namespace log = core::log;

// A const at namespace scope has internal linkage by default; extern makes this definition
// reachable from other translation units. Version 41 is plain SQL and has no function here. Both
// indexes lead with radur_id, so one agent's rows come out in time order without a sort.
extern const std::string_view kSchemaV41 = R"sql(
CREATE INDEX IF NOT EXISTS idx_sessions_radur_updated ON sessions(radur_id, updated_at);
CREATE INDEX IF NOT EXISTS idx_audit_radur_timestamp ON audit_entries(radur_id, timestamp);
)sql";

// The column is nullable, so codes recorded since version 25 stay in the table and read NULL,
// meaning that no binding was recorded for them.
StepResult migrate_v31(Connection& c) {
  return ensure_columns(c, {{"totp_used_codes", "bound_to", "ALTER TABLE totp_used_codes ADD COLUMN bound_to TEXT;"}});
}

// The count is filled by decoding each stored message list and taking its size, since SQL cannot
// count inside the blob. A database error ends the step, while a blob that does not decode is only
// logged and counted as skipped, so one damaged session cannot block the migration.
StepResult migrate_v32(Connection& c) {
  if (auto column = ensure_columns(c, {{"sessions", "message_count",
                                        "ALTER TABLE sessions ADD COLUMN message_count INTEGER NOT NULL DEFAULT 0"}});
      !column) {
    return column;
  }

  // Read every candidate first, then write: the query is closed before the
  // first update.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> rows;
  {
    // LENGTH of a NULL is NULL, so the second condition drops sessions with a NULL list as well as
    // those with zero bytes. On a repeat, sessions that already have a non-zero count are left
    // out.
    auto select = c.prepare("SELECT id, messages FROM sessions WHERE message_count = 0 AND LENGTH(messages) > 0");
    if (!select) return std::unexpected(std::move(select.error()));
    for (;;) {
      auto row = select->step();
      if (!row) return std::unexpected(std::move(row.error()));
      // The step result has two layers: an error if SQLite failed, otherwise false once the rows
      // are exhausted. Testing only the outer layer would never end the loop.
      if (!*row) break;
      auto id = select->get<std::string>(0);
      if (!id) return std::unexpected(std::move(id.error()));
      auto blob = select->get<std::vector<std::uint8_t>>(1);
      if (!blob) return std::unexpected(std::move(blob.error()));
      rows.emplace_back(std::move(*id), std::move(*blob));
    }
  }

  // The two counters split the candidates for the summary: three sessions of which one cannot be
  // decoded give backfilled 2 and skipped 1.
  std::uint64_t backfilled = 0;
  std::uint64_t skipped = 0;
  for (const auto& [id, blob] : rows) {
    auto messages = serde::from_msgpack<std::vector<types::Message>>(std::span<const std::uint8_t>(blob));
    if (!messages) {
      ++skipped;
      log::event(log::Level::Warn, "v32 backfill: could not decode messages blob; leaving message_count = 0",
                 {{"session_id", id}, {"error", messages.error().display()}});
      continue;
    }
    auto updated = c.execute("UPDATE sessions SET message_count = ?1 WHERE id = ?2", messages->size(), id);
    if (!updated) return std::unexpected(std::move(updated.error()));
    ++backfilled;
  }
  // A database without candidates, such as a new one, logs nothing.
  if (backfilled + skipped != 0) {
    log::event(log::Level::Info, "v32 backfill: populated sessions.message_count from existing blobs (#3607)",
               {{"backfilled", backfilled}, {"skipped", skipped}});
  }
  return {};
}

// The tokenizer of an FTS5 table is fixed when the table is created, so changing it means dropping
// and rebuilding the table. The first DROP clears a temporary copy left on this connection by an
// earlier attempt, which would otherwise make the CREATE fail.
StepResult migrate_v33(Connection& c) {
  // The index rows are carried over through a temporary table, so their text
  // survives the rebuild; the old table must exist (no IF EXISTS on its drop).
  if (auto rebuilt = c.execute_batch(R"sql(
DROP TABLE IF EXISTS _sessions_fts_pre_v33;
CREATE TEMP TABLE _sessions_fts_pre_v33 (session_id TEXT, radur_id TEXT, content TEXT);
INSERT INTO _sessions_fts_pre_v33 (session_id, radur_id, content)
    SELECT session_id, radur_id, content FROM sessions_fts;
DROP TABLE sessions_fts;
CREATE VIRTUAL TABLE sessions_fts USING fts5(
    session_id UNINDEXED,
    radur_id UNINDEXED,
    content,
    tokenize = 'unicode61'
);
INSERT INTO sessions_fts (session_id, radur_id, content)
    SELECT session_id, radur_id, content FROM _sessions_fts_pre_v33;
DROP TABLE _sessions_fts_pre_v33;
)sql");
      !rebuilt) {
    return rebuilt;
  }
  // Sessions without an index row get one with blank content. This has to follow the copy: run
  // against the still empty table, it would give every session a blank row beside the copied one.
  auto filled = c.execute(
      "INSERT INTO sessions_fts (session_id, radur_id, content) SELECT id, radur_id, '' FROM sessions "
      "WHERE id NOT IN (SELECT session_id FROM sessions_fts)");
  if (!filled) return std::unexpected(std::move(filled.error()));
  return {};
}

// The primary key allows one stored response per key. Keeping body_hash beside it lets a reader
// tell a retry with the same body from a reuse of the key with another. The expiry index lets
// outdated rows be found without a full scan.
StepResult migrate_v34(Connection& c) {
  return c.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS idempotency_keys (
    key TEXT PRIMARY KEY,
    body_hash TEXT NOT NULL,
    response_status INTEGER NOT NULL,
    response_body BLOB NOT NULL,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_idempotency_keys_expires_at ON idempotency_keys(expires_at);
)sql");
}

// Versions 35 and 36 add their columns without looking first: a table that
// already has the column fails with SQLite's duplicate-column error.
StepResult migrate_v35(Connection& c) {
  // Since a second run on the same database fails, this step depends on being applied exactly
  // once, after version 26 has created the table.
  return c.execute_batch("ALTER TABLE pending_approvals ADD COLUMN tool_use_id TEXT;");
}

// Like the column of version 35, this one is nullable, so approvals already waiting read NULL
// here.
StepResult migrate_v36(Connection& c) {
  return c.execute_batch("ALTER TABLE pending_approvals ADD COLUMN deferred_payload BLOB;");
}

// SQLite cannot alter a CHECK constraint in place, so a new state needs a rebuild of the table,
// and until then writing it fails. The pause columns are nullable because a run need not have been
// paused. started_at is text, so its index gives time order only while all writers use one
// sortable format.
StepResult migrate_v37(Connection& c) {
  return c.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS workflow_runs (
    id TEXT PRIMARY KEY,
    workflow_id TEXT NOT NULL,
    workflow_name TEXT NOT NULL DEFAULT '',
    state TEXT NOT NULL CHECK (state IN ('pending','running','paused','completed','failed')),
    input TEXT NOT NULL DEFAULT '',
    output TEXT,
    error TEXT,
    resume_token TEXT,
    pause_reason TEXT,
    paused_at TEXT,
    paused_step_index INTEGER,
    paused_variables TEXT,
    paused_current_input TEXT,
    step_results TEXT NOT NULL DEFAULT '[]',
    started_at TEXT NOT NULL,
    completed_at TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_workflow_runs_state ON workflow_runs(state);
CREATE INDEX IF NOT EXISTS idx_workflow_runs_workflow_id ON workflow_runs(workflow_id);
CREATE INDEX IF NOT EXISTS idx_workflow_runs_started_at ON workflow_runs(started_at DESC);
)sql");
}

// Audit rows from before this step read 0, which for them only says that no second factor was
// recorded.
StepResult migrate_v38(Connection& c) {
  return ensure_columns(c, {{"approval_audit", "second_factor_used",
                             "ALTER TABLE approval_audit ADD COLUMN second_factor_used INTEGER NOT NULL DEFAULT 0"}});
}

// NULL means that the session has no model of its own stored, which is the state of all sessions
// that existed before this step.
StepResult migrate_v39(Connection& c) {
  return ensure_columns(
      c, {{"sessions", "model_override", "ALTER TABLE sessions ADD COLUMN model_override TEXT DEFAULT NULL"}});
}

// One list serves two tables. The agents columns have defaults but no NOT NULL, so a row that
// omits them gets the default while an explicit NULL is still stored; readers must handle both.
// The identity default is an empty JSON object, so it parses like a stored one. Every existing
// session starts at generation 0.
StepResult migrate_v40(Connection& c) {
  return ensure_columns(c, {
      {"agents", "session_id", "ALTER TABLE agents ADD COLUMN session_id TEXT DEFAULT ''"},
      {"agents", "identity", "ALTER TABLE agents ADD COLUMN identity TEXT DEFAULT '{}'"},
      {"agents", "source_toml_path", "ALTER TABLE agents ADD COLUMN source_toml_path TEXT DEFAULT NULL"},
      {"sessions", "messages_generation",
       "ALTER TABLE sessions ADD COLUMN messages_generation INTEGER NOT NULL DEFAULT 0"},
  });
}

}  // namespace corvexa::memory::migration
