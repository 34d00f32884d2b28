/*
 * Turns configured users and tool groups into an immutable snapshot and answers from it who a
 * sender is and whether a user may call a tool. build_snapshot fills a user table by id and an
 * index from channel identities to those ids; identify_sender reads both, and
 * resolve_decision_for_snapshot looks up the user by id. These functions take the snapshot as an
 * argument, so a caller that passes one loaded snapshot to both sees a single configuration even
 * if replace swaps in another meanwhile.
 */
#include "kernel/auth/auth_manager.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/log.h"
#include "types/identity/capability.h"

namespace corvexa::kernel {

using core::log::Level;
using runtime::handle::UserToolDecision;

namespace {

// Folds only A to Z and leaves other bytes alone, so the result does not depend on the locale and
// UTF-8 text stays intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c); });
  return out;
}

// Whether a pattern matches the already lower-cased tool name.
bool any_matches(const std::vector<std::string>& patterns, std::string_view lowered_tool) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
    return types::glob_matches(ascii_lower(pattern), lowered_tool);
  });
}

// Group names are compared exactly, unlike tool names, and the first of several equal names wins.
// The pointer leads into `groups`, so it must not outlive that vector.
const types::ToolGroup* find_group(const std::vector<types::ToolGroup>& groups, std::string_view name) {
  const auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& group) { return group.name == name; });
  return it == groups.end() ? nullptr : &*it;
}

UserToolDecision deny(const UserIdentity& user, std::string_view tool) {
  return {UserToolDecision::Kind::Deny, fmt::format("user '{}' (role: {}) is not permitted to invoke '{}'", user.name,
                                                    types::role_name(user.role), tool)};
}

UserToolDecision allow() { return {}; }

}  // namespace

AuthSnapshot build_snapshot(const std::vector<types::UserConfig>& users, const std::vector<types::ToolGroup>& groups) {
  AuthSnapshot snapshot;
  snapshot.users.reserve(users.size());
  for (const auto& row : users) {
    UserIdentity identity;
    identity.id = types::UserId::from_name(row.name);
    identity.name = row.name;
    identity.role = types::try_from_str_role(row.role).value_or(types::UserRole::User);
    // An absent section becomes an empty one, which matches no tool.
    identity.tool_policy = row.tool_policy.value_or(types::UserToolPolicy{});
    identity.tool_categories = row.tool_categories.value_or(types::UserToolCategories{});
    identity.channel_tool_rules = row.channel_tool_rules;
    std::size_t bindings = 0;
    for (const auto& [channel, platform] : row.channel_bindings) {
      // binding_user must build the same key: channel "telegram" with platform id "42" gives
      // "telegram:42". Bindings from an earlier row of the same name stay and lead to the later
      // row, since the id derives from the name.
      snapshot.channel_index.insert_or_assign(channel + ":" + platform, identity.id);
      ++bindings;
    }
    core::log::event(Level::Info, "Registered user",
                     {{"user", identity.name}, {"role", types::role_name(identity.role)}, {"bindings", bindings}});
    // Must follow the log call, which still reads the name that this move takes away.
    snapshot.users.insert_or_assign(identity.id, std::move(identity));
  }
  snapshot.tool_groups = groups;
  return snapshot;
}

std::optional<types::UserId> resolve_webui_sender(const AuthSnapshot& snapshot, std::string_view sender_id) {
  const auto parsed = types::UserId::parse(sender_id);
  if (!parsed || !snapshot.users.contains(*parsed)) return std::nullopt;
  return *parsed;
}

std::optional<types::UserId> binding_user(const AuthSnapshot& snapshot, std::string_view channel,
                                          std::string_view platform_id) {
  const auto it = snapshot.channel_index.find(std::string(channel) + ":" + std::string(platform_id));
  if (it == snapshot.channel_index.end()) return std::nullopt;
  return it->second;
}

std::optional<types::UserId> identify_sender(const AuthSnapshot& snapshot, std::string_view channel,
                                             std::string_view platform_id) {
  if (auto bound = binding_user(snapshot, channel, platform_id)) return bound;
  if (channel == kWebUiChannel) return resolve_webui_sender(snapshot, platform_id);
  return std::nullopt;
}

UserToolDecision resolve_decision_for_snapshot(const AuthSnapshot& snapshot, const types::UserId& user_id,
                                               std::string_view tool, const std::optional<std::string>& channel) {
  if (snapshot.users.empty()) return allow();
  const auto found = snapshot.users.find(user_id);
  if (found == snapshot.users.end()) return allow();
  const UserIdentity& user = found->second;
  const std::string lowered = ascii_lower(tool);
  if (any_matches(user.tool_policy.denied_tools, lowered)) return deny(user, tool);
  // A match here ends the decision, so no channel rule or group can take the tool away again.
  // Without a match the checks go on: this list only grants, unlike the channel's allow list
  // below.
  if (any_matches(user.tool_policy.allowed_tools, lowered)) return allow();
  if (channel && !user.channel_tool_rules.empty()) {
    if (const auto rule = user.channel_tool_rules.find(*channel); rule != user.channel_tool_rules.end()) {
      if (any_matches(rule->second.denied_tools, lowered)) return deny(user, tool);
      // A channel allow list that is not empty is exhaustive: it settles the call either way, and
      // groups and role are not consulted.
      if (!rule->second.allowed_tools.empty()) {
        return any_matches(rule->second.allowed_tools, lowered) ? allow() : deny(user, tool);
      }
    }
  }
  for (const auto& name : user.tool_categories.denied_groups) {
    const auto* group = find_group(snapshot.tool_groups, name);
    if (group != nullptr && any_matches(group->tools, lowered)) return deny(user, tool);
  }
  // Any allowed group makes the list exhaustive as well. A name that finds no group is skipped, so
  // a list of only such names denies every tool that gets this far.
  if (!user.tool_categories.allowed_groups.empty()) {
    for (const auto& name : user.tool_categories.allowed_groups) {
      const auto* group = find_group(snapshot.tool_groups, name);
      if (group != nullptr && any_matches(group->tools, lowered)) return allow();
    }
    return deny(user, tool);
  }
  // Relies on the order of the enum's values: roles that may skip approval must compare greater
  // than User.
  if (user.role > types::UserRole::User) return allow();
  core::log::event(Level::Debug, "User policy escalating to approval (admin would have permitted)",
                   {{"user", user.name}, {"tool", tool}});
  return {UserToolDecision::Kind::NeedsApproval,
          fmt::format("tool '{}' requires admin approval for user '{}' (role: {})", tool, user.name,
                      types::role_name(user.role))};
}

AuthManager::AuthManager(const std::vector<types::UserConfig>& users, const std::vector<types::ToolGroup>& groups)
    : snapshot_(std::make_shared<const AuthSnapshot>(build_snapshot(users, groups))) {}

void AuthManager::replace(const std::vector<types::UserConfig>& users, const std::vector<types::ToolGroup>& groups) {
  // The new snapshot is complete before the store, so if building it throws, the old one stays in
  // place. Readers holding the old one keep it alive until they let go.
  snapshot_.store(std::make_shared<const AuthSnapshot>(build_snapshot(users, groups)));
}

}  // namespace corvexa::kernel
