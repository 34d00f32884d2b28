#pragma once

// The steps of the first boot stage (see boot/boot_stages.h for the order).

#include <expected>

#include "kernel/boot/boot_stages.h"

namespace corvexa::kernel {

// Listen address and API key from the environment, clamping, the banner and
// the configuration's warnings.
std::expected<void, KernelError> apply_environment_overrides(BootContext& ctx);
// Warns about configured key variables that hold nothing.
// Opens "vault.enc" when it exists and checks its sentinel (backfilling
// one that predates it); a vault that cannot be opened with the key found
// refuses the boot, a missing key only warns.
std::expected<void, KernelError> check_vault_sentinel(BootContext& ctx);
std::expected<void, KernelError> check_provider_key_variables(BootContext& ctx);
// The data directory (mode 0700).
// Warns about execution settings that change nothing yet (a container mode
// that no dispatch routes by). Never fails.
std::expected<void, KernelError> check_execution_settings(BootContext& ctx);

std::expected<void, KernelError> prepare_data_dir(BootContext& ctx);
// workspaces, workspaces/agents and workspaces/hands under the home.
std::expected<void, KernelError> prepare_workspace_dirs(BootContext& ctx);
// Stale log files and left-over mission workspaces.
std::expected<void, KernelError> remove_stale_files(BootContext& ctx);
// The database with its schema, the session index reconcile, the vector
// backend check and the provider-detection switch.
std::expected<void, KernelError> open_memory(BootContext& ctx);

}  // namespace corvexa::kernel
