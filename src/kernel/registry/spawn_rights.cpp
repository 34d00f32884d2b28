#include "kernel/registry/spawn_rights.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string_view>

#include "kernel/registry/capabilities.h"
#include "types/identity/capability.h"

namespace corvexa::kernel {

using types::Capability;

namespace {

// The tools that run outside commands on the daemon's host.
constexpr std::array<std::string_view, 6> kOwnerOnlyTools = {
    "shell_exec", "process_start", "process_write", "process_kill", "process_poll", "process_list",
};

bool covers_owner_only_tool(std::string_view pattern) {
  if (pattern == "*") return true;
  for (const std::string_view tool : kOwnerOnlyTools) {
    if (types::glob_matches(pattern, tool)) return true;
  }
  return false;
}

// A host pattern reaches the whole network when, its port aside, fewer than
// two of its dotted labels are free of wildcards and it has one at all.
bool is_network_wide(std::string_view pattern) {
  std::string_view host = pattern.substr(0, pattern.rfind(':') == std::string_view::npos ? pattern.size()
                                                                                        : pattern.rfind(':'));
  if (host.find('*') == std::string_view::npos) return false;
  std::size_t literal = 0;
  while (!host.empty()) {
    const std::size_t dot = host.find('.');
    const std::string_view label = host.substr(0, dot);
    if (!label.empty() && label.find('*') == std::string_view::npos) ++literal;
    host = dot == std::string_view::npos ? std::string_view() : host.substr(dot + 1);
  }
  return literal < 2;
}

// The text form of the first grant only the owner may give, or nothing.
std::optional<std::string> first_owner_only_grant(const types::RadurManifest& manifest) {
  if (manifest.exec_policy && manifest.exec_policy->mode == types::ExecSecurityMode::Full) {
    return std::string("exec_policy.mode = \"full\"");
  }
  for (const Capability& grant : manifest_to_capabilities(manifest)) {
    const bool owner_only = (grant.kind() == Capability::Kind::ToolInvoke && covers_owner_only_tool(grant.text())) ||
                            grant.kind() == Capability::Kind::ToolAll ||
                            grant.kind() == Capability::Kind::ShellExec ||
                            (grant.kind() == Capability::Kind::NetConnect && is_network_wide(grant.text()));
    if (owner_only) return grant.to_string();
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, KernelError> check_spawn_rights(const SpawnCaller& caller, const types::RadurManifest& manifest) {
  if (caller.role == types::UserRole::Owner) return {};
  const auto grant = first_owner_only_grant(manifest);
  if (!grant) return {};
  return std::unexpected(KernelError(types::CorvexaError::capability_denied(
      fmt::format("role '{}' may not grant {}: only the owner gives an agent the shell, process or `*` tools, "
                  "exec_policy.mode = \"full\" or network-wide access",
                  types::role_name(caller.role), *grant))));
}

}  // namespace corvexa::kernel
