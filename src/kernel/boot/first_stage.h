#pragma once

// The steps of boot before the kernel is assembled: each reads and fills the
// kernel's parts (see boot/boot_stages.h for the order).

#include <expected>
#include <optional>
#include <string>

#include "kernel/boot/boot_stages.h"

namespace corvexa::kernel {

// The listen address and API key of the environment laid over `config`,
// then its bounds clamped: what boot and every reload make of a file.
void apply_environment_to(types::KernelConfig& config);
// Listen address and API key from the environment, clamping, the banner and
// the configuration's warnings.
std::expected<void, KernelError> apply_environment_overrides(KernelPartsBuilder& ctx);
// Opens "vault.enc" when it exists and checks its sentinel (backfilling
// one that predates it); a vault that cannot be opened with the key found
// refuses the boot, a missing key only warns.
std::expected<void, KernelError> check_vault_sentinel(KernelPartsBuilder& ctx);
// Warns for the role strings and group targets of the authentication
// sections that name nothing; then, with `[external_auth]` enabled,
// CORVEXA_STATE_SECRET must hold 32 bytes of base64; anything else refuses
// the boot.
std::expected<void, KernelError> check_external_auth_secret(KernelPartsBuilder& ctx);
// Why a state secret is unusable ("unset", "not base64: ...", "the wrong
// length ..."), or nothing when it serves.
std::optional<std::string> judge_state_secret(std::optional<std::string> value);
// Warns about configured key variables that hold nothing.
std::expected<void, KernelError> check_provider_key_variables(KernelPartsBuilder& ctx);
// Warns about execution settings that change nothing yet (a container mode
// that no dispatch routes by). Never fails.
std::expected<void, KernelError> check_execution_settings(KernelPartsBuilder& ctx);
// Warns when a second factor is configured but TOTP is not confirmed in the
// vault. Never fails.
std::expected<void, KernelError> check_second_factor(KernelPartsBuilder& ctx);
// The process-wide proxy of outbound clients, from `[proxy]`.
std::expected<void, KernelError> configure_outbound_proxy(KernelPartsBuilder& ctx);
// Makes `proxy` the process-wide proxy of outbound clients (an empty or
// unset scheme falls back to the environment's variables).
void apply_outbound_proxy(const types::ProxyConfig& proxy);
// A config.toml that holds a secret (see holds_secret) and that group or
// other users may read is narrowed to 0600 with a warning. Never fails.
std::expected<void, KernelError> narrow_secret_config_file(KernelPartsBuilder& ctx);
// The data directory (mode 0700).
std::expected<void, KernelError> prepare_data_dir(KernelPartsBuilder& ctx);
// workspaces, workspaces/agents and workspaces/hands under the home.
std::expected<void, KernelError> prepare_workspace_dirs(KernelPartsBuilder& ctx);
// Agent folders, configuration backups and state files of earlier layouts
// moved where the current layout reads them.
std::expected<void, KernelError> relocate_legacy_files(KernelPartsBuilder& ctx);
// Stale log files and left-over mission workspaces.
std::expected<void, KernelError> remove_stale_files(KernelPartsBuilder& ctx);
// The database with its schema, the session index reconcile, the vector
// backend check and the provider-detection switch.
std::expected<void, KernelError> open_memory(KernelPartsBuilder& ctx);
// Channel instance defaults from the `[[sidecar_channels]]` that name an agent.
std::expected<void, KernelError> seed_channel_instance_defaults(KernelPartsBuilder& ctx);

}  // namespace corvexa::kernel
