// The shared task queue in `task_queue`.

#include "memory/task_queue_store.h"

#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <utility>

#include "core/sqlite/transaction.h"
#include "core/time.h"
#include "core/uuid.h"
#include "memory/db/store_support.h"

namespace corvexa::memory {

namespace sqlite = core::sqlite;
using types::CorvexaError;

namespace {

constexpr std::string_view kTaskKind = "task";

// Claiming moves a task out of 'pending', so it stops counting against the depth limits.
constexpr std::string_view kCountPendingSql = "SELECT COUNT(*) FROM task_queue WHERE status = 'pending'";
// Matches the stored assignee text, so tasks addressed to an agent's id and to its name are
// counted apart.
constexpr std::string_view kCountPendingForSql =
    "SELECT COUNT(*) FROM task_queue WHERE status = 'pending' AND assigned_to = ?1";
constexpr std::string_view kInsertSql =
    "INSERT INTO task_queue (id, radur_id, task_type, payload, status, priority, created_at, title, description, "
    "assigned_to, created_by, timeout_secs) VALUES (?1, ?2, ?3, ?4, 'pending', ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
// Highest priority first, then the earliest post; rowid settles equal times.
// The claim index that open_database adds beside the schema (status,
// priority DESC, created_at) yields rows in exactly this order, so the claim
// stops at the first eligible entry instead of sorting the pending backlog.
constexpr std::string_view kCandidateSql =
    "SELECT id, title, description, assigned_to, created_by, created_at, priority FROM task_queue "
    "WHERE status = 'pending' AND (assigned_to = ?1 OR assigned_to = ?2 OR assigned_to = '') "
    "ORDER BY priority DESC, created_at ASC, rowid ASC LIMIT 1";
// The status guard makes this a compare-and-set: if another claimer got there first, no row
// changes. Writing ?2 over assigned_to also turns a task addressed by name into one held by id,
// which is the text kCompleteSql compares.
constexpr std::string_view kTakeSql =
    "UPDATE task_queue SET status = 'in_progress', assigned_to = ?2, claimed_at = ?3 WHERE id = ?1 AND status = "
    "'pending'";
// Records the finish twice: completed_at as text for the task's JSON, and finished_at as Unix
// seconds, which kPruneSql compares.
constexpr std::string_view kCompleteSql =
    "UPDATE task_queue SET status = 'completed', result = ?2, completed_at = ?3, finished_at = ?4, claimed_at = NULL "
    "WHERE id = ?1 AND status = 'in_progress' AND assigned_to = ?5";
constexpr std::string_view kHolderSql = "SELECT status, assigned_to FROM task_queue WHERE id = ?1";
// NOT IN lets an in-progress task be cancelled under its claimer, whose later completion then
// changes no row and gets a conflict.
constexpr std::string_view kCancelSql =
    "UPDATE task_queue SET status = 'cancelled', finished_at = ?2 WHERE id = ?1 AND status NOT IN ('completed', "
    "'cancelled')";
// An empty assigned_to is the mark kCandidateSql accepts for every agent, so clearing it reopens
// the task to all.
constexpr std::string_view kResetSql =
    "UPDATE task_queue SET status = 'pending', claimed_at = NULL, assigned_to = '', finished_at = NULL WHERE id = ?1 "
    "AND status = 'failed'";
// Leaves assigned_to alone. Since a claim wrote the claimer's id there, a retried task can be
// claimed again just by that agent until the assignee changes.
constexpr std::string_view kRetrySql =
    "UPDATE task_queue SET status = 'pending', result = NULL, completed_at = NULL, finished_at = NULL, claimed_at = "
    "NULL WHERE id = ?1 AND status IN ('completed', 'failed')";
constexpr std::string_view kDeleteSql = "DELETE FROM task_queue WHERE id = ?1";
// task_object reads these columns by position, so a change of order here must be matched there.
constexpr std::string_view kGetSql =
    "SELECT id, title, description, status, assigned_to, created_by, created_at, completed_at, result, claimed_at, "
    "COALESCE(retry_count, 0), priority, timeout_secs FROM task_queue WHERE id = ?1";
// Has no WHERE, so that task_list_page can append its filters. Without retry_count, priority and
// timeout_secs sit at columns 10 and 11 instead of 11 and 12.
constexpr std::string_view kListColumns =
    "SELECT id, title, description, status, assigned_to, created_by, created_at, completed_at, result, claimed_at, "
    "priority, timeout_secs FROM task_queue";
constexpr std::string_view kCountsSql = "SELECT status, COUNT(*) FROM task_queue GROUP BY status";
// created_at is compared as text, so the cut-off must come from the same formatter as the stored
// time for text order to stand for time order.
constexpr std::string_view kExpireSql =
    "UPDATE task_queue SET status = 'cancelled', finished_at = ?1, result = ?2 WHERE status = 'pending' AND "
    "created_at < ?3";
constexpr std::string_view kPruneSql =
    "DELETE FROM task_queue WHERE status IN ('completed', 'failed', 'cancelled') AND finished_at IS NOT NULL AND "
    "finished_at < ?1";

// No task is older than this (in seconds): an expiry or prune reaching past it
// touches nothing, which keeps the cut-off arithmetic inside its range.
constexpr std::uint64_t kLongestAgeSecs = 9'000'000'000;
constexpr std::uint64_t kSecondsPerDay = 86'400;

std::int64_t unix_seconds(core::Timestamp t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// A column as text; any other storage class (NULL included) as nothing.
std::optional<std::string> text_or_none(const sqlite::Statement& stmt, int col) {
  // The storage class is checked before the read, so a NULL, number or blob turns into nothing
  // instead of an error.
  if (stmt.column_type(col) != sqlite::ColumnType::Text) return std::nullopt;
  auto text = stmt.get<std::string>(col);
  return text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
}
Json text_or_empty(const sqlite::Statement& stmt, int col) { return text_or_none(stmt, col).value_or(""); }
// Null keeps a field that was not set, such as the result of a pending task, apart from one set to
// an empty string.
Json text_or_null(const sqlite::Statement& stmt, int col) {
  auto text = text_or_none(stmt, col);
  return text ? Json(std::move(*text)) : Json(nullptr);
}
// Does not convert: a real number or the text "5" in the column reads as 0.
std::int64_t int_or_zero(const sqlite::Statement& stmt, int col) {
  if (stmt.column_type(col) != sqlite::ColumnType::Integer) return 0;
  return stmt.get<std::int64_t>(col).value_or(0);
}
// An unsigned 32-bit column value, or nothing.
std::optional<std::uint32_t> u32_or_none(const sqlite::Statement& stmt, int col) {
  if (stmt.column_type(col) != sqlite::ColumnType::Integer) return std::nullopt;
  auto v = stmt.get<std::int64_t>(col);
  // The range check stops the cast below from wrapping: -1 or 4294967296 gives nothing, not
  // 4294967295 or 0.
  if (!v || !std::in_range<std::uint32_t>(*v)) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

// A column that must be text: its value, or the read failure.
std::expected<std::string, sqlite::Error> required_text(const sqlite::Statement& stmt, int col) {
  return stmt.get<std::string>(col);
}

// The single-task or list-item object of the current row, whose columns are
// those of kGetSql (`with_retry_count`) or kListColumns.
std::expected<Json, sqlite::Error> task_object(const sqlite::Statement& stmt, bool with_retry_count) {
  // Id and status are the two columns a task cannot do without, so a failed read of either fails
  // the whole object. The remaining columns fall back to an empty string, null or 0.
  auto id = required_text(stmt, 0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto status = required_text(stmt, 3);
  if (!status) return std::unexpected(std::move(status.error()));
  Json task = Json::object();
  task["id"] = std::move(*id);
  task["title"] = text_or_empty(stmt, 1);
  task["description"] = text_or_empty(stmt, 2);
  task["status"] = std::move(*status);
  task["assigned_to"] = text_or_empty(stmt, 4);
  task["created_by"] = text_or_empty(stmt, 5);
  task["created_at"] = text_or_empty(stmt, 6);
  task["completed_at"] = text_or_null(stmt, 7);
  task["result"] = text_or_null(stmt, 8);
  task["claimed_at"] = text_or_null(stmt, 9);
  // From here the two column lists differ. With the retry count, columns 10, 11 and 12 are
  // retry_count, priority and timeout_secs; without it, 10 and 11 are priority and timeout_secs.
  int col = 10;
  if (with_retry_count) task["retry_count"] = u32_or_none(stmt, col++).value_or(0);
  task["priority"] = int_or_zero(stmt, col++);
  auto timeout = u32_or_none(stmt, col);
  task["timeout_secs"] = timeout ? Json(*timeout) : Json(nullptr);
  return task;
}

CorvexaError quota_error(std::string text) { return CorvexaError::quota_exceeded(std::move(text)); }

// The pending count of `sql` (bound with `args`).
template <class... Args>
std::expected<std::int64_t, sqlite::Error> count(sqlite::Connection& c, std::string_view sql, const Args&... args) {
  return c.query_row<std::int64_t>(sql, args...);
}

}  // namespace

std::expected<std::string, CorvexaError> TaskQueueStore::task_post(const NewTask& task, TaskDepthLimits limits) const {
  // The id and post time are fixed before the wait for a connection and the write lock. Posts can
  // therefore commit in another order than their created_at, and claims of equal priority follow
  // created_at.
  const std::string id = core::Uuid::new_v4().to_string();
  const std::string created_at = core::format_rfc3339_offset(core::now_utc());
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // The write lock is held from before the first count until the commit, so
  // concurrent posts cannot together overshoot a limit.
  auto tx = sqlite::Transaction::begin(**c, sqlite::TransactionBehavior::Immediate);
  if (!tx) return std::unexpected(memory_error(std::move(tx.error())));
  if (limits.global != 0) {
    auto pending = count(**c, kCountPendingSql);
    if (!pending) return std::unexpected(memory_error(std::move(pending.error())));
    // The check runs before the insert, so reaching the limit is allowed and passing it is not:
    // with a limit of 100, a post at 99 pending goes in and makes 100, and the next one is
    // refused.
    if (*pending >= limits.global) {
      return std::unexpected(quota_error(fmt::format("task queue is full: {} pending tasks, [queue] max_depth_global = {}",
                                                     *pending, limits.global)));
    }
  }
  // No assignee is stored as an empty string, not NULL, because kCandidateSql finds open tasks
  // with assigned_to = ''.
  const std::string assignee = task.assigned_to.value_or("");
  const std::string creator = task.created_by.value_or("");
  // Unassigned tasks belong to no agent's queue, so the global limit is the one that restrains
  // them.
  if (limits.per_radur != 0 && !assignee.empty()) {
    auto pending = count(**c, kCountPendingForSql, assignee);
    if (!pending) return std::unexpected(memory_error(std::move(pending.error())));
    if (*pending >= limits.per_radur) {
      return std::unexpected(quota_error(fmt::format(
          "queue for '{}' is full: {} pending tasks, [queue] max_depth_per_radur = {}", assignee, *pending,
          limits.per_radur)));
    }
  }
  const sqlite::Blob empty_payload{};
  // Arguments follow ?1 to ?11 in order. The title fills both task_type and title, and the creator
  // fills both radur_id and created_by, so two values appear twice.
  auto inserted = (*c)->execute(kInsertSql, id, creator, task.title, empty_payload, task.priority, created_at,
                                task.title, task.description, assignee, creator, task.timeout_secs);
  if (!inserted) return std::unexpected(memory_error(std::move(inserted.error())));
  // The id is handed out after the commit succeeds, so a caller that receives one has a stored
  // task.
  if (auto committed = tx->commit(); !committed) return std::unexpected(memory_error(std::move(committed.error())));
  return id;
}

// Works in two steps without a surrounding transaction: read the best candidate, then try to take
// it with kTakeSql. Between the two, another claimer may win, in which case the loop reads a fresh
// candidate.
std::expected<std::optional<Json>, CorvexaError> TaskQueueStore::task_claim(std::string_view radur_id,
                                                                       std::optional<std::string_view> radur_name) const {
  // Bounds the retries under contention; a pool of 8 connections gives 16 attempts.
  const std::size_t attempts = 2 * pool_->max_size();
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto select = (*c)->prepare(kCandidateSql);
  if (!select) return std::unexpected(memory_error(std::move(select.error())));
  auto take = (*c)->prepare(kTakeSql);
  if (!take) return std::unexpected(memory_error(std::move(take.error())));
  // A missing name becomes an empty string, which matches just the unassigned tasks that the query
  // admits anyway, so it opens no extra rows.
  const std::string_view name = radur_name.value_or("");
  for (std::size_t attempt = 0; attempt < attempts; ++attempt) {
    // SQLite refuses to bind to a statement that is still being stepped, so both statements are
    // reset before each new round of binding.
    select->reset();
    if (auto bound = select->bind_all(radur_id, name); !bound) return std::unexpected(memory_error(std::move(bound.error())));
    auto row = select->step();
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    if (!*row) return std::optional<Json>();
    // The columns are copied into strings because the reset below ends access to the row. Index 3,
    // the old assignee, is read but not returned, as the claim replaces it.
    std::string fields[6];
    for (int col = 0; col < 6; ++col) {
      auto text = required_text(*select, col);
      if (!text) return std::unexpected(memory_error(std::move(text.error())));
      fields[col] = std::move(*text);
    }
    const std::int64_t priority = int_or_zero(*select, 6);
    // Ends the read before the update. An open SELECT would keep its read snapshot, and in WAL
    // mode SQLite refuses to upgrade a snapshot that another writer has overtaken.
    select->reset();

    std::string claimed_at = core::format_rfc3339_offset(core::now_utc());
    take->reset();
    if (auto bound = take->bind_all(fields[0], radur_id, claimed_at); !bound) {
      return std::unexpected(memory_error(std::move(bound.error())));
    }
    auto changed = take->run();
    if (!changed) return std::unexpected(memory_error(std::move(changed.error())));
    if (*changed == 0) continue;  // another claimer took it first: look again
    Json task = Json::object();
    task["id"] = std::move(fields[0]);
    task["title"] = std::move(fields[1]);
    task["description"] = std::move(fields[2]);
    task["status"] = "in_progress";
    // The object is built from the copied fields and the values just written, so no second read is
    // needed and a later change by someone else cannot show up in it.
    task["assigned_to"] = std::string(radur_id);
    task["created_by"] = std::move(fields[4]);
    task["created_at"] = std::move(fields[5]);
    task["claimed_at"] = std::move(claimed_at);
    task["priority"] = priority;
    return std::optional<Json>(std::move(task));
  }
  // Reached when every attempt lost its race. The caller sees the same empty result as for an
  // empty queue, so nothing returned does not prove that no task is pending.
  return std::optional<Json>();
}

// Tries the guarded update first and looks for a reason if it changed nothing, so the normal case
// costs one statement. The reasons are tested in order: no such row, a status other than
// in_progress, then a different holder.
std::expected<void, CorvexaError> TaskQueueStore::task_complete(std::string_view task_id, std::string_view result,
                                                           std::string_view radur_id) const {
  // One reading of the clock feeds both completed_at and finished_at, so the two agree.
  const core::Timestamp now = core::now_utc();
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto changed = (*c)->execute(kCompleteSql, task_id, result, core::format_rfc3339_offset(now), unix_seconds(now),
                               radur_id);
  if (!changed) return std::unexpected(memory_error(std::move(changed.error())));
  if (*changed > 0) return {};
  // This lookup is a separate statement after the failed update, so it reports the row as it
  // stands now, which may differ from what the update met.
  auto stmt = (*c)->prepare(kHolderSql);
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(task_id); !bound) return std::unexpected(memory_error(std::move(bound.error())));
  auto row = stmt->step();
  if (!row) return std::unexpected(memory_error(std::move(row.error())));
  if (!*row) return std::unexpected(CorvexaError::resource_not_found(std::string(kTaskKind), std::string(task_id)));
  auto status = required_text(*stmt, 0);
  if (!status) return std::unexpected(memory_error(std::move(status.error())));
  if (*status != "in_progress") return std::unexpected(CorvexaError::conflict(fmt::format("Task not active: {}", *status)));
  const Json holder = text_or_empty(*stmt, 1);
  return std::unexpected(CorvexaError::conflict(
      fmt::format("Task {} is claimed by another agent ({})", task_id, holder.get<std::string>())));
}

std::expected<bool, CorvexaError> TaskQueueStore::task_update_status(std::string_view task_id,
                                                                std::string_view status) const {
  const bool cancel = status == "cancelled";
  // Other states are reached by claiming and completing, not by this call. Rejecting them here
  // comes before a connection is borrowed.
  if (!cancel && status != "pending") {
    return std::unexpected(CorvexaError::invalid_input(
        fmt::format("Invalid status '{}': only 'pending' and 'cancelled' are allowed", status)));
  }
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto changed = cancel ? (*c)->execute(kCancelSql, task_id, unix_seconds(core::now_utc()))
                        : (*c)->execute(kResetSql, task_id);
  if (!changed) return std::unexpected(memory_error(std::move(changed.error())));
  // False covers an unknown id as well as a task whose state the guard excludes, for example
  // cancelling one already completed.
  return *changed > 0;
}

std::expected<bool, CorvexaError> TaskQueueStore::task_retry(std::string_view task_id) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto changed = (*c)->execute(kRetrySql, task_id);
  if (!changed) return std::unexpected(memory_error(std::move(changed.error())));
  // As with a status update, false does not tell an unknown id from a pending, in-progress or
  // cancelled task.
  return *changed > 0;
}

std::expected<bool, CorvexaError> TaskQueueStore::task_delete(std::string_view task_id) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto changed = (*c)->execute(kDeleteSql, task_id);
  if (!changed) return std::unexpected(memory_error(std::move(changed.error())));
  return *changed > 0;
}

std::expected<std::optional<Json>, CorvexaError> TaskQueueStore::task_get(std::string_view task_id) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare(kGetSql);
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(task_id); !bound) return std::unexpected(memory_error(std::move(bound.error())));
  auto row = stmt->step();
  if (!row) return std::unexpected(memory_error(std::move(row.error())));
  if (!*row) return std::optional<Json>();
  auto task = task_object(*stmt, /*with_retry_count=*/true);
  if (!task) return std::unexpected(memory_error(std::move(task.error())));
  return std::optional<Json>(std::move(*task));
}

std::expected<TaskPage, CorvexaError> TaskQueueStore::task_list_page(const TaskListQuery& query) const {
  // The same filter clause, with the same parameters, for the count and the page.
  auto filtered = [&](std::string_view head) {
    StatementBuilder b(head);
    // The first filter present opens with WHERE and a later one with AND: both set gives " WHERE
    // status = " then " AND assigned_to = ", while the assignee alone gives " WHERE assigned_to =
    // ". A filter added after the last one would need the joiner advanced there too.
    std::string_view joiner = " WHERE ";
    if (query.status) {
      b.clause(fmt::format("{}status = ", joiner), *query.status);
      joiner = " AND ";
    }
    if (query.assigned_to) b.clause(fmt::format("{}assigned_to = ", joiner), *query.assigned_to);
    return b;
  };
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  TaskPage page;
  {
    // Count and page are two statements with no transaction around them, so a write in between can
    // make the total disagree with the items. The block ends the count statement before the page
    // query starts.
    auto stmt = filtered("SELECT COUNT(*) FROM task_queue").prepare(**c);
    if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
    // An aggregate without GROUP BY yields exactly one row, 0 for an empty match, so the
    // end-of-rows case needs no branch.
    auto row = stmt->step();
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    auto total = stmt->get<std::int64_t>(0);
    if (!total) return std::unexpected(memory_error(std::move(total.error())));
    page.total = *total;
  }
  StatementBuilder list = filtered(kListColumns);
  list.text(" ORDER BY created_at DESC");
  if (query.limit || query.offset) {
    // The page numbers are our own integers, not outside text.
    const std::int64_t limit = query.limit ? static_cast<std::int64_t>(*query.limit) : -1;
    // SQLite accepts OFFSET only after LIMIT, and a negative LIMIT means none: an offset of 40
    // alone becomes " LIMIT -1 OFFSET 40", a limit of 20 alone " LIMIT 20 OFFSET 0".
    list.text(fmt::format(" LIMIT {} OFFSET {}", limit, query.offset.value_or(0)));
  }
  auto stmt = list.prepare(**c);
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    if (!*row) break;
    auto item = task_object(*stmt, /*with_retry_count=*/false);
    // One unreadable row fails the whole page; it is not left out silently, which would make the
    // page look shorter than it is.
    if (!item) return std::unexpected(memory_error(std::move(item.error())));
    page.items.push_back(std::move(*item));
  }
  return page;
}

std::expected<std::vector<std::pair<std::string, std::int64_t>>, CorvexaError> TaskQueueStore::task_status_counts() const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare(kCountsSql);
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  std::vector<std::pair<std::string, std::int64_t>> counts;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    if (!*row) break;
    RowReader r(*stmt);
    std::string status = r.get<std::string>(0);
    const std::int64_t n = r.get<std::int64_t>(1);
    // Both columns are read first and checked together, before the pair is stored.
    if (r.error()) return std::unexpected(memory_error(*r.error()));
    counts.emplace_back(std::move(status), n);
  }
  return counts;
}

// With a ttl of 3600 at 12:00, the cut-off is 11:00 and pending tasks posted before it are
// cancelled. Zero has no special meaning here: the cut-off is then the present moment, so all
// earlier pending posts go.
std::expected<std::uint64_t, CorvexaError> TaskQueueStore::task_expire_stale(std::uint64_t ttl_secs) const {
  if (ttl_secs > kLongestAgeSecs) return 0;
  const core::Timestamp now = core::now_utc();
  const std::string cutoff =
      core::format_rfc3339_offset(now - std::chrono::seconds(static_cast<std::int64_t>(ttl_secs)));
  const std::string reason = fmt::format("expired: unclaimed for more than [queue] task_ttl_secs ({}s)", ttl_secs);
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // Setting finished_at starts the retention period, so task_prune_finished can later delete the
  // expired rows.
  auto changed = (*c)->execute(kExpireSql, unix_seconds(now), reason, cutoff);
  if (!changed) return std::unexpected(memory_error(std::move(changed.error())));
  return static_cast<std::uint64_t>(*changed);
}

std::expected<std::uint64_t, CorvexaError> TaskQueueStore::task_prune_finished(std::uint64_t retention_days) const {
  // The division gives 104166 days as the longest accepted retention. Testing it before the
  // multiplication below keeps retention_days * 86400 from overflowing.
  if (retention_days > kLongestAgeSecs / kSecondsPerDay) return 0;
  // A retention of 30 days subtracts 2,592,000 seconds. The result stays in Unix seconds to match
  // finished_at, unlike the text cut-off of task_expire_stale.
  const std::int64_t cutoff =
      unix_seconds(core::now_utc()) - static_cast<std::int64_t>(retention_days * kSecondsPerDay);
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto changed = (*c)->execute(kPruneSql, cutoff);
  if (!changed) return std::unexpected(memory_error(std::move(changed.error())));
  return static_cast<std::uint64_t>(*changed);
}

}  // namespace corvexa::memory
