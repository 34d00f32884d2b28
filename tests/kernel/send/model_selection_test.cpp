// The turn's model settling on a manifest copy: the session's pinned model,
// the writes of a routed profile or tier, and the manifest helpers.

#include <gtest/gtest.h>

#include <string>

#include "core/serde/value.h"
#include "kernel/send/manifest_helpers.h"
#include "kernel/send/model_selection.h"

namespace corvexa::kernel {
namespace {

// Checks how a turn's model settings are rewritten on a manifest, by a session's override text, a
// routed tier or profile, or an inherited default, and how the key, window and thinking helpers
// pick their answers. The manifest built here fills provider, model, window, key variable and one
// extra parameter, so whatever a write clears or keeps becomes visible. The writes edit the
// manifest in place, so cases start from a fresh one unless a second write is meant to land on the
// first one's result. The last two tests use a small in-memory catalogue instead.
types::RadurManifest manifest_on(std::string provider, std::string model) {
  types::RadurManifest manifest;
  manifest.model.provider = std::move(provider);
  manifest.model.model = std::move(model);
  manifest.model.context_window = 8000;
  manifest.model.api_key_env = "OPENAI_API_KEY";
  manifest.model.extra_params["seed"] = 1;
  return manifest;
}

TEST(SessionModelOverride, AppliesOrRefuses) {
  const struct {
    std::string override_;
    std::string provider, model;  // expected; empty provider: refused
    // Read only for accepted rows; a refused row leaves the loop body before this is compared.
    bool window_kept;
  } cases[] = {
      {"gpt-4o", "openai", "gpt-4o", true},
      {"gpt-5", "openai", "gpt-5", false},
      {"groq/llama/3", "groq", "llama/3", false},
      {"", "", "", true},
      {"/model", "", "", true},
      {"groq/", "", "", true},
      {"/", "", "", true},
  };
  // The text splits at its first slash, so groq/llama/3 gives provider groq and model llama/3. An
  // empty side, as in "/model" or "groq/", refuses the whole override.
  for (const auto& c : cases) {
    auto manifest = manifest_on("openai", "gpt-4o");
    const auto applied = apply_session_model_override_to_manifest(manifest, c.override_);
    if (c.provider.empty()) {
      EXPECT_FALSE(applied) << c.override_;
      EXPECT_EQ(manifest.model.model, "gpt-4o") << "a refusal changes nothing";
      continue;
    }
    ASSERT_TRUE(applied) << c.override_;
    EXPECT_EQ(manifest.model.provider, c.provider);
    EXPECT_EQ(manifest.model.model, c.model);
    // The window belongs to the model, not the provider: gpt-5 drops the 8000 even though openai
    // stays, while naming gpt-4o again keeps it.
    EXPECT_EQ(manifest.model.context_window.has_value(), c.window_kept) << c.override_;
  }
}

TEST(RoutedModelWrites, ProviderChangeClearsItsSettings) {
  auto same = manifest_on("openai", "gpt-4o");
  // A tier write within one provider keeps the window although the model changes, unlike the
  // session override and the routed profile.
  apply_tier_routed_model(same.model, "gpt-4o-mini", std::string("openai"));
  EXPECT_EQ(same.model.api_key_env, "OPENAI_API_KEY");
  EXPECT_EQ(same.model.context_window, 8000u);

  auto moved = manifest_on("openai", "gpt-4o");
  apply_tier_routed_model(moved.model, "claude", std::string("anthropic"));
  EXPECT_EQ(moved.model.provider, "anthropic");
  // Both fields are optionals, so this fails if either survives the move; the old key variable
  // names a credential for openai, not anthropic.
  EXPECT_FALSE(moved.model.api_key_env || moved.model.context_window);
  EXPECT_TRUE(moved.model.extra_params.empty());

  types::ModelProfile profile;
  profile.provider = "openai";
  profile.model = "gpt-4o";
  // The profile states only provider and model, so any window or key variable seen afterwards came
  // from the manifest.
  auto unchanged = manifest_on("openai", "gpt-4o");
  apply_routed_profile(unchanged.model, profile);
  EXPECT_EQ(unchanged.model.context_window, 8000u) << "same model keeps its window unless the profile sets one";
  // This second write lands on the manifest that still holds 8000; only the model differs now, so
  // the window goes and the key variable stays.
  profile.model = "gpt-4.1";
  apply_routed_profile(unchanged.model, profile);
  EXPECT_FALSE(unchanged.model.context_window) << "another model drops the old window";
  EXPECT_EQ(unchanged.model.api_key_env, "OPENAI_API_KEY");
}

// Empty and "default" both count as naming nothing, but one real name on either side blocks
// inheritance: openai with model "default" is left exactly as written.
TEST(DefaultModelInheritance, OnlyASectionNamingNoModelInherits) {
  types::DefaultModelConfig fallback;
  fallback.provider = "groq";
  fallback.model = "llama-3.3";
  fallback.api_key_env = "GROQ_API_KEY";
  fallback.base_url = "https://default.example/v1";
  // Collides with the seed of 1 that the manifest already holds, so a 7 after inheriting would
  // mean the fallback had overwritten it.
  fallback.extra_keys["seed"] = serde::Value::integer(7);
  fallback.extra_keys["reasoning_effort"] = serde::Value::string("low");
  fallback.extra_keys["temperature"] = serde::Value::floating(0.1);  // a key the section names itself

  const struct {
    std::string provider, model;
    bool inherits;
  } cases[] = {
      {"default", "default", true}, {"", "", true},           {"default", "", true},
      {"openai", "", false},        {"", "gpt-4o", false},    {"openai", "default", false},
  };
  for (const auto& c : cases) {
    auto manifest = manifest_on(c.provider, c.model);
    manifest.model.base_url = "https://own.example/v1";
    inherit_default_model(manifest.model, fallback);
    const std::string label = c.provider + "/" + c.model;
    if (!c.inherits) {
      EXPECT_EQ(manifest.model.provider, c.provider) << label;
      EXPECT_EQ(manifest.model.model, c.model) << label;
      // The manifest never sets this key itself, so its absence shows that no extra keys were
      // merged.
      EXPECT_FALSE(manifest.model.extra_params.contains("reasoning_effort")) << label;
      continue;
    }
    EXPECT_EQ(manifest.model.provider, "groq") << label;
    EXPECT_EQ(manifest.model.model, "llama-3.3") << label;
    EXPECT_EQ(manifest.model.api_key_env, "OPENAI_API_KEY") << "the manifest's own key variable stays";
    EXPECT_EQ(manifest.model.base_url, "https://own.example/v1") << "the manifest's own endpoint stays";
    EXPECT_EQ(manifest.model.extra_params.at("seed"), 1) << "a key the manifest holds stays";
    EXPECT_EQ(manifest.model.extra_params.at("reasoning_effort"), "low");
    EXPECT_FALSE(manifest.model.extra_params.contains("temperature")) << "would be written twice";
  }

  auto bare = manifest_on("default", "default");
  // The helper always sets a key variable, so it is cleared here to let the fallback fill the gap;
  // the endpoint was never set.
  bare.model.api_key_env.reset();
  inherit_default_model(bare.model, fallback);
  EXPECT_EQ(bare.model.api_key_env, "GROQ_API_KEY");
  EXPECT_EQ(bare.model.base_url, "https://default.example/v1");
}

TEST(ManifestHelpers, PeerScopedKey) {
  EXPECT_EQ(peer_scoped_key("user_name", std::nullopt), "user_name");
  // The colon separates the parts of a scoped key, so one inside the peer is escaped, and the
  // percent sign too, which keeps a literal %3A distinct from an escaped colon.
  EXPECT_EQ(peer_scoped_key("k", std::string("a:b%c")), "peer:a%3Ab%25c:k");
  // An empty peer is refused rather than treated as absent, which would yield the unscoped key.
  EXPECT_FALSE(peer_scoped_key("k", std::string("")));
  // The prefix is reserved: accepting it from a caller without a peer would let a plain key pass
  // for a scoped one.
  EXPECT_FALSE(peer_scoped_key("peer:x", std::nullopt));
}

TEST(ManifestHelpers, ContextWindowSources) {
  runtime::catalog::ModelCatalog catalog;
  types::ModelCatalogEntry entry;
  entry.id = "known";
  entry.provider = "p";
  entry.context_window = 128000;
  catalog.add_model(entry);
  types::ModelConfig model;
  model.model = "known";
  model.context_window = 4000;
  EXPECT_EQ(resolve_context_window(catalog, model, 9).second, ContextWindowSource::Manifest);
  // Zero counts as unset, so the lookup moves on from the manifest to the catalogue's 128000.
  model.context_window = 0;
  EXPECT_EQ(resolve_context_window(catalog, model, 9), std::make_pair(std::uint64_t{128000}, ContextWindowSource::Catalog));
  // Overrides are keyed as provider:model, so the provider must be set for "p:known" to match.
  model.provider = "p";
  types::ModelOverridesMap overrides;
  overrides["p:known"].context_window = 32000;
  EXPECT_EQ(resolve_context_window(catalog, model, 9, &overrides),
            std::make_pair(std::uint64_t{32000}, ContextWindowSource::OperatorOverride));
  overrides["p:known"].context_window.reset();
  EXPECT_EQ(resolve_context_window(catalog, model, 9, &overrides).second, ContextWindowSource::Catalog)
      << "an override that states no window leaves the catalogue's";
  // The manifest's window is still zero and no catalogue entry matches, so the caller's 9 is used;
  // a fallback of zero gives Unknown.
  model.model = "unknown";
  EXPECT_EQ(resolve_context_window(catalog, model, 9), std::make_pair(std::uint64_t{9}, ContextWindowSource::Fallback));
  EXPECT_EQ(resolve_context_window(catalog, model, 0).second, ContextWindowSource::Unknown);
}

TEST(ManifestHelpers, ThinkingBackfillFollowsTheCatalogueAndOverrides) {
  runtime::catalog::ModelCatalog catalog;
  types::ModelCatalogEntry plain;
  plain.id = "plain";
  plain.provider = "p";
  plain.supports_thinking = false;
  catalog.add_model(plain);
  EXPECT_TRUE(global_thinking_backfill_allowed(catalog, "p", "unknown")) << "an unknown model may think";
  EXPECT_FALSE(global_thinking_backfill_allowed(catalog, "p", "plain"));
  types::ModelOverridesMap overrides;
  // The override outranks the catalogue's explicit false, which alone would refuse the backfill.
  overrides["p:plain"].supports_thinking = true;
  EXPECT_TRUE(global_thinking_backfill_allowed(catalog, "p", "plain", &overrides)) << "the operator says it thinks";
}

}  // namespace
}  // namespace corvexa::kernel
