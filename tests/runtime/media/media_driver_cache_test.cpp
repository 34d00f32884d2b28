// Which media driver the cache gives for a provider id and for a capability:
// creation by id with the configured or registry URL, reuse, the refusals,
// and detection through the `[capabilities]` nominee and the preference
// order.

#include <gtest/gtest.h>

#include "runtime/media/media_driver_cache.h"
#include "runtime/media/openai_media_driver.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

namespace corvexa::runtime::media {
namespace {

using Urls = std::map<std::string, std::string>;

types::ProviderInfo registry_provider(std::string id, std::string base_url, std::vector<std::string> media = {}) {
  types::ProviderInfo info;
  info.id = std::move(id);
  info.base_url = std::move(base_url);
  info.media_capabilities = std::move(media);
  return info;
}

const OpenAiCompatMediaDriver* as_compat(const std::shared_ptr<const MediaDriver>& driver) {
  return dynamic_cast<const OpenAiCompatMediaDriver*>(driver.get());
}

class MediaDriverCacheTest : public ::testing::Test {
 protected:
  // No media key from the machine running the tests leaks in.
  testing::ScopedEnv env_{{"OPENAI_API_KEY", std::nullopt}, {"ACME_API_KEY", std::nullopt},
                          {"LAB_API_KEY", std::nullopt}};
};

TEST_F(MediaDriverCacheTest, ByIdDriversAreCachedAndRebuiltWhenTheUrlsChange) {
  MediaDriverCache cache(Urls{{"openai", "http://127.0.0.1:9/v1"}});
  auto first = cache.get_or_create("openai");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->get(), cache.get_or_create("openai")->get());
  cache.sync_provider_urls({{"openai", "http://127.0.0.1:9/v1"}});
  EXPECT_EQ(first->get(), cache.get_or_create("openai")->get());
  cache.sync_provider_urls({{"openai", "http://127.0.0.1:10/v1"}});
  EXPECT_NE(first->get(), cache.get_or_create("openai")->get());
}

TEST_F(MediaDriverCacheTest, OtherIdsNeedABaseUrl) {
  MediaDriverCache cache(Urls{{"acme", "http://127.0.0.1:9/v1///"}});
  auto acme = cache.get_or_create("acme");
  ASSERT_TRUE(acme);
  ASSERT_TRUE(as_compat(*acme));
  EXPECT_EQ(as_compat(*acme)->base_url(), "http://127.0.0.1:9/v1");
  EXPECT_EQ(as_compat(*acme)->api_key_env(), "ACME_API_KEY");

  auto unknown = cache.get_or_create("nowhere");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(),
            "Invalid request: Unknown media provider 'nowhere' and no base_url configured. Set "
            "provider_urls.nowhere in config.toml to use this provider with the OpenAI-compatible API.");
  // A built-in provider whose driver this build lacks is refused even with
  // a URL, rather than spoken to in a format it does not speak.
  cache.sync_provider_urls({{"gemini", "http://127.0.0.1:9"}});
  auto gemini = cache.get_or_create("gemini");
  ASSERT_FALSE(gemini);
  EXPECT_EQ(gemini.error().kind, MediaError::Kind::InvalidRequest);
}

TEST_F(MediaDriverCacheTest, ARegistryUrlServesWhenNoOverrideDoes) {
  MediaDriverCache cache(Urls{{"lab", "http://127.0.0.1:1/v1"}});
  cache.load_providers_from_registry({registry_provider("lab", "http://127.0.0.1:2/v1/"),
                                      registry_provider("acme", "http://127.0.0.1:3/v1/"),
                                      registry_provider("blank", "   ")});
  EXPECT_EQ(as_compat(*cache.get_or_create("lab"))->base_url(), "http://127.0.0.1:1/v1");
  EXPECT_EQ(as_compat(*cache.get_or_create("acme"))->base_url(), "http://127.0.0.1:3/v1");
  EXPECT_FALSE(cache.get_or_create("blank"));
}

TEST_F(MediaDriverCacheTest, DetectionPrefersAUsableNomineeThenThePreferenceOrder) {
  MediaDriverCache cache(Urls{{"lab", "http://127.0.0.1:1/v1"}, {"acme", "http://127.0.0.1:2/v1"}});
  // With no key anywhere nothing is usable.
  auto none = cache.detect_for_capability(MediaCapability::TextToSpeech);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "API key not set: No configured provider found for text_to_speech");

  testing::ScopedEnv keys{{"OPENAI_API_KEY", "sk"}, {"LAB_API_KEY", "sk-lab"}};
  // A registry provider with media capabilities comes before the built-ins.
  cache.load_providers_from_registry({registry_provider("lab", "", {"image_generation"})});
  EXPECT_EQ((*cache.detect_for_capability(MediaCapability::ImageGeneration))->provider_name(), "lab");
  EXPECT_EQ((*cache.detect_for_capability(MediaCapability::TextToSpeech))->provider_name(), "openai");

  // A nominee without its key falls back, warned about once per routing.
  types::CapabilityRouting routing;
  routing.image_generation = types::CapabilityTarget::parse("acme/some-model");
  cache.set_capability_routing(routing);
  testing::LogCapture log;
  EXPECT_EQ((*cache.detect_for_capability(MediaCapability::ImageGeneration))->provider_name(), "lab");
  EXPECT_EQ((*cache.detect_for_capability(MediaCapability::ImageGeneration))->provider_name(), "lab");
  EXPECT_EQ(log.count("falling back to the registry preference order"), 1u);
  cache.sync_capability_routing(routing);  // the same routing: no new warning
  cache.detect_for_capability(MediaCapability::ImageGeneration);
  EXPECT_EQ(log.count("falling back to the registry preference order"), 1u);

  testing::ScopedEnv acme{{"ACME_API_KEY", "sk-acme"}};
  EXPECT_EQ((*cache.detect_for_capability(MediaCapability::ImageGeneration))->provider_name(), "acme");
  // A configured nominee that lacks the capability is not used for it.
  routing.text_to_speech = types::CapabilityTarget::parse("acme");
  cache.set_capability_routing(routing);
  EXPECT_EQ((*cache.detect_for_capability(MediaCapability::TextToSpeech))->provider_name(), "openai");
}

}  // namespace
}  // namespace corvexa::runtime::media
