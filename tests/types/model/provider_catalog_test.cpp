// Provider catalogue files, the aliases file, ProviderInfo and AuthStatus.

#include <gtest/gtest.h>

#include <string>

#include "types/model/provider_catalog.h"

namespace corvexa::types {
namespace {

// Only id is needed. An empty display_name falls back to the id, and the missing key variable is
// derived from it: "my-llm" becomes MY_LLM and then MY_LLM_API_KEY. The unknown key "extra" is
// ignored.
TEST(ProviderCatalog, ProviderTableWithOnlyAnId) {
  auto file = parse_catalog_file("[provider]\nid = \"my-llm\"\ndisplay_name = \"\"\nextra = 1\n");
  ASSERT_TRUE(file) << file.error().display();
  ASSERT_TRUE(file->provider);
  EXPECT_TRUE(file->models.empty());
  const ProviderInfo info = ProviderInfo::from_catalog(*file->provider);
  ProviderInfo expected;
  expected.id = "my-llm";
  expected.display_name = "my-llm";
  expected.api_key_env = "MY_LLM_API_KEY";
  EXPECT_EQ(info, expected);
  EXPECT_EQ(info.auth_status, AuthStatus::Missing);
  EXPECT_TRUE(info.key_required);
}

// Both the provider table and the model list may be missing, even together, so an empty file is
// valid.
TEST(ProviderCatalog, FileShapesAndFailures) {
  auto empty = parse_catalog_file("");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->provider);
  EXPECT_TRUE(empty->models.empty());
  auto models_only = parse_catalog_file(
      "[[models]]\nid = \"m\"\ndisplay_name = \"M\"\ntier = \"fast\"\ninput_cost_per_m = 1\noutput_cost_per_m = 2\n");
  ASSERT_TRUE(models_only) << models_only.error().display();
  EXPECT_FALSE(models_only->provider);
  EXPECT_EQ(models_only->models.size(), 1u);
  auto full = parse_catalog_file(
      "[provider]\nid = \"p\"\napi_key_env = \"CUSTOM_VAR\"\nkey_required = false\nsignup_url = \"https://s\"\n"
      "media_capabilities = [\"image\"]\ndiscover_models = true\n[provider.regions.eu]\nbase_url = \"https://eu\"\n"
      "api_key_env = \"EU_KEY\"\n");
  ASSERT_TRUE(full) << full.error().display();
  const ProviderInfo info = ProviderInfo::from_catalog(*full->provider);
  // A variable named in the file takes precedence; the one derived from the id would have been
  // P_API_KEY.
  EXPECT_EQ(info.api_key_env, "CUSTOM_VAR");
  EXPECT_FALSE(info.key_required);
  EXPECT_TRUE(info.discover_models);
  EXPECT_EQ(info.regions.at("eu").api_key_env, "EU_KEY");
  // The bad files are a provider without an id, a region without a base_url, an id of the wrong
  // type and a model entry that has nothing but its id.
  for (const char* bad : {"[provider]\ndisplay_name = \"x\"\n",
                          "[provider]\nid = \"p\"\n[provider.regions.eu]\napi_key_env = \"K\"\n",
                          "[provider]\nid = 3\n", "[[models]]\nid = \"m\"\n"}) {
    auto read = parse_catalog_file(bad);
    ASSERT_FALSE(read) << bad;
    // The error text has to say where in the file the problem lies.
    EXPECT_NE(read.error().display().find("line"), std::string::npos) << read.error().display();
  }
}

// A file without an [aliases] table reads as an empty map, and other keys are ignored.
TEST(ProviderCatalog, AliasesFile) {
  auto none = parse_aliases_file("other = 1\n");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->aliases.empty());
  auto some = parse_aliases_file("[aliases]\nsonnet = \"claude-sonnet-4\"\n");
  ASSERT_TRUE(some);
  EXPECT_EQ(some->aliases.at("sonnet"), "claude-sonnet-4");
}

TEST(ProviderCatalog, KeyVariableAndAuthStatusTexts) {
  // The name is upper-cased, hyphens become underscores and _API_KEY is appended. Other
  // punctuation stays, so "a.b" gives "A.B_API_KEY".
  EXPECT_EQ(default_api_key_env("openai"), "OPENAI_API_KEY");
  EXPECT_EQ(default_api_key_env("together-ai"), "TOGETHER_AI_API_KEY");
  EXPECT_EQ(default_api_key_env("a.b"), "A.B_API_KEY");
  // Upper-casing works on Unicode text, so the sharp s, the bytes c3 9f, grows into "SS". The
  // literal is split because a hex escape takes as many hex digits as follow, and the letter e
  // would be read as one of them.
  EXPECT_EQ(default_api_key_env("stra\xc3\x9f" "e"), "STRASSE_API_KEY");
  EXPECT_EQ(display_name(AuthStatus::CliNotInstalled), "cli_not_installed");
  // The JSON form is the same text as the display name, unlike ModelMode, where the two differ in
  // case.
  EXPECT_EQ(to_json(AuthStatus::CliNotInstalled), "cli_not_installed");
  EXPECT_EQ(display_name(AuthStatus::ValidatedKey), "validated_key");
  EXPECT_EQ(display_name(AuthStatus::LocalOffline), "local_offline");
}

}  // namespace
}  // namespace corvexa::types
