// The catalogue queries of the turn handle: model profiles, an agent's
// model-router cap and whether a provider has a credential. Each call reads
// one snapshot of the configuration and of the catalogue.

#include <algorithm>

#include <fmt/format.h>

#include "core/env.h"
#include "core/log.h"
#include "core/text.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/handle/kernel_handle.h"
#include "runtime/catalog/model_lookup.h"
#include "runtime/catalog/profile_catalog.h"

namespace corvexa::kernel {

namespace {

runtime::catalog::ProfileCatalog profiles_of(const CorvexaKernel& kernel) {
  const auto config = kernel.config_snapshot();
  return runtime::catalog::ProfileCatalog::load_cached(config->home_dir, config->model_router.profiles_path);
}

}  // namespace

std::optional<types::ModelProfile> KernelTurnHandle::resolve_model_profile(std::string_view name) {
  auto kernel = kernel_.lock();
  if (!kernel) return std::nullopt;
  const auto profiles = profiles_of(*kernel);
  const auto found = std::ranges::find(profiles.profiles, name, &types::ModelProfile::name);
  if (found == profiles.profiles.end()) return std::nullopt;
  types::ModelProfile profile = *found;
  const auto catalog = kernel->model_catalog();
  const auto* entry =
      catalog ? runtime::catalog::find_model_for_manifest(*catalog, profile.provider, profile.model) : nullptr;
  if (entry != nullptr && core::ascii_lower(entry->provider) == core::ascii_lower(profile.provider)) {
    profile.model = entry->id;
  } else {
    core::log::event(core::log::Level::Warn,
                     "Model profile names a model id the catalog cannot resolve for its provider — spawning with the "
                     "id as written; if the provider rejects it, sync the model registry or correct the profile",
                     {{"profile", profile.name}, {"provider", profile.provider}, {"model", profile.model}});
  }
  return profile;
}

std::vector<std::string> KernelTurnHandle::model_profile_names() {
  auto kernel = kernel_.lock();
  if (!kernel) return {};
  std::vector<std::string> names;
  for (const auto& profile : profiles_of(*kernel).profiles) names.push_back(profile.name);
  return names;
}

std::expected<std::optional<types::RadurRouterOverride>, std::string> KernelTurnHandle::model_router_override_for(
    std::string_view radur_id) {
  auto kernel = kernel_.lock();
  if (!kernel) return std::unexpected(std::string("model-router constraints cannot be read: the kernel is stopping"));
  const auto id = types::RadurId::parse(radur_id);
  if (!id) return std::unexpected(fmt::format("radur id '{}' is not a valid agent UUID: {}", radur_id, id.error().display()));
  const auto entry = kernel->radur_registry().get(*id);
  if (!entry) return std::unexpected(fmt::format("radur '{}' is not in the registry", radur_id));
  return entry->manifest.model.router_override;
}

std::optional<std::string> KernelTurnHandle::check_provider_credentials(std::string_view provider) {
  auto kernel = kernel_.lock();
  if (!kernel) return fmt::format("provider '{}' credentials cannot be checked: the kernel is stopping", provider);
  const auto config = kernel->config_snapshot();
  if (runtime::catalog::is_local_provider(provider)) return std::nullopt;
  if (std::ranges::any_of(config->credential_pools, [&](const auto& pool) { return pool.provider == provider; })) {
    return std::nullopt;
  }
  if (const auto catalog = kernel->model_catalog()) {
    if (const auto* known = catalog->get_provider(provider); known != nullptr && !known->key_required) {
      return std::nullopt;
    }
  }
  const auto& dm = config->default_model;
  if (dm.provider == provider) {
    const auto variable = core::trim_white_space(dm.api_key_env);
    if (!variable.empty() && core::env_get(variable)) return std::nullopt;
  }
  const std::string variable = config->resolve_api_key_env(provider);
  if (core::env_get(variable)) return std::nullopt;
  return fmt::format("provider '{}' has no API key configured — set {} or add a credential pool for it", provider,
                     variable);
}

}  // namespace corvexa::kernel
