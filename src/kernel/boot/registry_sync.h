#pragma once

// The boot's pass over the content registry checkout (`<home>/registry`):
// what the checkout holds is fanned out into the home directory (agent types
// and aliases only where missing, workflow templates on every pass), so the
// rest of the system reads its own copies. This daemon has no fetch of
// upstream content: the pass works on the checkout as it lies on disk, and
// with none there it does nothing.
//
// Blocking (file copies); boot's thread. One process-wide lock serialises
// passes over the same home.

#include <filesystem>
#include <optional>
#include <string>

#include "types/config/kernel_config.h"

namespace corvexa::kernel {

// The `[registry]` settings the boot reads.
struct RegistrySyncSettings {
  bool auto_sync = true;
};

// `[registry]`'s `auto_sync` (true unless written false).
RegistrySyncSettings registry_sync_settings(const types::KernelConfig& config);

// Whether CORVEXA_REGISTRY_OFFLINE (its value, none when unset) asks for
// no network: anything but empty, "0" or "false" (any ASCII case) after
// trimming white space.
bool registry_offline(const std::optional<std::string>& value);

// The pass itself: with a checkout under `home`, copies its agent types
// (`radur-types/<name>/radur.toml`, or the legacy `agents/` folder, to
// `<home>/radur-types/<name>.toml` unless present), its workflow templates
// (`workflows/*.toml` to `<home>/workflows/templates/`, replaced) and its
// `aliases.toml` (unless present). Copy errors are skipped silently. Never
// fails.
void sync_registry(const std::filesystem::path& home);

}  // namespace corvexa::kernel
