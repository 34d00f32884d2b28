/*
 * Reads and edits agents' workspaces and works out which workspace a session belongs to.
 * Single-row look-ups go through first_workspace, and workspace rows are turned into values by
 * map_workspace_row, so each SELECT feeding it must keep the same six columns in the same order. A
 * session's workspace_id may be NULL, which means the agent's default at the time of reading;
 * set_session_workspace writes that NULL and resolve_session_workspace interprets it. Functions
 * that need several steps release one pooled connection before a helper borrows the next, except
 * the delete, which keeps a single connection for its transaction.
 */
#include "memory/workspace_store.h"

#include <optional>

#include "core/sqlite/transaction.h"
#include "core/time.h"
#include "memory/db/store_support.h"
#include "memory/workspace_edit.h"

namespace corvexa::memory {

using types::CorvexaError;

namespace {

// Used only when the default row is created. Look-ups go by is_default, so a default that has been
// renamed is still found.
constexpr std::string_view kDefaultWorkspaceName = "General";

// The first workspace row of `sql` with the agent id as ?1 and, when given,
// a workspace id as ?2.
std::expected<std::optional<Workspace>, CorvexaError> first_workspace(ConnectionPool& pool, std::string_view sql,
                                                                     types::RadurId radur,
                                                                     std::optional<core::Uuid> id) {
  auto c = borrow(pool);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare(sql);
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  // The number of values bound must match the SQL: a query with only ?1 goes with an absent id,
  // and one that also uses ?2 needs the id.
  auto bound = id ? stmt->bind_all(radur.to_string(), id->to_string()) : stmt->bind_all(radur.to_string());
  if (!bound) return std::unexpected(memory_error(bound.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(memory_error(std::move(row.error())));
  // No matching row is a successful, empty answer; the callers decide whether that is an error.
  if (!*row) return std::optional<Workspace>();
  auto w = map_workspace_row(*stmt);
  if (!w) return std::unexpected(std::move(w.error()));
  return std::optional<Workspace>(std::move(*w));
}

std::expected<std::optional<Workspace>, CorvexaError> find_default(ConnectionPool& pool, types::RadurId radur) {
  return first_workspace(pool,
                         "SELECT id, radur_id, name, is_default, created_at, updated_at FROM workspaces "
                         "WHERE radur_id = ?1 AND is_default = 1 LIMIT 1",
                         radur, std::nullopt);
}

}  // namespace

std::expected<Workspace, CorvexaError> WorkspaceStore::get_default(types::RadurId radur) const {
  auto found = find_default(*pool_, radur);
  if (!found) return std::unexpected(std::move(found.error()));
  // Unlike ensure_default, this never creates the row, so an absent default is an error here.
  if (!*found) return std::unexpected(CorvexaError::memory_msg("default workspace missing"));
  return std::move(**found);
}

std::expected<Workspace, CorvexaError> WorkspaceStore::ensure_default(types::RadurId radur) const {
  // The look-up comes first so that the usual case, where the default already exists, needs no
  // write.
  auto found = find_default(*pool_, radur);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found) return std::move(**found);
  {
    // The block returns this connection to the pool before get_default borrows its own, so one
    // call never holds two at once.
    auto c = borrow(*pool_);
    if (!c) return std::unexpected(std::move(c.error()));
    const std::string now = core::format_rfc3339_offset(core::now_utc());
    // The per-agent unique index turns the insert of a racing second caller
    // into a no-op.
    auto inserted = (*c)->execute(
        "INSERT OR IGNORE INTO workspaces (id, radur_id, name, is_default, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, 1, ?4, ?5)",
        core::Uuid::new_v4().to_string(), radur.to_string(), kDefaultWorkspaceName, now, now);
    if (!inserted) return std::unexpected(CorvexaError::memory_msg("workspace default insert failed: " + inserted.error().display()));
  }
  // The row is read back rather than built from the values above, because an ignored insert means
  // the stored id belongs to another caller's row. If the insert was ignored over some other
  // constraint and no default exists, this reports the missing default.
  return get_default(radur);
}

std::expected<core::Uuid, CorvexaError> WorkspaceStore::resolve_session_workspace(types::SessionId session) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  const std::string id = session.to_string();
  // The result has two layers of optional: the outer one is empty when no session row matches, the
  // inner one when the row exists but COALESCE found only NULL. For example, a session with a NULL
  // workspace_id whose agent has a default gives that default's id.
  auto found = (*c)->query_optional<std::optional<std::string>>(
      "SELECT COALESCE(s.workspace_id, (SELECT w.id FROM workspaces w WHERE w.radur_id = s.radur_id AND "
      "w.is_default = 1 LIMIT 1)) FROM sessions s WHERE s.id = ?1",
      id);
  if (!found) return std::unexpected(memory_error(std::move(found.error())));
  // Both empty layers give the same error, so callers can't tell an unknown session from one whose
  // agent has no default.
  if (!*found || !**found) return std::unexpected(CorvexaError::session_not_found(id));
  const std::string& text = ***found;
  auto parsed = core::Uuid::parse(text);
  if (!parsed) {
    return std::unexpected(
        CorvexaError::memory_msg("invalid workspace id '" + text + "': " + parsed.error().display()));
  }
  return *parsed;
}

std::expected<Workspace, CorvexaError> map_workspace_row(const core::sqlite::Statement& row) {
  RowReader r(row);
  const auto id = r.get<std::string>(0);
  const auto owner = r.get<std::string>(1);
  Workspace w;
  w.name = r.get<std::string>(2);
  // SQLite has no boolean type; the flag is an integer, and any non-zero value counts as true.
  w.is_default = r.get<std::int64_t>(3) != 0;
  w.created_at = r.get<std::string>(4);
  w.updated_at = r.get<std::string>(5);
  // This check must come before the UUID parsing, so that a column that failed to convert is
  // reported as such and not as a malformed id.
  if (r.error()) return std::unexpected(memory_error(*r.error()));
  auto parsed_id = core::Uuid::parse(id);
  if (!parsed_id) return std::unexpected(CorvexaError::memory(parsed_id.error()));
  auto parsed_owner = core::Uuid::parse(owner);
  if (!parsed_owner) return std::unexpected(CorvexaError::memory(parsed_owner.error()));
  w.id = *parsed_id;
  w.radur_id = types::RadurId(*parsed_owner);
  return w;
}

std::expected<std::optional<Workspace>, CorvexaError> find_workspace(ConnectionPool& pool, types::RadurId radur,
                                                                    core::Uuid id) {
  // Matching on the agent as well as the id makes another agent's workspace look exactly like a
  // missing one. set_session_workspace relies on this as its ownership check.
  return first_workspace(pool,
                         "SELECT id, radur_id, name, is_default, created_at, updated_at FROM workspaces "
                         "WHERE radur_id = ?1 AND id = ?2",
                         radur, id);
}

std::expected<std::vector<Workspace>, CorvexaError> list_workspaces(ConnectionPool& pool, types::RadurId radur) {
  auto c = borrow(pool);
  if (!c) return std::unexpected(std::move(c.error()));
  // is_default is 1 or 0, so descending order puts the default first whatever its name: a default
  // "General" comes before "Alpha" and "Beta".
  auto stmt = (*c)->prepare(
      "SELECT id, radur_id, name, is_default, created_at, updated_at FROM workspaces WHERE radur_id = ?1 "
      "ORDER BY is_default DESC, name ASC");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(radur.to_string()); !bound) return std::unexpected(memory_error(bound.error()));
  std::vector<Workspace> out;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    if (!*row) break;
    auto w = map_workspace_row(*stmt);
    if (!w) return std::unexpected(std::move(w.error()));
    out.push_back(std::move(*w));
  }
  return out;
}

std::expected<std::optional<Workspace>, CorvexaError> rename_workspace(ConnectionPool& pool, types::RadurId radur,
                                                                      core::Uuid id, std::string_view name) {
  {
    // Scoped so that the connection goes back before find_workspace borrows one.
    auto c = borrow(pool);
    if (!c) return std::unexpected(std::move(c.error()));
    const std::string now = core::format_rfc3339_offset(core::now_utc());
    auto changed = (*c)->execute("UPDATE workspaces SET name = ?1, updated_at = ?2 WHERE id = ?3 AND radur_id = ?4",
                                 std::string(name), now, id.to_string(), radur.to_string());
    if (!changed) {
      return std::unexpected(CorvexaError::memory_msg("workspace rename failed: " + changed.error().display()));
    }
    // SQLite counts matched rows even when the value stays the same, so zero means no such
    // workspace for this agent, not an unchanged name.
    if (*changed == 0) return std::optional<Workspace>();
  }
  // This read is separate from the update, so a rename by another caller in between is what gets
  // returned.
  return find_workspace(pool, radur, id);
}

std::expected<Workspace, CorvexaError> create_workspace(ConnectionPool& pool, types::RadurId radur,
                                                        std::string_view name) {
  // The value returned is this local one, not a row read back, so its fields must match what the
  // INSERT stores. is_default keeps its initial false, matching the literal 0 in the SQL.
  Workspace w;
  w.id = core::Uuid::new_v4();
  w.radur_id = radur;
  w.name = std::string(name);
  w.created_at = core::format_rfc3339_offset(core::now_utc());
  w.updated_at = w.created_at;
  auto c = borrow(pool);
  if (!c) return std::unexpected(std::move(c.error()));
  auto inserted = (*c)->execute(
      "INSERT INTO workspaces (id, radur_id, name, is_default, created_at, updated_at) VALUES (?1, ?2, ?3, 0, ?4, ?5)",
      w.id.to_string(), radur.to_string(), w.name, w.created_at, w.updated_at);
  if (!inserted) return std::unexpected(CorvexaError::memory_msg("workspace insert failed: " + inserted.error().display()));
  return w;
}

std::expected<std::uint64_t, CorvexaError> delete_workspace_reassigning(ConnectionPool& pool, types::RadurId radur,
                                                                        core::Uuid id) {
  auto c = borrow(pool);
  if (!c) return std::unexpected(std::move(c.error()));
  // Both statements below go through the same connection c, which is what puts them inside this
  // transaction. An early return skips the commit, so sessions are not moved without the workspace
  // also being deleted.
  auto tx = core::sqlite::Transaction::begin(**c);
  if (!tx) return std::unexpected(memory_error(std::move(tx.error())));
  // Sessions move before the delete so that none is left naming a removed row. If the agent has no
  // default, the subquery gives NULL, which readers take to mean the default. Were id itself the
  // default, this would assign sessions to the very row deleted next, hence the caller's
  // precondition.
  auto moved = (*c)->execute(
      "UPDATE sessions SET workspace_id = (SELECT id FROM workspaces WHERE radur_id = ?2 AND is_default = 1 LIMIT 1) "
      "WHERE workspace_id = ?1 AND radur_id = ?2",
      id.to_string(), radur.to_string());
  if (!moved) return std::unexpected(CorvexaError::memory_msg("workspace reassign failed: " + moved.error().display()));
  auto deleted = (*c)->execute("DELETE FROM workspaces WHERE id = ?1 AND radur_id = ?2", id.to_string(),
                               radur.to_string());
  if (!deleted) return std::unexpected(CorvexaError::memory_msg("workspace delete failed: " + deleted.error().display()));
  if (auto committed = tx->commit(); !committed) return std::unexpected(memory_error(std::move(committed.error())));
  // Counts only sessions that named this workspace explicitly; those with a NULL workspace_id are
  // untouched.
  return static_cast<std::uint64_t>(*moved);
}

std::expected<void, CorvexaError> set_session_workspace(ConnectionPool& pool, types::SessionId session,
                                                        std::optional<core::Uuid> workspace) {
  // Declared outside the block so the text outlives the connection, which is returned before
  // find_workspace borrows another.
  std::string owner_text;
  {
    auto c = borrow(pool);
    if (!c) return std::unexpected(std::move(c.error()));
    auto owner = (*c)->query_optional<std::string>("SELECT radur_id FROM sessions WHERE id = ?1", session.to_string());
    if (!owner) return std::unexpected(CorvexaError::memory_msg(owner.error().display()));
    if (!*owner) return std::unexpected(CorvexaError::session_not_found(session.to_string()));
    owner_text = std::move(**owner);
  }
  auto owner = types::RadurId::parse(owner_text);
  if (!owner) {
    return std::unexpected(
        CorvexaError::memory_msg("invalid agent id '" + owner_text + "': " + owner.error().display()));
  }
  // Left empty, this stores NULL rather than the default's current id, so the session follows
  // whichever workspace is the default when it is resolved.
  std::optional<std::string> target;
  if (workspace) {
    // A session moves only among its own agent's workspaces.
    auto found = find_workspace(pool, *owner, *workspace);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected(CorvexaError::resource_not_found("workspace", workspace->to_string()));
    target = workspace->to_string();
  }
  auto c = borrow(pool);
  if (!c) return std::unexpected(std::move(c.error()));
  auto changed = (*c)->execute("UPDATE sessions SET workspace_id = ?2 WHERE id = ?1", session.to_string(), target);
  if (!changed) {
    return std::unexpected(CorvexaError::memory_msg("set session workspace failed: " + changed.error().display()));
  }
  // The session existed at the first read, so zero rows here means it was deleted in between.
  if (*changed == 0) return std::unexpected(CorvexaError::session_not_found(session.to_string()));
  return {};
}

}  // namespace corvexa::memory
