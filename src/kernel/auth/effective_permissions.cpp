/*
 * Gathers a user's effective permissions from three sources: the auth snapshot for identity and
 * channel rules, the configured rows for the optional sections, and the identity database for chat
 * bindings. The snapshot decides whether the user exists at all; the database only supplies
 * bindings, and channel_bindings_from_index takes its place when it is absent or fails.
 */
#include "kernel/auth/effective_permissions.h"

#include <memory>

#include "core/log.h"
#include "memory/channel_identity_store.h"

namespace corvexa::kernel {

namespace {

// The configured row the snapshot took `user` from: the last of its name.
const types::UserConfig* configured_row(std::span<const types::UserConfig> users, const types::UserId& user) {
  const types::UserConfig* found = nullptr;
  for (const auto& row : users) {
    if (types::UserId::from_name(row.name) == user) found = &row;
  }
  return found;
}

}  // namespace

std::optional<EffectivePermissions> effective_permissions(const AuthSnapshot& snapshot,
                                                          std::span<const types::UserConfig> users,
                                                          const std::shared_ptr<memory::ConnectionPool>& identities,
                                                          const types::UserId& user) {
  const auto found = snapshot.users.find(user);
  if (found == snapshot.users.end()) return std::nullopt;
  const UserIdentity& identity = found->second;
  EffectivePermissions out;
  out.user_id = identity.id;
  out.name = identity.name;
  out.role = identity.role;
  out.channel_tool_rules = identity.channel_tool_rules;
  // The snapshot has already turned absent tool sections into empty ones, so the rows are read to
  // keep that difference. If no row matches, these sections stay absent and the rest of the view
  // is still returned.
  if (const types::UserConfig* row = configured_row(users, user)) {
    out.tool_policy = row->tool_policy;
    out.tool_categories = row->tool_categories;
    out.memory_access = row->memory_access;
    out.budget = row->budget;
  }
  if (identities == nullptr) {
    channel_bindings_from_index(snapshot.channel_index, user, out.channel_bindings);
    return out;
  }
  auto rows = memory::ChannelIdentityStore(identities).approved_bindings_of(user.to_string());
  if (!rows) {
    core::log::event(core::log::Level::Warn,
                     "channel identity user bindings lookup failed; falling back to the config index",
                     {{"user", user.to_string()}, {"error", rows.error().display()}});
    // Only a failed read comes here; a successful read without rows leaves the bindings empty.
    channel_bindings_from_index(snapshot.channel_index, user, out.channel_bindings);
    return out;
  }
  for (auto& [channel, platform] : *rows) out.channel_bindings.insert_or_assign(std::move(channel), std::move(platform));
  return out;
}

void channel_bindings_from_index(const std::unordered_map<std::string, types::UserId>& index,
                                 const types::UserId& user, std::map<std::string, std::string>& bindings) {
  for (const auto& [key, bound] : index) {
    if (bound != user) continue;
    // Splits at the first colon because a platform id may hold more of them: "matrix:@ann:home"
    // gives "matrix" and "@ann:home".
    const auto colon = key.find(':');
    if (colon == std::string::npos) continue;
    bindings.insert_or_assign(key.substr(0, colon), key.substr(colon + 1));
  }
}

}  // namespace corvexa::kernel
