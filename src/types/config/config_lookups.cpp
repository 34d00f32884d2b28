// Derived directories and lookups on a loaded configuration.
#include <algorithm>

#include "core/log.h"
#include "core/text.h"
#include "types/config/kernel_config.h"

namespace corvexa::types {

namespace {

// The `api_key_env` and `priority` of a key-rotation profile, whether the
// profile is its own record or still kept as read (a missing or ill-typed
// value counts as empty text and priority 0).
template <class P>
std::string_view profile_key_env(const P& p) {
  if constexpr (requires { p.api_key_env; }) {
    return p.api_key_env;
  } else {
    const serde::Value* v = p.find("api_key_env");
    return v && v->is_string() ? std::string_view(v->as_string()) : std::string_view();
  }
}
template <class P>
std::uint64_t profile_priority(const P& p) {
  if constexpr (requires { p.priority; }) {
    return p.priority;
  } else {
    const serde::Value* v = p.find("priority");
    return v && v->kind() == serde::Kind::UInt ? v->as_uint() : 0;
  }
}

}  // namespace

std::filesystem::path KernelConfig::effective_workspaces_dir() const {
  return workspaces_dir ? *workspaces_dir : home_dir / "workspaces";
}
std::filesystem::path KernelConfig::effective_radur_workspaces_dir() const {
  return effective_workspaces_dir() / kAgentWorkspacesDir;
}
std::filesystem::path KernelConfig::effective_hands_workspaces_dir() const {
  return effective_workspaces_dir() / kHandWorkspacesDir;
}
std::filesystem::path KernelConfig::effective_user_avatars_dir() const { return home_dir / "avatars" / "users"; }

std::string KernelConfig::resolve_api_key_env(std::string_view provider) const {
  const std::string key(provider);
  if (auto found = provider_api_keys.find(key); found != provider_api_keys.end()) return found->second;
  if (auto found = auth_profiles.find(key); found != auth_profiles.end() && !found->second.empty()) {
    const auto best = std::min_element(found->second.begin(), found->second.end(), [](const auto& a, const auto& b) {
      return profile_priority(a) < profile_priority(b);  // the first of equal priorities wins
    });
    return std::string(profile_key_env(*best));
  }
  std::string name = core::to_upper(provider);
  std::replace(name.begin(), name.end(), '-', '_');
  return name + "_API_KEY";
}

std::optional<Principal> KernelConfig::default_owner_principal() const {
  if (!default_owner) return std::nullopt;
  auto principal = Principal::from_spec(*default_owner);
  if (principal) return *principal;
  core::log::event(core::log::Level::Warn,
                   "`default_owner` in config.toml is not a valid principal spec (expected `user:<name>` or "
                   "`group:<name>`); artifacts created without an authenticated caller will stay unowned",
                   {{"default_owner", *default_owner}, {"error", principal.error()}});
  return std::nullopt;
}

const GroupConfig* KernelConfig::group(std::string_view name) const {
  const auto found = std::find_if(groups.begin(), groups.end(), [&](const GroupConfig& g) { return g.name == name; });
  return found == groups.end() ? nullptr : &*found;
}

std::set<std::string> KernelConfig::effective_groups_for(std::string_view user,
                                                         const std::set<std::string>& idp_groups) const {
  std::set<std::string> out;
  for (const auto& g : groups) {
    if (g.has_member(user)) out.insert(g.name);
  }
  for (const auto& name : idp_groups) {
    if (group(name)) out.insert(name);
  }
  return out;
}

bool GroupConfig::has_member(std::string_view user) const {
  return std::find(members.begin(), members.end(), user) != members.end();
}

}  // namespace corvexa::types
