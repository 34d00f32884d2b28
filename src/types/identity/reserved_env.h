#pragma once

// Environment variables that settings written by others (an agent manifest,
// a fallback model) may not name as the source of a provider key.
//
// A manifest names the variable that holds its provider's key (`api_key_env`)
// and may also name the endpoint (`base_url`) the key is sent to. Whoever
// writes a manifest could otherwise name any variable of this process, its
// own secrets included (the vault master key, the API key of the daemon), and
// have it sent to a host of their choosing. The program's own variables all
// carry one of its two prefixes, so those are refused as a whole.

#include <string_view>

namespace corvexa::types {

// The prefixes of the program's own variables.
inline constexpr std::string_view kReservedEnvPrefixes[] = {"RADUR_OSTREL_", "CORVEXA_"};

// The variables that hold the credential vault's master key. Named here as
// well so that they stay refused whatever becomes of the prefixes.
inline constexpr std::string_view kVaultKeyEnvNames[] = {"RADUR_OSTREL_VAULT_KEY", "CORVEXA_VAULT_KEY"};

// True when `name` is one of the program's own variables: it begins with one
// of kReservedEnvPrefixes or is one of kVaultKeyEnvNames. Letters are compared
// without regard to ASCII case, so a near spelling is refused too. Callers
// that resolve a permitted name must read exactly that variable (core::env_get),
// never through the two-prefix lookup (env_var_named), which would turn any
// name X into RADUR_OSTREL_X.
bool is_reserved_env_name(std::string_view name);

}  // namespace corvexa::types
