// The operator's endpoint settings on a catalogue: regions pick a listed URL
// and key variable, unknown providers and regions are skipped, a URL for an
// unknown provider adds the operator's own, and an overridden endpoint counts
// as configured unless the provider is suppressed.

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

TEST(ProviderEndpoints, UrlOverridesAddUnknownProvidersAndMarkThemConfigured) {
  auto catalog = catalog_with_regions();
  catalog.suppress_provider("delta");
  const ProviderSettingMap urls = {{"delta", "https://mine/v1"}, {"my-llm", "http://127.0.0.1:9/v1"},
                                   {"tovrinet", "https://own-relay/v1"}};
  apply_url_overrides(catalog, urls);
  catalog.detect_auth([](std::string_view) { return std::nullopt; }, [](std::string_view) { return false; });
  mark_url_overrides_configured(catalog, urls);

  const auto* added = catalog.get_provider("my-llm");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->api_key_env, "MY_LLM_API_KEY");
  EXPECT_TRUE(added->is_custom);
  EXPECT_TRUE(added->key_required);
  EXPECT_EQ(added->auth_status, types::AuthStatus::Configured);
  EXPECT_EQ(catalog.get_provider("delta")->base_url, "https://mine/v1");
  EXPECT_EQ(catalog.get_provider("delta")->auth_status, types::AuthStatus::Missing) << "suppressed stays off";
  const auto* relay = catalog.get_provider("tovrinet");
  EXPECT_TRUE(relay->is_custom) << "an operator address makes the relay entry explicit";
  EXPECT_FALSE(relay->managed);
}

}  // namespace
}  // namespace corvexa::runtime::catalog
