#include "runtime/catalog/provider_endpoints.h"

#include <fmt/format.h>

#include "core/log.h"

namespace corvexa::runtime::catalog {

namespace {

// The region each provider chose, for the providers and regions the
// catalogue knows; the others are reported once per walk.
template <class Record>
ProviderSettingMap walk_regions(const ModelCatalog& catalog, const ProviderSettingMap& regions, Record record) {
  ProviderSettingMap out;
  for (const auto& [id, region_name] : regions) {
    const auto* provider = catalog.get_provider(id);
    if (provider == nullptr) {
      core::log::event(core::log::Level::Warn,
                       fmt::format("provider_regions: unknown provider '{}' — not found in catalog", id));
      continue;
    }
    const auto region = provider->regions.find(region_name);
    if (region == provider->regions.end()) {
      std::string available;
      for (const auto& [name, config] : provider->regions) {
        if (!available.empty()) available += ", ";
        available += '"' + name + '"';
      }
      core::log::event(core::log::Level::Warn,
                       fmt::format("provider_regions: unknown region '{}' for provider '{}' (available: [{}])",
                                   region_name, id, available));
      continue;
    }
    record(out, id, region->second);
  }
  return out;
}

}  // namespace

ProviderSettingMap resolve_region_urls(const ModelCatalog& catalog, const ProviderSettingMap& regions) {
  return walk_regions(catalog, regions, [](ProviderSettingMap& out, const std::string& id, const auto& region) {
    out.emplace(id, region.base_url);
  });
}

ProviderSettingMap resolve_region_api_keys(const ModelCatalog& catalog, const ProviderSettingMap& regions) {
  return walk_regions(catalog, regions, [](ProviderSettingMap& out, const std::string& id, const auto& region) {
    if (region.api_key_env) out.emplace(id, *region.api_key_env);
  });
}

void apply_url_overrides(ModelCatalog& catalog, const ProviderSettingMap& urls) {
  for (const auto& [id, url] : urls) {
    // Only providers the catalogue knows: an entry of `provider_urls` may
    // name a command-line tool's program, a media provider or a built-in
    // driver's endpoint (a local server needs no key), none of which is a
    // key-holding provider of its own.
    if (catalog.get_provider(id) != nullptr) catalog.set_provider_url(id, url);
  }
}

void mark_url_overrides_configured(ModelCatalog& catalog, const ProviderSettingMap& urls) {
  for (const auto& [id, url] : urls) {
    // A suppressed provider stays off whatever its endpoint.
    const auto* provider = catalog.get_provider(id);
    if (provider != nullptr && !catalog.is_suppressed(id) && provider->auth_status == types::AuthStatus::Missing) {
      catalog.set_provider_auth_status(id, types::AuthStatus::Configured);
    }
  }
}

void apply_proxy_url_overrides(ModelCatalog& catalog, const ProviderSettingMap& proxies) {
  for (const auto& [id, proxy] : proxies) catalog.set_provider_proxy_url(id, proxy);
}

}  // namespace corvexa::runtime::catalog
