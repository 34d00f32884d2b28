#pragma once

// What a caller of the API may give an agent it spawns or re-defines. The
// shell, the background-process tools, every tool at once ("*"), the full
// execution mode and access to the whole network each hand the agent the
// daemon's own reach, so only the owner may grant them; an admin or a user
// may spawn agents without them. Pure; any thread may call it.

#include <expected>
#include <string>

#include "kernel/kernel_error.h"
#include "types/identity/user_role.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::kernel {

// Who asks, as the API authenticated them.
struct SpawnCaller {
  std::string name;
  types::UserRole role = types::UserRole::Viewer;
};

// Succeeds for the owner, and for any other caller whose manifest grants
// none of the owner's capabilities: a tool grant that covers `shell_exec`,
// a `process_*` tool or is "*" (profiles included), a shell command grant,
// `exec_policy.mode = "full"`, or a network grant whose host pattern has
// fewer than two labels free of wildcards ("*", "*:443", "*.com").
// Otherwise CapabilityDenied naming the caller's role and the first such
// grant in its text form, such as ToolInvoke("shell_exec").
std::expected<void, KernelError> check_spawn_rights(const SpawnCaller& caller, const types::RadurManifest& manifest);

}  // namespace corvexa::kernel
