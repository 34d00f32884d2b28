#pragma once

#include <filesystem>
#include <optional>

#include "core/serde/describe.h"

namespace corvexa::types {

// The `[vault]` section: the credential vault's switches. The vault itself
// opens `vault.enc` in the home and reads only `use_os_keyring` (at boot,
// once per process); `enabled` and `path` are shown and compared by the
// configuration routes and the reload planner. A plain value; absent keys
// null in JSON and left out of TOML.
struct VaultConfig {
  bool enabled = true;
  std::optional<std::filesystem::path> path;
  std::optional<bool> use_os_keyring;  // none: the platform's default (true here)

  friend bool operator==(const VaultConfig&, const VaultConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<VaultConfig>) {
  using serde::field;
  using R = VaultConfig;
  return serde::record<R>(
             "VaultConfig",
             field("enabled", &R::enabled).describe("Whether the vault is enabled (auto-detected if vault.enc exists)."),
             field("path", &R::path).describe("Custom vault file path (default: ~/.corvexa/vault.enc)."),
             field("use_os_keyring", &R::use_os_keyring)
                 .describe("Whether to store the vault master key in the OS keyring (Linux Secret Service / macOS "
                           "Keychain / Windows Credential Manager).\n\n"
                           "Left unset, the platform default applies: false on macOS, where the Keychain binds its "
                           "access list to the signature of the program file, which changes with every build, so "
                           "every restart of the daemon would ask for access again; true on Linux and Windows.\n\n"
                           "The env var `CORVEXA_VAULT_NO_KEYRING=1` overrides this setting and forces the "
                           "file-based fallback regardless of the config or platform default. The fallback file is "
                           "~/Library/Application Support/corvexa/.keyring on macOS, ~/.local/share/corvexa/.keyring "
                           "on Linux and %LOCALAPPDATA%\\corvexa\\.keyring on Windows.\n\n"
                           "The file is AES-256-GCM-wrapped with an Argon2id-derived machine-fingerprint key and "
                           "stored mode 0600."))
      .defaults_from_record()
      .describe("Credential vault configuration.");
}

}  // namespace corvexa::types
