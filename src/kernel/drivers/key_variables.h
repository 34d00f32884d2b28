#pragma once

// Which environment variables an agent manifest may name as the source of its
// provider key, and which endpoints may receive a key the server holds.
//
// A manifest is written by whoever may spawn or edit an agent, and it names
// both a variable (`api_key_env`) and an endpoint (`base_url`). Left open,
// that pair reads any secret of the daemon's environment and sends it to a
// host of the writer's choosing. So a manifest may name only a variable the
// configuration itself declares for a provider, or a `vault:` reference, and
// an endpoint the configuration does not know receives no key at all.
//
// Pure functions of the configuration; any thread may call them.

#include <expected>
#include <string_view>

#include "kernel/kernel_error.h"
#include "types/config/kernel_config.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::kernel {

// The prefix of a key held in the credential vault ("vault:NAME").
inline constexpr std::string_view kVaultKeyPrefix = "vault:";

// True when `name` is a variable the configuration declares as a provider's
// key: a variable of the built-in provider table, `[default_model]`'s,
// a `[[fallback_providers]]` entry's, a credential pool key's, a
// `provider_api_keys` or `auth_profiles` entry's, or the derived
// "{PROVIDER}_API_KEY" of a provider the configuration names. The program's
// own variables (is_reserved_env_name) never are.
bool is_declared_key_variable(const types::KernelConfig& config, std::string_view name);

// True when `name` is a non-empty "vault:NAME" reference.
bool is_vault_key_reference(std::string_view name);

// Refuses (InvalidInput) a manifest whose `model.api_key_env`, or the
// `api_key_env` of one of its `fallback_models`, is neither a declared key
// variable nor a vault reference; the text names the field, such as
// "model.api_key_env: `AWS_SECRET_ACCESS_KEY` is not a provider key variable
// the configuration declares".
std::expected<void, KernelError> check_manifest_key_variables(const types::RadurManifest& manifest,
                                                              const types::KernelConfig& config);

// True when the configuration or the provider table knows `url` as an
// endpoint of `provider`: the provider's default base URL, its
// `provider_urls` entry, or the base URL of `[default_model]` or of a
// `[[fallback_providers]]` entry for that provider. Compared as written.
bool is_known_endpoint(const types::KernelConfig& config, std::string_view provider, std::string_view url);

}  // namespace corvexa::kernel
