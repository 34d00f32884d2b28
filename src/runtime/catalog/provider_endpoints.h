#pragma once

// The operator's endpoint settings applied to a catalogue: per-provider base
// URLs and proxies (`provider_urls`, `provider_proxy_urls`) and named regions
// (`provider_regions`), which choose one of the URLs and key variables a
// provider's catalogue file lists. Free functions over a catalogue the
// caller holds exclusively; maps are walked in ascending provider order.

#include <map>
#include <string>

#include "runtime/catalog/model_catalog.h"

namespace corvexa::runtime::catalog {

using ProviderSettingMap = std::map<std::string, std::string>;

// Provider id to the base URL of its chosen region (even an empty one). An
// unknown provider or region is logged as a warning and skipped; the
// catalogue is not changed.
ProviderSettingMap resolve_region_urls(const ModelCatalog& catalog, const ProviderSettingMap& regions);
// Provider id to the key variable of its chosen region, for regions that
// name one; unknown providers and regions as above.
ProviderSettingMap resolve_region_api_keys(const ModelCatalog& catalog, const ProviderSettingMap& regions);

// Sets the base URL of each provider the catalogue knows; other ids are left
// to the drivers that read the setting themselves.
void apply_url_overrides(ModelCatalog& catalog, const ProviderSettingMap& urls);
// After the credential states are decided: a provider whose endpoint the
// operator set counts as configured even without its key variable; any
// state other than missing is kept.
void mark_url_overrides_configured(ModelCatalog& catalog, const ProviderSettingMap& urls);
// Sets each known provider's proxy URL (an empty one clears it).
void apply_proxy_url_overrides(ModelCatalog& catalog, const ProviderSettingMap& proxies);

}  // namespace corvexa::runtime::catalog
