// The rows behind the approval queue: `pending_approvals` (one row per
// pending request, with its parked call as JSON, restored at start) and
// `approval_audit` (a "pending" row at creation and one row per decision),
// and the audit queries. A failed write is logged and never fails the
// operation that makes it.

#include <fmt/format.h>

#include "core/log.h"
#include "core/serde/serde.h"
#include "kernel/approval/approval_manager.h"
#include "memory/db/connection_pool.h"

namespace corvexa::kernel {

using core::log::Level;

namespace {

// Mirrors the in-memory approval queue in SQLite, so that parked calls survive a restart and
// decisions can be looked up later. db_insert_pending writes a request to both tables; a decision
// then goes through push_recent, which adds an audit row and the in-memory history entry, while
// db_delete_pending takes the queue row away. At start restore_pending_approvals reads the queue
// rows back into `pending_`, keeping a parked call only if it still matches its row. query_audit
// and audit_count build their SQL from the same filter helpers, so a page and its total cover the
// same rows. Without a database the writes are skipped and the queries answer empty.
constexpr std::string_view kInsertPending =
    "INSERT OR IGNORE INTO pending_approvals (id, radur_id, session_id, tool_name, tool_input, created_at, "
    "tool_use_id, deferred_payload) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
// Takes thirteen values in column order, from two callers: db_insert_pending and push_recent. A
// new column has to be added to the list, the placeholders and both calls together. OR IGNORE
// drops a row that breaks a uniqueness constraint without reporting an error.
constexpr std::string_view kInsertAudit =
    "INSERT OR IGNORE INTO approval_audit (id, request_id, radur_id, tool_name, description, action_summary, "
    "risk_level, decision, decided_by, decided_at, requested_at, feedback, second_factor_used) VALUES (?1, ?2, ?3, "
    "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";
constexpr std::string_view kDeletePending = "DELETE FROM pending_approvals WHERE id = ?1";
// The "pending" row written at creation shares the request_id, so it has to be excluded or an
// undecided request would look resolved. A NULL decided_by is read as 'unknown', which lets the
// lookup fetch it as a plain string.
constexpr std::string_view kLookupDecision =
    "SELECT decision, COALESCE(decided_by, 'unknown') FROM approval_audit WHERE request_id = ?1 AND decision != "
    "'pending' ORDER BY decided_at DESC LIMIT 1";
constexpr std::string_view kSelectPending =
    "SELECT id, radur_id, session_id, tool_name, tool_input, created_at, expires_at, tool_use_id, deferred_payload "
    "FROM pending_approvals";
// query_audit reads these columns by position, 0 to 12, so their order is part of the contract.
// WHERE 1=1 is there so that each optional filter can be appended as " AND ...", whether or not
// another comes before it.
constexpr std::string_view kAuditColumns =
    "SELECT id, request_id, radur_id, tool_name, description, action_summary, risk_level, decision, decided_by, "
    "decided_at, requested_at, feedback, COALESCE(second_factor_used, 0) FROM approval_audit WHERE 1=1";
// datetime() brings both sides to UTC before comparing, so 02:00+02:00 and 00:00+00:00 count as
// the same moment, which a plain text comparison would miss. A decided_at that SQLite cannot parse
// gives NULL, and that row is kept.
constexpr std::string_view kPruneAudit = "DELETE FROM approval_audit WHERE datetime(decided_at) < datetime(?1)";

// Drops the fraction by truncating toward zero: 12.9 s is stored as 12. A restored request
// therefore has a requested_at of whole seconds.
std::int64_t unix_seconds_of(core::Timestamp t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The optional filters of both audit statements, always bound in this order.
std::string audit_filters(const std::optional<std::string>& radur_id, const std::optional<std::string>& tool_name) {
  // Only fixed text is added here; the values go in through bind_filters, which has to visit the
  // filters in the same order. With both set, radur_id is the first parameter and tool_name the
  // second.
  std::string sql;
  if (radur_id) sql += " AND radur_id = ?";
  if (tool_name) sql += " AND tool_name = ?";
  return sql;
}

// Returns how many parameters were bound, which is also the index of the last one, so the caller
// can go on from there. With only tool_name given it returns 1, and query_audit then binds the
// limit at 2 and the offset at 3.
template <class Stmt>
std::expected<int, core::sqlite::Error> bind_filters(Stmt& stmt, const std::optional<std::string>& radur_id,
                                                    const std::optional<std::string>& tool_name) {
  int index = 0;
  for (const auto* value : {&radur_id, &tool_name}) {
    if (!*value) continue;
    if (auto bound = stmt.bind(++index, std::string_view(**value)); !bound) return std::unexpected(bound.error());
  }
  return index;
}

// Whether a restored payload agrees with its row; logs the first check it
// fails.
bool payload_agrees(const types::DeferredToolExecution& payload, const std::string& request_id,
                    const std::string& radur_id, const std::string& tool_name,
                    const std::optional<std::string>& session_id) {
  if (payload.radur_id != radur_id) {
    core::log::event(Level::Warn, "Deferred payload radur_id mismatches row column — refusing auto-resume",
                     {{"request_id", request_id}, {"row_radur", radur_id}, {"payload_radur", payload.radur_id}});
    return false;
  }
  if (payload.tool_name != tool_name) {
    core::log::event(Level::Warn, "Deferred payload tool_name mismatches row column — refusing auto-resume",
                     {{"request_id", request_id}, {"row_tool", tool_name}, {"payload_tool", payload.tool_name}});
    return false;
  }
  // The payload holds a typed id and the row holds text, so the id is turned into text for the
  // comparison. Two absent sessions agree; a session on one side only is a mismatch.
  const std::optional<std::string> payload_session =
      payload.session_id ? std::optional<std::string>(payload.session_id->to_string()) : std::nullopt;
  if (payload_session != session_id) {
    core::log::event(Level::Warn, "Deferred payload session_id mismatches row column — refusing auto-resume",
                     {{"request_id", request_id},
                      {"row_session", session_id.value_or("")},
                      {"payload_session", payload_session.value_or("")}});
    return false;
  }
  return true;
}

}  // namespace

// Fills `pending_` from the database. Without a database, a connection or a prepared statement the
// queue is left as it is and nothing is reported. The connection is taken before pending_mutex_,
// and the mutex is then held for the whole read, so other holders of it see the queue either
// before or after the restore.
void ApprovalManager::restore_pending_approvals() {
  if (!db_) return;
  auto connection = db_->get();
  if (!connection) return;
  auto stmt = (*connection)->prepare(kSelectPending);
  if (!stmt) return;
  std::lock_guard guard(pending_mutex_);
  while (true) {
    auto row = stmt->step();
    // A step error ends the loop just as the end of the rows does; the requests read up to then
    // stay queued.
    if (!row || !*row) break;
    // The numbers are column positions in kSelectPending and must follow any change to its list.
    auto id_text = stmt->get<std::string>(0);
    auto radur_id = stmt->get<std::string>(1);
    auto session_id = stmt->get<std::optional<std::string>>(2);
    auto tool_name = stmt->get<std::string>(3);
    auto tool_input = stmt->get<std::string>(4);
    auto created_at = stmt->get<std::int64_t>(5);
    auto tool_use_id = stmt->get<std::optional<std::string>>(7);
    // The payload is written as a BLOB; a row written as TEXT reads the same.
    std::expected<std::optional<std::string>, core::sqlite::Error> payload(std::in_place);
    if (stmt->column_type(8) == core::sqlite::ColumnType::Blob) {
      auto bytes = stmt->get<std::vector<std::uint8_t>>(8);
      if (bytes) payload->emplace(bytes->begin(), bytes->end());
      else payload = std::unexpected(std::move(bytes.error()));
    } else {
      payload = stmt->get<std::optional<std::string>>(8);
    }
    // One unreadable column skips just this row. The row is not deleted, so the next start will
    // read it again.
    if (!id_text || !radur_id || !session_id || !tool_name || !tool_input || !created_at || !tool_use_id ||
        !payload) {
      continue;
    }
    auto id = core::Uuid::parse(*id_text);
    if (!id) {
      core::log::event(Level::Warn, "pending_approvals: skipping row with invalid UUID", {{"id", *id_text}});
      continue;
    }
    types::ApprovalRequest request;
    request.id = *id;
    request.radur_id = *radur_id;
    request.tool_name = *tool_name;
    request.session_id = *session_id;
    request.tool_use_id = *tool_use_id;
    request.description = "Restored pending approval (daemon restarted): " + *tool_name;
    request.action_summary = *tool_input;
    // The table has no risk column, so the original level is unknown here and the restored request
    // is treated as High.
    request.risk_level = types::RiskLevel::High;
    constexpr std::int64_t kMaxUnixSecs = 9'000'000'000;  // inside the nanosecond range of Timestamp
    // At nine billion seconds the value is 9.0e18 ns, just below the 64-bit limit of about
    // 9.22e18; a larger one would overflow in the conversion. An out-of-range time is replaced by
    // the current time, so the request is kept.
    request.requested_at = (*created_at < -kMaxUnixSecs || *created_at > kMaxUnixSecs)
                               ? clock_.utc()
                               : core::Timestamp(std::chrono::seconds(*created_at));
    request.timeout_secs = kRestoredApprovalTimeoutSecs;
    std::optional<types::DeferredToolExecution> deferred;
    const std::string id_hyphenated = id->to_string();
    // A payload that cannot be decoded or disagrees with its row costs the request only its parked
    // call. The request itself is still queued and can be decided, but with `deferred` empty there
    // is no call to run.
    if (*payload) {
      auto parsed = core::serde::from_json<types::DeferredToolExecution>(**payload);
      if (!parsed) {
        core::log::event(Level::Warn, "Failed to decode persisted deferred payload — restored approval cannot resume tool",
                         {{"request_id", id_hyphenated}, {"error", parsed.error().display()}});
      } else if (payload_agrees(*parsed, id_hyphenated, *radur_id, *tool_name, *session_id)) {
        deferred = std::move(*parsed);
      }
    }
    core::log::event(Level::Info, "Restored pending approval from database after restart",
                     {{"request_id", id_hyphenated}, {"tool", *tool_name}, {"deferred", deferred.has_value()}});
    // Copied out first because `request` is moved into the entry on the next line. The entry thus
    // carries the time the request was made, not the time of the restart.
    const core::Timestamp queued_at = request.requested_at;
    pending_.insert_or_assign(*id, PendingRequest{std::move(request), std::move(deferred), queued_at, std::nullopt});
  }
}

// Makes two independent writes: the queue row, then the "pending" audit row. If the first fails,
// the second is still tried, so the audit trail can show a request that a restart will not bring
// back.
void ApprovalManager::db_insert_pending(const types::ApprovalRequest& request,
                                        const std::optional<types::DeferredToolExecution>& deferred) {
  if (!db_) return;
  auto connection = db_->get();
  if (!connection) return;
  const std::string id = request.id.to_string();
  std::optional<std::string> payload;
  if (deferred) payload = core::serde::to_json(*deferred);
  // The Blob is built from a span over the bytes of `payload`, which lives to the end of the
  // method and so outlasts the write. A request without a parked call gets an empty optional in
  // place of a Blob.
  const auto as_blob = [&]() -> std::optional<core::sqlite::Blob> {
    if (!payload) return std::nullopt;
    return core::sqlite::Blob{std::span(reinterpret_cast<const std::uint8_t*>(payload->data()), payload->size())};
  };
  if (auto written = (*connection)->execute(kInsertPending, id, request.radur_id, request.session_id,
                                            request.tool_name, request.action_summary,
                                            unix_seconds_of(request.requested_at), request.tool_use_id, as_blob());
      !written) {
    core::log::event(Level::Warn, "Failed to persist pending approval to database",
                     {{"request_id", id}, {"error", written.error().display()}});
  }
  const std::string requested_at = core::format_rfc3339_offset(request.requested_at);
  // Nobody has decided yet, so decided_by is empty and decided_at is given the request time. That
  // value places the row in query_audit's newest-first order and sets when prune_audit removes it.
  if (auto audited = (*connection)->execute(
          kInsertAudit, core::Uuid::new_v4().to_string(), id, request.radur_id, request.tool_name,
          request.description, request.action_summary, types::risk_level_name(request.risk_level), "pending",
          std::nullopt, requested_at, requested_at, std::nullopt, std::int64_t{0});
      !audited) {
    core::log::event(Level::Warn, "Failed to write pending audit entry",
                     {{"request_id", id}, {"error", audited.error().display()}});
  }
}

// If the delete fails, the row stays behind and restore_pending_approvals would queue the request
// again at the next start, even though it has been dealt with here.
void ApprovalManager::db_delete_pending(const core::Uuid& id) {
  if (!db_) return;
  auto connection = db_->get();
  if (!connection) return;
  if (auto deleted = (*connection)->execute(kDeletePending, id.to_string()); !deleted) {
    core::log::event(Level::Warn, "Failed to delete pending approval from database",
                     {{"request_id", id.to_string()}, {"error", deleted.error().display()}});
  }
}

// Gives the latest decision and its decider, in that order, from the audit trail. An empty answer
// covers an undecided request, a missing database and a failed read alike, so it does not prove
// that no decision was made.
std::optional<std::pair<std::string, std::string>> ApprovalManager::db_lookup_resolved_decision(
    const core::Uuid& id) const {
  if (!db_) return std::nullopt;
  auto connection = db_->get();
  if (!connection) return std::nullopt;
  auto stmt = (*connection)->prepare(kLookupDecision);
  if (!stmt || !stmt->bind(1, id.to_string())) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto decision = stmt->get<std::string>(0);
  auto decider = stmt->get<std::string>(1);
  if (!decision || !decider) return std::nullopt;
  return std::make_pair(std::move(*decision), std::move(*decider));
}

// Records a decision first in the audit table, then at the front of the in-memory history. A
// failed audit write does not stop the second step. recent_mutex_ is taken only after the database
// work, so readers of the history do not wait for it.
void ApprovalManager::push_recent(const types::ApprovalRequest& request, const types::ApprovalDecision& decision,
                                  std::optional<std::string> decided_by, core::Timestamp decided_at,
                                  bool second_factor_used) {
  if (db_) {
    if (auto connection = db_->get()) {
      if (auto audited = (*connection)->execute(
              kInsertAudit, core::Uuid::new_v4().to_string(), request.id.to_string(), request.radur_id,
              request.tool_name, request.description, request.action_summary,
              types::risk_level_name(request.risk_level), decision.name(), decided_by,
              core::format_rfc3339_offset(decided_at), core::format_rfc3339_offset(request.requested_at),
              decision.feedback(), std::int64_t{second_factor_used ? 1 : 0});
          !audited) {
        core::log::event(Level::Warn, "Failed to write approval audit entry: " + audited.error().display());
      }
    }
  }
  std::lock_guard guard(recent_mutex_);
  // `decided_by` is moved from here, so the audit write that also uses it has to come earlier. The
  // newest record is at the front, and trimming takes the oldest from the back.
  recent_.push_front(ApprovalRecord{request, decision, std::move(decided_by), decided_at});
  while (recent_.size() > kMaxRecentApprovals) recent_.pop_back();
}

// Returns one page, newest decided_at first. Having no database is an empty page, not an error,
// while a failed connection, bind, step or text read discards the rows gathered so far and returns
// the error. The "pending" rows are included, so a decided request normally appears twice under
// the same request_id.
std::expected<std::vector<types::ApprovalAuditEntry>, types::CorvexaError> ApprovalManager::query_audit(
    std::uint64_t limit, std::uint64_t offset, const std::optional<std::string>& radur_id,
    const std::optional<std::string>& tool_name) const {
  std::vector<types::ApprovalAuditEntry> out;
  if (!db_) return out;
  auto connection = db_->get();
  if (!connection) return std::unexpected(types::CorvexaError::memory(connection.error()));
  const std::string sql = std::string(kAuditColumns) + audit_filters(radur_id, tool_name) +
                          " ORDER BY decided_at DESC LIMIT ? OFFSET ?";
  auto stmt = (*connection)->prepare(sql);
  if (!stmt) return std::unexpected(types::CorvexaError::memory(stmt.error()));
  auto bound = bind_filters(*stmt, radur_id, tool_name);
  if (!bound) return std::unexpected(types::CorvexaError::memory(bound.error()));
  // The unsigned counts are reinterpreted: a "negative" limit means none.
  if (auto b = stmt->bind(*bound + 1, static_cast<std::int64_t>(limit)); !b) {
    return std::unexpected(types::CorvexaError::memory(b.error()));
  }
  // An offset above the signed 64-bit maximum turns negative here, and SQLite treats a negative
  // OFFSET as zero.
  if (auto b = stmt->bind(*bound + 2, static_cast<std::int64_t>(offset)); !b) {
    return std::unexpected(types::CorvexaError::memory(b.error()));
  }
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(types::CorvexaError::memory(row.error()));
    if (!*row) break;
    types::ApprovalAuditEntry entry;
    // The pointers stand in the order of the first eight columns of kAuditColumns, so that the
    // loop can fill entry field `col` from column `col`. Changing one order means changing the
    // other.
    std::string* texts[] = {&entry.id,          &entry.request_id,     &entry.radur_id,   &entry.tool_name,
                            &entry.description, &entry.action_summary, &entry.risk_level, &entry.decision};
    for (int col = 0; col < 8; ++col) {
      auto text = stmt->get<std::string>(col);
      if (!text) return std::unexpected(types::CorvexaError::memory(text.error()));
      *texts[col] = std::move(*text);
    }
    auto decided_by = stmt->get<std::optional<std::string>>(8);
    auto decided_at = stmt->get<std::string>(9);
    auto requested_at = stmt->get<std::string>(10);
    auto feedback = stmt->get<std::optional<std::string>>(11);
    if (!decided_by) return std::unexpected(types::CorvexaError::memory(decided_by.error()));
    if (!decided_at) return std::unexpected(types::CorvexaError::memory(decided_at.error()));
    if (!requested_at) return std::unexpected(types::CorvexaError::memory(requested_at.error()));
    if (!feedback) return std::unexpected(types::CorvexaError::memory(feedback.error()));
    entry.decided_by = std::move(*decided_by);
    entry.decided_at = std::move(*decided_at);
    entry.requested_at = std::move(*requested_at);
    entry.feedback = std::move(*feedback);
    auto second = stmt->get<std::int64_t>(12);
    entry.second_factor_used = second && *second != 0;
    out.push_back(std::move(entry));
  }
  return out;
}

// Counts the rows query_audit would page through with the same filters, "pending" rows included.
// Without a database the count is 0, to match the empty page.
std::expected<std::uint64_t, types::CorvexaError> ApprovalManager::audit_count(
    const std::optional<std::string>& radur_id, const std::optional<std::string>& tool_name) const {
  if (!db_) return 0;
  auto connection = db_->get();
  if (!connection) return std::unexpected(types::CorvexaError::memory(connection.error()));
  const std::string sql = "SELECT COUNT(*) FROM approval_audit WHERE 1=1" + audit_filters(radur_id, tool_name);
  auto stmt = (*connection)->prepare(sql);
  if (!stmt) return std::unexpected(types::CorvexaError::memory(stmt.error()));
  if (auto bound = bind_filters(*stmt, radur_id, tool_name); !bound) {
    return std::unexpected(types::CorvexaError::memory(bound.error()));
  }
  auto row = stmt->step();
  if (!row) return std::unexpected(types::CorvexaError::memory(row.error()));
  if (!*row) return std::unexpected(types::CorvexaError::memory_msg("no rows returned by the approval audit count"));
  auto count = stmt->get<std::int64_t>(0);
  if (!count) return std::unexpected(types::CorvexaError::memory(count.error()));
  // Checked before the cast to unsigned, which would turn -1 into 18446744073709551615.
  if (*count < 0) return std::unexpected(types::CorvexaError::memory_msg(fmt::format("invalid approval audit count: {}", *count)));
  return static_cast<std::uint64_t>(*count);
}

// Deletes audit rows older than the given number of days and returns how many went. Zero days
// means keep everything. A failed connection or delete also returns 0, so the result alone does
// not tell a failure from having nothing to prune.
std::uint64_t ApprovalManager::prune_audit(std::uint64_t retention_days) {
  if (retention_days == 0 || !db_) return 0;
  auto connection = db_->get();
  if (!connection) return 0;
  // The cap comes before the multiplication, so a huge setting cannot overflow it: 36,500 days are
  // 3,153,600,000 seconds, about a century. A setting of 30 gives a cutoff 2,592,000 seconds
  // before now.
  const auto cutoff = clock_.utc() - std::chrono::seconds(static_cast<std::int64_t>(
                                         std::min<std::uint64_t>(retention_days, 36'500) * 86'400));
  auto deleted = (*connection)->execute(kPruneAudit, core::format_rfc3339_offset(cutoff));
  if (!deleted) {
    core::log::event(Level::Warn, "approval_audit prune failed: " + deleted.error().display());
    return 0;
  }
  return static_cast<std::uint64_t>(*deleted);
}

}  // namespace corvexa::kernel
