/*
 * Reads and decides the rows of channel_identities through single SQL statements, each method
 * borrowing a pooled connection for its own duration. The full-row reads share one column list and
 * one row mapper, while approve and deny only update rows that exist and answer not found
 * otherwise. The decision lives in status and the user binding may outlast it, so the lookup and
 * the deletion by user test both columns.
 */
#include "memory/channel_identity_store.h"

#include "memory/db/store_support.h"

namespace corvexa::memory {

using types::CorvexaError;

namespace {

// The order is a contract with map_row, which reads by position: status is 2, attempt_count is 6.
// A column added or moved here must change the indices there too.
constexpr std::string_view kColumns =
    "channel_type, platform_id, status, user_id, first_seen, last_seen, attempt_count, bound_at, bound_by";

// Reads the statement's current row, so step must just have answered true. The reader is asked for
// an error once, after all nine columns, and a partly filled row is then dropped.
std::expected<ChannelIdentityRow, core::sqlite::Error> map_row(const core::sqlite::Statement& stmt) {
  RowReader r(stmt);
  ChannelIdentityRow row;
  row.channel_type = r.get<std::string>(0);
  row.platform_id = r.get<std::string>(1);
  row.status = r.get<std::string>(2);
  row.user_id = r.get<std::optional<std::string>>(3);
  row.first_seen = r.get<std::string>(4);
  row.last_seen = r.get<std::string>(5);
  row.attempt_count = r.get<std::int64_t>(6);
  row.bound_at = r.get<std::optional<std::string>>(7);
  row.bound_by = r.get<std::optional<std::string>>(8);
  if (r.error()) return std::unexpected(*r.error());
  return row;
}

CorvexaError identity_not_found(std::string_view channel_type, std::string_view platform_id) {
  return CorvexaError::resource_not_found("channel identity", std::string(channel_type) + ":" + std::string(platform_id));
}

}  // namespace

std::expected<std::optional<ChannelIdentityRow>, CorvexaError> ChannelIdentityStore::get(
    std::string_view channel_type, std::string_view platform_id) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare("SELECT " + std::string(kColumns) +
                            " FROM channel_identities WHERE channel_type = ?1 AND platform_id = ?2");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto b = stmt->bind_all(std::string(channel_type), std::string(platform_id)); !b) {
    return std::unexpected(memory_error(std::move(b.error())));
  }
  auto step = stmt->step();
  if (!step) return std::unexpected(memory_error(std::move(step.error())));
  // No row is a success holding an empty optional, kept apart from a database failure.
  if (!*step) return std::nullopt;
  auto row = map_row(*stmt);
  if (!row) return std::unexpected(memory_error(std::move(row.error())));
  // The dereferenced row is an lvalue, so without the move its strings would be copied.
  return std::move(*row);
}

std::expected<std::vector<ChannelIdentityRow>, CorvexaError> ChannelIdentityStore::list_undecided(
    std::int64_t limit) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // The channel type and platform id settle ties, so rows with equal last_seen come in the same
  // order on each call. The limit reaches SQLite as given: 0 yields no rows and a negative value
  // means no limit.
  auto stmt = (*c)->prepare("SELECT " + std::string(kColumns) +
                            " FROM channel_identities WHERE status IN ('pending', 'denied') ORDER BY last_seen DESC, "
                            "channel_type, platform_id LIMIT ?1");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto b = stmt->bind_all(limit); !b) return std::unexpected(memory_error(std::move(b.error())));
  std::vector<ChannelIdentityRow> rows;
  for (;;) {
    auto step = stmt->step();
    if (!step) return std::unexpected(memory_error(std::move(step.error())));
    if (!*step) break;
    auto row = map_row(*stmt);
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    rows.push_back(std::move(*row));
  }
  return rows;
}

std::expected<std::vector<std::pair<std::string, std::string>>, CorvexaError>
ChannelIdentityStore::approved_bindings_of(std::string_view user_id) const {
  // Names the stage that broke: "prepare", "query" for binding or stepping, "row" for reading a
  // column.
  const auto failed = [](std::string_view what, const core::sqlite::Error& error) {
    return CorvexaError::memory_msg("channel identity user bindings " + std::string(what) + " failed: " +
                                    error.display());
  };
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // The status test matters because deny leaves user_id in place: a denied row may still name this
  // user and must not be listed as a binding.
  auto stmt = (*c)->prepare(
      "SELECT channel_type, platform_id FROM channel_identities WHERE status = 'approved' AND user_id = ?1 "
      "ORDER BY channel_type, platform_id");
  if (!stmt) return std::unexpected(failed("prepare", stmt.error()));
  if (auto b = stmt->bind_all(std::string(user_id)); !b) return std::unexpected(failed("query", b.error()));
  std::vector<std::pair<std::string, std::string>> rows;
  for (;;) {
    auto step = stmt->step();
    if (!step) return std::unexpected(failed("query", step.error()));
    if (!*step) break;
    RowReader r(*stmt);
    auto channel = r.get<std::string>(0);
    auto platform = r.get<std::string>(1);
    if (r.error()) return std::unexpected(failed("row", *r.error()));
    rows.emplace_back(std::move(channel), std::move(platform));
  }
  return rows;
}

std::expected<void, CorvexaError> ChannelIdentityStore::approve(std::string_view channel_type,
                                                                std::string_view platform_id, std::string_view user_id,
                                                                std::string_view bound_by) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // Only the identity is matched, not its status, so a denied identity, or one bound to another
  // user, is rebound by the same statement. SQLite's datetime('now') gives UTC text to the second.
  auto changed = (*c)->execute(
      "UPDATE channel_identities SET status = 'approved', user_id = ?3, bound_at = datetime('now'), bound_by = ?4 "
      "WHERE channel_type = ?1 AND platform_id = ?2",
      std::string(channel_type), std::string(platform_id), std::string(user_id), std::string(bound_by));
  if (!changed) return std::unexpected(CorvexaError::memory_msg("channel identity approve failed: " + changed.error().display()));
  // SQLite counts the rows matched, not those whose values differ, so approving twice with the
  // same values still gives 1 and succeeds; 0 means the identity has no row.
  if (*changed == 0) return std::unexpected(identity_not_found(channel_type, platform_id));
  return {};
}

std::expected<void, CorvexaError> ChannelIdentityStore::deny(std::string_view channel_type,
                                                             std::string_view platform_id) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto changed = (*c)->execute(
      "UPDATE channel_identities SET status = 'denied' WHERE channel_type = ?1 AND platform_id = ?2",
      std::string(channel_type), std::string(platform_id));
  if (!changed) return std::unexpected(CorvexaError::memory_msg("channel identity deny failed: " + changed.error().display()));
  // As in approve, denying a row that is already denied counts 1 and succeeds.
  if (*changed == 0) return std::unexpected(identity_not_found(channel_type, platform_id));
  return {};
}

// Pending and denied rows stay even when they carry this user_id, so a block outlasts the removal
// of the user's bindings. Zero deleted rows is a success here, unlike in approve and deny.
std::expected<std::int64_t, CorvexaError> ChannelIdentityStore::delete_for_user(std::string_view user_id) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto deleted = (*c)->execute("DELETE FROM channel_identities WHERE status = 'approved' AND user_id = ?1",
                               std::string(user_id));
  if (!deleted) return std::unexpected(memory_error(std::move(deleted.error())));
  return *deleted;
}

}  // namespace corvexa::memory
