/*
 * Checks configured role names and group targets and reports those that cannot be resolved. Each
 * validator logs one warning per bad entry and returns how many it found;
 * warn_unusable_auth_entries runs them in turn and adds a summary for every count above zero.
 * Nothing is changed or rejected, so the configuration goes on as it was written.
 */
#include "kernel/auth/role_string_checks.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "core/log.h"
#include "types/identity/user_role.h"

namespace corvexa::kernel {
namespace {

using core::log::Level;

constexpr std::string_view kChannelRoleWarning =
    "channel_role_mapping has an unrecognized Corvexa role string — users matched by this entry will fall back to "
    "default-deny Viewer. Valid values: owner, admin, user, viewer, guest";

// Uses the same parser as build_snapshot, so a role string accepted here is one that reads there
// too.
bool is_role(std::string_view text) { return types::try_from_str_role(text).has_value(); }

// Counts and warns for one optional role field of a platform table.
std::size_t check_field(std::string_view channel, std::string_view field, const std::optional<std::string>& value) {
  // An unset field is not an error. The result is 0 or 1, so that callers can add up the fields of
  // a table.
  if (!value || is_role(*value)) return 0;
  core::log::event(Level::Warn, kChannelRoleWarning, {{"channel", channel}, {"field", field}, {"value", *value}});
  return 1;
}

}  // namespace

std::size_t validate_channel_role_mapping(const types::ChannelRoleMapping& mapping) {
  std::size_t bad = 0;
  if (const auto& t = mapping.telegram) {
    // C++ does not fix the order in which the operands of + are evaluated, so the warnings of one
    // table may come in any order; the sum is the same.
    bad += check_field("telegram", "admin_role", t->admin_role) + check_field("telegram", "creator_role", t->creator_role) +
           check_field("telegram", "member_role", t->member_role);
  }
  if (const auto& d = mapping.discord) {
    // The guild role becomes part of the field name, so that the warning points at one entry: a
    // bad value under "Mods" is reported as "role_map.Mods".
    for (const auto& [guild_role, value] : d->role_map) bad += check_field("discord", "role_map." + guild_role, value);
  }
  if (const auto& s = mapping.slack) {
    bad += check_field("slack", "owner_role", s->owner_role) + check_field("slack", "admin_role", s->admin_role) +
           check_field("slack", "member_role", s->member_role) + check_field("slack", "guest_role", s->guest_role);
  }
  return bad;
}

std::size_t validate_oidc_role_map(const types::ExternalAuthConfig& section) {
  std::size_t bad = 0;
  for (const auto& [claim, value] : section.role_map) {
    if (is_role(value)) continue;
    core::log::event(Level::Warn,
                     "external_auth.role_map has an unrecognized Corvexa role string — callers holding this claim will "
                     "be granted nothing by this entry. Valid values: owner, admin, user, viewer, guest",
                     {{"claim", claim}, {"value", value}});
    ++bad;
  }
  return bad;
}

std::size_t validate_oidc_group_map(const types::ExternalAuthConfig& section,
                                    const std::vector<types::GroupConfig>& groups) {
  std::size_t bad = 0;
  for (const auto& [claim, target] : section.group_map) {
    // Names must match exactly, including case. With no groups configured, every entry of the map
    // is counted as bad.
    if (std::any_of(groups.begin(), groups.end(), [&](const types::GroupConfig& g) { return g.name == target; })) {
      continue;
    }
    core::log::event(Level::Warn,
                     "external_auth.group_map points at a group that does not exist in [[groups]] — callers holding "
                     "this claim will be granted no membership by this entry",
                     {{"claim", claim}, {"target", target}});
    ++bad;
  }
  return bad;
}

void warn_unusable_auth_entries(const types::KernelConfig& config) {
  // The validator runs inside the condition, so its detailed warnings come before the summary that
  // refers to them. Two bad entries give two warnings and then one summary with the count 2; a
  // count of 0 logs nothing.
  if (const auto n = validate_channel_role_mapping(config.channel_role_mapping)) {
    core::log::event(Level::Warn, fmt::format("channel_role_mapping: {} entr(ies) reference an unrecognized Corvexa "
                                              "role and will default-deny — see WARN lines above",
                                              n));
  }
  if (const auto n = validate_oidc_role_map(config.external_auth)) {
    core::log::event(Level::Warn, fmt::format("external_auth.role_map: {} entr(ies) reference an unrecognized "
                                              "Corvexa role and grant nothing — see WARN lines above",
                                              n));
  }
  // Runs whatever the earlier checks found, so one start reports the problems of all three
  // sections.
  if (const auto n = validate_oidc_group_map(config.external_auth, config.groups)) {
    core::log::event(Level::Warn, fmt::format("external_auth.group_map: {} entr(ies) point at a group that does not "
                                              "exist in [[groups]] and confer no membership — see WARN lines above",
                                              n));
  }
}

}  // namespace corvexa::kernel
