#include "types/manifest/radur_manifest.h"

#include <algorithm>
#include <string_view>

#include "core/text.h"

namespace corvexa::types {
namespace {

// Capability grants that ask for unrestricted command execution. Only these
// exact texts count: a pattern such as "shell_*" does not.
constexpr std::string_view kFullExecGrants[] = {"*", "shell_exec"};

// 0 is the strictest.
int permissiveness(ExecSecurityMode mode) {
  switch (mode) {
    case ExecSecurityMode::Deny: return 0;
    case ExecSecurityMode::Allowlist: return 1;
    case ExecSecurityMode::Full: return 2;
  }
  return 0;
}

bool is_utf8_path(const std::optional<std::string>& path) { return !path.has_value() || core::is_valid_utf8(*path); }

bool grants_full_exec(const ManifestCapabilities& capabilities) {
  return std::any_of(capabilities.tools.begin(), capabilities.tools.end(), [](const std::string& tool) {
    return std::find(std::begin(kFullExecGrants), std::end(kFullExecGrants), tool) != std::end(kFullExecGrants);
  });
}

}  // namespace

ExecSecurityMode stricter_exec_mode(ExecSecurityMode a, ExecSecurityMode b) {
  return permissiveness(a) <= permissiveness(b) ? a : b;
}

void resolve_exec_policy(RadurManifest& manifest, const ExecPolicy& global) {
  if (manifest.exec_policy.has_value() && !manifest.exec_policy_inherited) {
    // The author's declaration stands, except that it cannot open more than
    // the operator allows.
    manifest.exec_policy->mode = stricter_exec_mode(manifest.exec_policy->mode, global.mode);
    return;
  }
  ExecPolicy policy = global;
  if (grants_full_exec(manifest.capabilities) && global.mode != ExecSecurityMode::Deny) {
    // An agent granted the shell runs in full mode: that is what the default
    // install offers (and full mode skips approval by default). An operator
    // who denies execution outright is never overridden.
    policy.mode = ExecSecurityMode::Full;
  }
  manifest.exec_policy = std::move(policy);
  manifest.exec_policy_inherited = true;
}

std::expected<void, ManifestWriteError> check_manifest_writable(const RadurManifest& manifest) {
  const bool paths_ok = is_utf8_path(manifest.workspace) &&
                        std::all_of(manifest.workspaces.begin(), manifest.workspaces.end(), [](const auto& entry) {
                          return workspace_paths_are_utf8(entry.second);
                        });
  if (!paths_ok) return std::unexpected(ManifestWriteError{std::string(kWorkspacePathNotUtf8)});
  return {};
}

}  // namespace corvexa::types
