#pragma once

// What one configured user may do, as the admin view shows it
// (GET "/authz/effective/{user_id}"): the user's role and name from the
// auth snapshot, the user's own policy sections and budget as configured,
// the channel tool rules, and the chat identities bound to the user.
//
// Threading: the functions keep no state; any thread. effective_permissions
// blocks for one database read when an identity database is given.

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "kernel/auth/auth_manager.h"
#include "types/config/users/users.h"
#include "types/identity/ids.h"
#include "types/identity/user_role.h"
#include "types/policy/user_policy.h"

namespace corvexa::memory {
class ConnectionPool;
}

namespace corvexa::kernel {

// Every value is a copy; nothing is shared with the snapshot.
struct EffectivePermissions {
  types::UserId user_id;
  std::string name;
  types::UserRole role = types::UserRole::User;
  // The user's own sections, absent when the user has none configured.
  std::optional<types::UserToolPolicy> tool_policy;
  std::optional<types::UserToolCategories> tool_categories;
  std::optional<types::UserMemoryAccess> memory_access;
  std::optional<types::UserBudgetConfig> budget;
  std::map<std::string, types::ChannelToolPolicy> channel_tool_rules;
  // Channel type to platform id.
  std::map<std::string, std::string> channel_bindings;
};

// The view of `user`, or none when `snapshot` has no such user. `users` are
// the configured rows the snapshot was built from (a later row of a name
// replaces an earlier one, as in the snapshot); they give the sections the
// snapshot keeps only as decisions. The bindings are the approved
// identities `identities` binds to the user, ordered by channel type then
// platform id so that of several of one channel type the last stays; an
// empty answer stands. Without `identities` (null), or when the read fails
// (logged as a warning), they come from the snapshot's binding index.
std::optional<EffectivePermissions> effective_permissions(const AuthSnapshot& snapshot,
                                                          std::span<const types::UserConfig> users,
                                                          const std::shared_ptr<memory::ConnectionPool>& identities,
                                                          const types::UserId& user);

// Adds to `bindings` the user's entries of a binding index, each key split
// at its first ":" into channel type and platform id (a key without one is
// skipped). Which platform id a channel type keeps, when the index binds
// several to the user, is not defined.
void channel_bindings_from_index(const std::unordered_map<std::string, types::UserId>& index,
                                 const types::UserId& user, std::map<std::string, std::string>& bindings);

}  // namespace corvexa::kernel
