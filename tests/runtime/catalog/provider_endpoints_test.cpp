// The operator's endpoint settings on a catalogue: regions pick a listed URL
// and key variable, unknown providers and regions are skipped, a URL for a
// provider the catalogue does not know adds nothing, and an overridden
// endpoint counts as configured unless the provider is suppressed.

#include "runtime/catalog/provider_endpoints.h"

#include <gtest/gtest.h>

namespace corvexa::runtime::catalog {
namespace {

ModelCatalog catalog_with_regions() {
  const std::vector<CatalogSource> sources = {
      {"[provider]\nid = \"delta\"\nbase_url = \"https://delta/v1\"\n"
       "[provider.regions.eu]\nbase_url = \"https://eu/v1\"\napi_key_env = \"DELTA_EU_KEY\"\n"
       "[provider.regions.us]\nbase_url = \"\"\n",
       "delta.toml"},
      {"[provider]\nid = \"tovrinet\"\nbase_url = \"https://relay/v1\"\n", "tovrinet.toml"},
  };
  return ModelCatalog::from_sources(sources, std::nullopt);
}

TEST(ProviderEndpoints, RegionsResolveOnlyForKnownProvidersAndRegions) {
  const auto catalog = catalog_with_regions();
  const struct {
    ProviderSettingMap regions, urls, keys;
  } cases[] = {
      {{{"delta", "eu"}}, {{"delta", "https://eu/v1"}}, {{"delta", "DELTA_EU_KEY"}}},
      {{{"delta", "us"}}, {{"delta", ""}}, {}},  // an empty URL still counts; no key variable named
      {{{"delta", "moon"}, {"nobody", "eu"}}, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_region_urls(catalog, c.regions), c.urls);
    EXPECT_EQ(resolve_region_api_keys(catalog, c.regions), c.keys);
  }
}

TEST(ProviderEndpoints, UrlOverridesReachKnownProvidersAndMarkThemConfigured) {
  auto catalog = catalog_with_regions();
  catalog.suppress_provider("delta");
  const ProviderSettingMap urls = {{"delta", "https://mine/v1"}, {"ollama", "http://127.0.0.1:9"},
                                   {"tovrinet", "https://own-relay/v1"}, {"claude-code", "/opt/bin/claude"}};
  apply_url_overrides(catalog, urls);
  catalog.detect_auth([](std::string_view) { return std::nullopt; }, [](std::string_view) { return false; });
  mark_url_overrides_configured(catalog, urls);

  EXPECT_EQ(catalog.get_provider("ollama"), nullptr);
  EXPECT_EQ(catalog.get_provider("claude-code"), nullptr) << "a program path makes no provider";
  EXPECT_EQ(catalog.get_provider("delta")->base_url, "https://mine/v1");
  EXPECT_EQ(catalog.get_provider("delta")->auth_status, types::AuthStatus::Missing) << "suppressed stays off";
  const auto* relay = catalog.get_provider("tovrinet");
  EXPECT_EQ(relay->base_url, "https://own-relay/v1");
  EXPECT_TRUE(relay->is_custom) << "an operator address makes the relay entry explicit";
  EXPECT_FALSE(relay->managed);
  EXPECT_EQ(relay->auth_status, types::AuthStatus::Configured) << "its key variable is unset";
}

}  // namespace
}  // namespace corvexa::runtime::catalog
