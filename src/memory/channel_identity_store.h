#pragma once

// The chat identities the system has met: one row of `channel_identities`
// per (channel type, platform id), "pending" until an operator decides,
// "approved" when bound to a configured user, "denied" when blocked. Rows
// are never created here: senders create pending ones and the boot seeds
// approved ones from the users' channel bindings.
//
// Threading: a value over a shared pool; every call takes one pooled
// connection and blocks on it.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "memory/db/connection_pool.h"
#include "types/error.h"

namespace corvexa::memory {

// One row as stored.
struct ChannelIdentityRow {
  std::string channel_type;
  std::string platform_id;
  std::string status;  // "pending", "approved" or "denied"
  std::optional<std::string> user_id;
  std::string first_seen;
  std::string last_seen;
  std::int64_t attempt_count = 0;
  std::optional<std::string> bound_at;
  std::optional<std::string> bound_by;  // "config" or "admin"
};

class ChannelIdentityStore {
 public:
  explicit ChannelIdentityStore(std::shared_ptr<ConnectionPool> pool) : pool_(std::move(pool)) {}

  // The row of the identity, or none.
  std::expected<std::optional<ChannelIdentityRow>, types::CorvexaError> get(std::string_view channel_type,
                                                                            std::string_view platform_id) const;
  // The rows awaiting or refused a decision ("pending" and "denied"), most
  // recently seen first, at most `limit`.
  std::expected<std::vector<ChannelIdentityRow>, types::CorvexaError> list_undecided(std::int64_t limit) const;
  // Binds the identity to `user_id` (status "approved", bound now by
  // `bound_by`). ResourceNotFound when no row has that identity.
  std::expected<void, types::CorvexaError> approve(std::string_view channel_type, std::string_view platform_id,
                                                   std::string_view user_id, std::string_view bound_by) const;
  // Blocks the identity; its binding fields stay. ResourceNotFound when no
  // row has that identity.
  std::expected<void, types::CorvexaError> deny(std::string_view channel_type, std::string_view platform_id) const;
  // The approved identities bound to `user_id` as (channel type, platform
  // id), ordered by channel type then platform id. A failure is a memory
  // error "channel identity user bindings prepare failed: ...", "... query
  // failed: ..." or "... row failed: ..." with the database's text.
  std::expected<std::vector<std::pair<std::string, std::string>>, types::CorvexaError> approved_bindings_of(
      std::string_view user_id) const;
  // Deletes the approved rows bound to `user_id`; answers how many.
  std::expected<std::int64_t, types::CorvexaError> delete_for_user(std::string_view user_id) const;

 private:
  std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace corvexa::memory
