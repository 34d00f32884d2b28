// Versions 22 to 30: user and channel attribution of audit entries and usage
// events, per-device key hashes, the replay guards of the second factor and
// of OAuth nonces, pending approvals, the group roster, retention timestamps
// and the session of a usage event.
#include "memory/migration/steps.h"

namespace corvexa::memory::migration {

using core::sqlite::Connection;

// Both columns are nullable and carry no default, so audit entries written before this step read
// NULL for user and channel. The index SQL names the new columns and can only succeed once both
// exist.
StepResult migrate_v22(Connection& c) {
  return ensure_columns(c,
                        {
                            {"audit_entries", "user_id", "ALTER TABLE audit_entries ADD COLUMN user_id TEXT"},
                            {"audit_entries", "channel", "ALTER TABLE audit_entries ADD COLUMN channel TEXT"},
                        },
                        R"sql(
CREATE INDEX IF NOT EXISTS idx_audit_user ON audit_entries(user_id);
CREATE INDEX IF NOT EXISTS idx_audit_channel ON audit_entries(channel);
)sql");
}

// Each index puts the attribution column before timestamp, so a query for one user or channel over
// a time range seeks to that user and then walks the range. The reverse order would have to read
// every user's events in the range.
StepResult migrate_v23(Connection& c) {
  return ensure_columns(c,
                        {
                            {"usage_events", "user_id", "ALTER TABLE usage_events ADD COLUMN user_id TEXT"},
                            {"usage_events", "channel", "ALTER TABLE usage_events ADD COLUMN channel TEXT"},
                        },
                        R"sql(
CREATE INDEX IF NOT EXISTS idx_usage_user_time ON usage_events(user_id, timestamp);
CREATE INDEX IF NOT EXISTS idx_usage_channel_time ON usage_events(channel, timestamp);
)sql");
}

// SQLite refuses to add a NOT NULL column unless it has a non-null default, so the DEFAULT clause
// cannot be dropped here. Devices paired earlier take that default.
StepResult migrate_v24(Connection& c) {
  return ensure_columns(c, {{"paired_devices", "api_key_hash",
                             "ALTER TABLE paired_devices ADD COLUMN api_key_hash TEXT NOT NULL DEFAULT ''"}});
}

// The primary key makes a second plain INSERT of the same code hash fail, so the table itself can
// refuse a replay without a lookup first. The index on used_at lets old rows be found by age.
StepResult migrate_v25(Connection& c) {
  return c.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS totp_used_codes (
    code_hash TEXT NOT NULL,
    used_at INTEGER NOT NULL,
    PRIMARY KEY (code_hash)
);
CREATE INDEX IF NOT EXISTS idx_totp_used_codes_used_at ON totp_used_codes(used_at);
)sql");
}

// A NULL expires_at compares as neither earlier nor later than any time, so a plain expiry
// comparison leaves such approvals alone. Versions 35 and 36 add tool_use_id and deferred_payload
// to this table without a check, so neither column may be put into this CREATE statement.
StepResult migrate_v26(Connection& c) {
  return c.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS pending_approvals (
    id TEXT PRIMARY KEY,
    radur_id TEXT NOT NULL,
    session_id TEXT,
    tool_name TEXT NOT NULL,
    tool_input TEXT NOT NULL DEFAULT '',
    created_at INTEGER NOT NULL,
    expires_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_pending_approvals_radur ON pending_approvals(radur_id);
)sql");
}

StepResult migrate_v27(Connection& c) {
  return c.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS oauth_used_nonces (
    nonce_hash TEXT NOT NULL,
    used_at INTEGER NOT NULL,
    PRIMARY KEY (nonce_hash)
);
CREATE INDEX IF NOT EXISTS idx_oauth_used_nonces_used_at ON oauth_used_nonces(used_at);
)sql");
}

// strftime returns text, and the INTEGER affinity of the columns turns it into a number of
// seconds. The defaults apply on insert only, so whoever sees a member again must set last_seen
// itself. The three-part key keeps one row per user in each chat.
StepResult migrate_v28(Connection& c) {
  return c.execute_batch(R"sql(
CREATE TABLE IF NOT EXISTS group_roster (
    channel_type TEXT NOT NULL,
    chat_id TEXT NOT NULL,
    user_id TEXT NOT NULL,
    display_name TEXT NOT NULL,
    username TEXT,
    first_seen INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    last_seen INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    PRIMARY KEY (channel_type, chat_id, user_id)
);
)sql");
}

// The two tables are handled one after the other, and a failure on memories returns before
// task_queue is touched. Rows deleted or finished before this step keep a NULL time, so a
// comparison with a cut-off does not match them.
StepResult migrate_v29(Connection& c) {
  if (auto memories = ensure_columns(
          c, {{"memories", "deleted_at", "ALTER TABLE memories ADD COLUMN deleted_at INTEGER DEFAULT NULL"}},
          "CREATE INDEX IF NOT EXISTS idx_memories_deleted_at ON memories(deleted, deleted_at)");
      !memories) {
    return memories;
  }
  return ensure_columns(
      c, {{"task_queue", "finished_at", "ALTER TABLE task_queue ADD COLUMN finished_at INTEGER DEFAULT NULL"}},
      "CREATE INDEX IF NOT EXISTS idx_task_queue_finished_at ON task_queue(status, finished_at)");
}

StepResult migrate_v30(Connection& c) {
  return ensure_columns(c, {{"usage_events", "session_id", "ALTER TABLE usage_events ADD COLUMN session_id TEXT"}},
                        "CREATE INDEX IF NOT EXISTS idx_usage_session ON usage_events(session_id)");
}

}  // namespace corvexa::memory::migration
