#pragma once

// The steps of the first boot stage (see boot/boot_stages.h for the order).

#include <expected>

#include "kernel/boot/boot_stages.h"

namespace corvexa::kernel {

// Listen address and API key from the environment, clamping, the banner and
// the configuration's warnings.
std::expected<void, KernelError> apply_environment_overrides(BootContext& ctx);
// Warns about configured key variables that hold nothing.
std::expected<void, KernelError> check_provider_key_variables(BootContext& ctx);
// The data directory (mode 0700).
std::expected<void, KernelError> prepare_data_dir(BootContext& ctx);
// workspaces, workspaces/agents and workspaces/hands under the home.
std::expected<void, KernelError> prepare_workspace_dirs(BootContext& ctx);
// Stale log files and left-over mission workspaces.
std::expected<void, KernelError> remove_stale_files(BootContext& ctx);
// The database with its schema, the session index reconcile, the vector
// backend check and the provider-detection switch.
std::expected<void, KernelError> open_memory(BootContext& ctx);

}  // namespace corvexa::kernel
