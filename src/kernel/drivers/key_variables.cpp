#include "kernel/drivers/key_variables.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "llm/openai/provider_table.h"
#include "types/identity/reserved_env.h"

namespace corvexa::kernel {

using types::CorvexaError;

namespace {

// Whether `name` is a variable the configuration names outright.
bool named_in_config(const types::KernelConfig& config, std::string_view name) {
  if (config.default_model.api_key_env == name) return true;
  for (const auto& fallback : config.fallback_providers) {
    if (fallback.api_key_env == name) return true;
  }
  for (const auto& pool : config.credential_pools) {
    for (const auto& key : pool.keys) {
      if (key.api_key_env == name) return true;
    }
  }
  for (const auto& [provider, variable] : config.provider_api_keys) {
    if (variable == name) return true;
  }
  for (const auto& [provider, profiles] : config.auth_profiles) {
    for (const auto& profile : profiles) {
      if (profile.api_key_env == name) return true;
    }
  }
  return false;
}

// Whether `name` is the derived key variable of a provider the
// configuration names (the variable the driver reads when none is given).
bool derived_for_configured_provider(const types::KernelConfig& config, std::string_view name) {
  const auto derives = [&](std::string_view provider) {
    return !provider.empty() && config.resolve_api_key_env(provider) == name;
  };
  if (derives(config.default_model.provider)) return true;
  for (const auto& fallback : config.fallback_providers) {
    if (derives(fallback.provider)) return true;
  }
  for (const auto& pool : config.credential_pools) {
    if (derives(pool.provider)) return true;
  }
  return std::any_of(config.provider_urls.begin(), config.provider_urls.end(),
                     [&](const auto& entry) { return derives(entry.first); });
}

bool in_provider_table(std::string_view name) {
  const auto rows = llm::openai::provider_table();
  return std::any_of(rows.begin(), rows.end(), [&](const llm::openai::ProviderEntry& row) {
    return row.api_key_env == name || row.fallback_key_env == name;
  });
}

std::expected<void, KernelError> check_one(const std::optional<std::string>& name, std::string_view field,
                                           const types::KernelConfig& config) {
  if (!name || is_vault_key_reference(*name) || is_declared_key_variable(config, *name)) return {};
  return std::unexpected(KernelError(CorvexaError::invalid_input(
      fmt::format("{}: `{}` is not a provider key variable the configuration declares", field, *name))));
}

}  // namespace

bool is_declared_key_variable(const types::KernelConfig& config, std::string_view name) {
  if (name.empty() || types::is_reserved_env_name(name)) return false;
  return in_provider_table(name) || named_in_config(config, name) || derived_for_configured_provider(config, name);
}

bool is_vault_key_reference(std::string_view name) {
  return name.starts_with(kVaultKeyPrefix) && name.size() > kVaultKeyPrefix.size();
}

std::expected<void, KernelError> check_manifest_key_variables(const types::RadurManifest& manifest,
                                                              const types::KernelConfig& config) {
  if (auto ok = check_one(manifest.model.api_key_env, "model.api_key_env", config); !ok) return ok;
  if (!manifest.fallback_models) return {};
  for (std::size_t i = 0; i < manifest.fallback_models->size(); ++i) {
    const std::string field = fmt::format("fallback_models[{}].api_key_env", i);
    if (auto ok = check_one((*manifest.fallback_models)[i].api_key_env, field, config); !ok) return ok;
  }
  return {};
}

bool is_known_endpoint(const types::KernelConfig& config, std::string_view provider, std::string_view url) {
  if (const auto it = config.provider_urls.find(std::string(provider));
      it != config.provider_urls.end() && it->second == url) {
    return true;
  }
  const auto& dm = config.default_model;
  if (dm.provider == provider && dm.base_url == url) return true;
  for (const auto& fallback : config.fallback_providers) {
    if (fallback.provider == provider && fallback.base_url == url) return true;
  }
  const auto* row = llm::openai::find_provider(provider);
  return row != nullptr && row->base_url == url;
}

}  // namespace corvexa::kernel
