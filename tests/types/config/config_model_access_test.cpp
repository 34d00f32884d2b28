// Fallback providers, credential pools, auth profiles, auxiliary task chains,
// prompt cache and the Azure OpenAI and Vertex AI sections.

#include <gtest/gtest.h>

#include <string>

#include "core/serde/serde.h"
#include "core/serde/toml_codec.h"
#include "support/scoped_env.h"
#include "types/config/kernel_config.h"
#include "support/record_forms.h"

namespace corvexa::types {
namespace {

using testing::expect_round_trips;
using testing::json_error;
using testing::kNoError;
using testing::toml_error;

// Reads a whole configuration. A failure is recorded with the text and the displayed error, and a
// default KernelConfig is returned so that the test can go on.
KernelConfig read_config(std::string_view text) {
  auto r = kernel_config_from_toml(text);
  EXPECT_TRUE(r.has_value()) << text << "\n" << (r ? "" : r.error().display());
  return r ? std::move(*r) : KernelConfig{};
}
// Returns kNoError when the text is accepted, so a case that should fail but does not shows up as
// a mismatch in the caller's comparison.
std::string config_error(std::string_view text) {
  auto r = kernel_config_from_toml(text);
  return r ? std::string(kNoError) : r.error().message();
}
std::string config_json_error(std::string_view json) {
  auto r = serde::from_json<KernelConfig>(json);
  return r ? std::string(kNoError) : r.error().message;
}
// The configuration written as TOML and as JSON reads back equal.
void expect_config_round_trips(const KernelConfig& c) {
  // The ASSERT checks guard each dereference that follows. They return from this helper only, so
  // the calling test continues after a failure, and they need the helper to return void.
  auto text = kernel_config_to_toml(c);
  ASSERT_TRUE(text.has_value()) << text.error().message;
  auto back = kernel_config_from_toml(*text);
  ASSERT_TRUE(back.has_value()) << back.error().display() << *text;
  EXPECT_EQ(*back, c) << *text;
  // The JSON half goes through a Json value and not through text, so it checks the field mapping
  // without the JSON parser.
  auto json = serde::from_json_value<KernelConfig>(serde::to_json_value(c));
  ASSERT_TRUE(json.has_value()) << json.error().message;
  EXPECT_EQ(*json, c);
}

// The test framework builds a new fixture for each test, so env exists before the test body starts
// and is destroyed after it ends. Reads and writes of the configuration in the body therefore run
// with these two settings in place.
class ModelAccessSections : public ::testing::Test {
 protected:
  corvexa::testing::ScopedEnv env{{"RADUR_OSTREL_HOME", "/srv/ostrel-home"}, {"CORVEXA_HOME", std::nullopt}};
};

// Covers what an empty text gives and how each empty section is written, since an empty list, an
// empty map and a record of unset optionals are treated differently.
TEST_F(ModelAccessSections, AbsentSectionsTakeTheirDefaultsAndEmptyListsAreLeftOut) {
  const KernelConfig c = read_config("");
  EXPECT_TRUE(c.fallback_providers.empty());
  EXPECT_TRUE(c.credential_pools.empty());
  EXPECT_TRUE(c.auth_profiles.empty());
  EXPECT_TRUE(c.llm.auxiliary.empty());
  EXPECT_EQ(c.prompt_cache, (PromptCacheConfig{PromptCacheStrategy::system_and(3), 300}));
  EXPECT_EQ(c.azure_openai, AzureOpenAiConfig{});
  EXPECT_EQ(c.vertex_ai, VertexAiConfig{});

  const std::string text = kernel_config_to_toml(c).value();
  // The two empty lists are left out altogether, while the empty maps auth_profiles and
  // llm.auxiliary still get their table headers. The JSON checks below follow the same split.
  EXPECT_EQ(text.find("fallback_providers"), std::string::npos);
  EXPECT_EQ(text.find("credential_pools"), std::string::npos);
  EXPECT_NE(text.find("[auth_profiles]\n"), std::string::npos);
  EXPECT_NE(text.find("[llm.auxiliary]\n"), std::string::npos);
  EXPECT_NE(text.find("[prompt_cache]\nstrategy = \"system_and_3\"\ncache_ttl_hint_secs = 300\n"), std::string::npos);
  // The header is followed directly by a blank line because the unset optionals of this record
  // have no TOML form. In JSON, as vertex_ai shows below, they are written as null.
  EXPECT_NE(text.find("[azure_openai]\n\n"), std::string::npos);
  const Json json = serde::to_json_value(c);
  EXPECT_FALSE(json.contains("fallback_providers"));
  EXPECT_FALSE(json.contains("credential_pools"));
  EXPECT_EQ(json["auth_profiles"].dump(), "{}");
  EXPECT_EQ(json["llm"].dump(), R"({"auxiliary":{}})");
  EXPECT_EQ(json["vertex_ai"].dump(), R"({"project_id":null,"region":null,"credentials_path":null})");
  expect_config_round_trips(c);
}

TEST_F(ModelAccessSections, FallbackProvidersKeepOrderAndTheirForms) {
  // Three entries that differ in which optional keys they give. Their order in the text is the
  // order in the list.
  const KernelConfig tables = read_config(
      "[[fallback_providers]]\nprovider = \"ollama\"\nmodel = \"llama3.2:latest\"\n"
      "[[fallback_providers]]\nprovider = \"groq\"\nmodel = \"llama3\"\nbase_url = \"https://g\"\n"
      "[[fallback_providers]]\nprovider = \"z\"\nmodel = \"m\"\napi_key_env = \"Z_KEY\"\n");
  ASSERT_EQ(tables.fallback_providers.size(), 3u);
  // The two keys that may be absent differ: api_key_env becomes an empty string and base_url stays
  // unset. That is why the TOML below has a line for the first and none for the second.
  EXPECT_EQ(tables.fallback_providers[0], (FallbackProviderConfig{"ollama", "llama3.2:latest", "", std::nullopt}));
  EXPECT_EQ(tables.fallback_providers[2].api_key_env, "Z_KEY");
  expect_config_round_trips(tables);
  EXPECT_EQ(serde::to_json_value(tables.fallback_providers[0]).dump(),
            R"({"provider":"ollama","model":"llama3.2:latest","api_key_env":"","base_url":null})");
  EXPECT_EQ(serde::to_toml(tables.fallback_providers[0]).value(),
            "provider = \"ollama\"\nmodel = \"llama3.2:latest\"\napi_key_env = \"\"\n");

  // Entries may also be arrays read by position: provider, model, api_key_env, base_url. The first
  // stops after the two required fields. In the second, the fifth element is dropped without an
  // error, which holds for TOML only, as the JSON check at the end of this test shows.
  const KernelConfig inline_form =
      read_config("fallback_providers = [[\"groq\", \"llama3\"], [\"a\", \"b\", \"K\", \"http://x\", \"surplus\"]]");
  ASSERT_EQ(inline_form.fallback_providers.size(), 2u);
  EXPECT_EQ(inline_form.fallback_providers[0], (FallbackProviderConfig{"groq", "llama3", "", std::nullopt}));
  EXPECT_EQ(inline_form.fallback_providers[1], (FallbackProviderConfig{"a", "b", "K", "http://x"}));

  // Keys match by exact case, so Model is ignored as unknown and model is then reported missing.
  // The length in "invalid length 1" is the number of elements found before a required one was
  // missing. A single-bracket header makes a table where a list of tables is needed.
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"[[fallback_providers]]\nprovider = \"x\"\nModel = \"y\"", "missing field `model`"},
      {"[[fallback_providers]]\nmodel = \"y\"", "missing field `provider`"},
      {"fallback_providers = [[\"groq\"]]", "invalid length 1, expected struct FallbackProviderConfig with 4 elements"},
      {"fallback_providers = [\"groq\"]", "invalid type: string \"groq\", expected struct FallbackProviderConfig"},
      {"[fallback_providers]\nprovider = \"x\"", "invalid type: map, expected a sequence"},
      {"[[fallback_providers]]\nprovider = 1\nmodel = \"y\"", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(config_error(c.text), c.message) << c.text;
  // The same surplus fifth element that TOML ignores is refused in JSON.
  EXPECT_EQ(config_json_error(R"({"fallback_providers": [["a", "b", "", null, "x"]]})"),
            "invalid length 5, expected 4 elements in sequence");
}

TEST_F(ModelAccessSections, CredentialPoolsReadAllFormsAndRefuseBadValues) {
  // weight is unknown at both levels and ignored. The two pools name the same provider and stay
  // separate entries, without being merged. 4294967295 is the largest u32 and must be accepted.
  const KernelConfig c = read_config(
      "[[credential_pools]]\nprovider = \"openai\"\nweight = 3\n"
      "[[credential_pools.keys]]\napi_key_env = \"K1\"\nlabel = \"Primary\"\nweight = 2\n"
      "[[credential_pools.keys]]\napi_key_env = \"K2\"\nlabel = \"\"\npriority = 4294967295\n"
      "[[credential_pools]]\nprovider = \"openai\"\nstrategy = \"least_used\"\nkeys = []\n");
  ASSERT_EQ(c.credential_pools.size(), 2u);
  const CredentialPoolConfig& first = c.credential_pools[0];
  // The first pool gives no strategy, so this is the default. The second key gives no priority for
  // "K1" and so gets 0.
  EXPECT_EQ(first.strategy, CredentialPoolStrategy::FillFirst);
  EXPECT_EQ(first.keys[0], (CredentialPoolKeyConfig{"K1", "Primary", 0}));
  EXPECT_EQ(first.keys[1].priority, 4294967295u);
  EXPECT_TRUE(c.credential_pools[1].keys.empty());
  // The log name is a different spelling from the least_used that is read and written.
  EXPECT_EQ(log_name(c.credential_pools[1].strategy), "LeastUsed");
  expect_config_round_trips(c);
  const std::string text = kernel_config_to_toml(c).value();
  // An empty keys list is written out, unlike an empty credential_pools list. It has to be,
  // because keys is a required field and the text could not be read back without it.
  EXPECT_NE(text.find("[[credential_pools]]\nprovider = \"openai\"\nstrategy = \"least_used\"\nkeys = []\n"),
            std::string::npos);
  EXPECT_NE(text.find("[[credential_pools.keys]]\napi_key_env = \"K2\"\nlabel = \"\"\npriority = 4294967295\n"),
            std::string::npos);
  EXPECT_EQ(serde::to_json_value(first.keys[0]).dump(), R"({"api_key_env":"K1","label":"Primary","priority":0})");

  // Positional form at both levels: provider, strategy, keys, and within a key api_key_env, label,
  // priority. The inner array stops after the label, so priority falls back to 0.
  auto positional = serde::from_json<CredentialPoolConfig>(R"(["openai", "round_robin", [["OPENAI_API_KEY_1", "Primary"]]])");
  ASSERT_TRUE(positional.has_value());
  EXPECT_EQ(*positional, (CredentialPoolConfig{"openai", CredentialPoolStrategy::RoundRobin, {{"OPENAI_API_KEY_1", "Primary", 0}}}));
  expect_round_trips(*positional);

  constexpr std::string_view kStrategies = "expected one of `fill_first`, `round_robin`, `random`, `least_used`";
  // The message is a std::string because some entries are joined from two parts; a string_view
  // would point into a temporary that is gone before the loop runs.
  const struct {
    std::string_view json;
    std::string message;
  } cases[] = {
      {R"(["openai", "round_robin"])", "invalid length 2, expected struct CredentialPoolConfig with 3 elements"},
      {R"({"provider": "o", "keys": [], "strategy": "RoundRobin"})", "unknown variant `RoundRobin`, " + std::string(kStrategies)},
      {R"({"provider": "o", "keys": [], "strategy": "round-robin"})", "unknown variant `round-robin`, " + std::string(kStrategies)},
      {R"({"provider": "o", "keys": [], "strategy": null})", "invalid type: null, expected string or map"},
      {R"({"provider": "o"})", "missing field `keys`"},
      {R"({"keys": []})", "missing field `provider`"},
      {R"({"provider": "o", "keys": [{"api_key_env": "K"}]})", "missing field `label`"},
      {R"({"provider": "o", "keys": [["K"]]})", "invalid length 1, expected struct CredentialPoolKeyConfig with 3 elements"},
      {R"({"provider": "o", "keys": ["K"]})", "invalid type: string \"K\", expected struct CredentialPoolKeyConfig"},
      {R"({"provider": "o", "keys": [{"api_key_env": "K", "label": "", "priority": 4294967296}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"provider": "o", "keys": [{"api_key_env": "K", "label": "", "priority": -1}]})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"provider": "o", "keys": [{"api_key_env": "K", "label": "", "priority": 1.5}]})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"provider": "o", "keys": [{"api_key_env": "K", "label": "", "priority": null}]})",
       "invalid type: null, expected u32"},
  };
  // Leaving strategy out is fine, yet null for it is refused, and so is null for priority. keys
  // and label must be present even though both may be empty. Strategy names match exactly, so
  // neither RoundRobin nor round-robin is taken for round_robin.
  for (const auto& c : cases) {
    EXPECT_EQ(json_error<CredentialPoolConfig>(c.json), c.message) << c.json;
  }
}

TEST_F(ModelAccessSections, AuthProfilesAreSortedByProviderAndKeepTheirListOrder) {
  // Mixes the accepted forms: an empty list, an inline table, a positional array with a surplus
  // element, and lists of tables. The provider names a and A differ only in case and remain two
  // keys.
  const KernelConfig c = read_config(
      "[auth_profiles]\nempty = []\nb = [{ name = \"one\", api_key_env = \"B1\", label = \"x\" }, [\"two\", \"B2\", 7, \"surplus\"]]\n"
      "[[auth_profiles.a]]\nname = \"primary\"\napi_key_env = \"A1\"\n"
      "[[auth_profiles.A]]\nname = \"upper\"\napi_key_env = \"A0\"\npriority = 4294967295\n");
  ASSERT_EQ(c.auth_profiles.size(), 4u);
  // Keys are ordered by character code, which puts upper case before lower case, so "A" comes
  // first although it is last in the text.
  EXPECT_EQ(c.auth_profiles.begin()->first, "A");
  EXPECT_EQ(c.auth_profiles.at("b"), (std::vector<AuthProfile>{{"one", "B1", 0}, {"two", "B2", 7}}));
  EXPECT_TRUE(c.auth_profiles.at("empty").empty());
  expect_config_round_trips(c);
  const std::string text = kernel_config_to_toml(c).value();
  // The empty list is written as a plain key directly under [auth_profiles], ahead of A and a in
  // spite of the sorting. After a [[auth_profiles.A]] header the same line would belong to that
  // profile.
  EXPECT_NE(text.find("[auth_profiles]\nempty = []\n\n[[auth_profiles.A]]\nname = \"upper\"\napi_key_env = \"A0\"\n"
                      "priority = 4294967295\n\n[[auth_profiles.a]]\nname = \"primary\"\napi_key_env = \"A1\"\n"
                      "priority = 0\n"),
            std::string::npos)
      << text;
  // The unknown label given for profile "one" was dropped on reading, so it cannot come back in
  // the output.
  EXPECT_EQ(text.find("label"), std::string::npos);

  // The whole number 1.0 is refused for priority because it is a floating-point value: numbers are
  // not narrowed to integers. A single-bracket [auth_profiles.a] is one table, while a provider
  // needs a list of them.
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"auth_profiles = 1", "invalid type: integer `1`, expected a map"},
      {"[auth_profiles.a]\nname = \"x\"\napi_key_env = \"y\"", "invalid type: map, expected a sequence"},
      {"[auth_profiles]\na = [\"x\"]", "invalid type: string \"x\", expected struct AuthProfile"},
      {"[auth_profiles]\na = [[\"x\"]]", "invalid length 1, expected struct AuthProfile with 3 elements"},
      {"[[auth_profiles.a]]\napi_key_env = \"y\"", "missing field `name`"},
      {"[[auth_profiles.a]]\nname = \"x\"", "missing field `api_key_env`"},
      {"[[auth_profiles.a]]\nname = \"x\"\napi_key_env = \"y\"\npriority = 4294967296",
       "invalid value: integer `4294967296`, expected u32"},
      {"[[auth_profiles.a]]\nname = \"x\"\napi_key_env = \"y\"\npriority = 1.0", "invalid type: floating point `1.0`, expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(config_error(c.text), c.message) << c.text;
  // Four elements for three fields fail in JSON, whereas the surplus in the TOML array of profile
  // "two" above was ignored.
  EXPECT_EQ(config_json_error(R"({"auth_profiles": {"a": [["x", "y", 0, 1]]}})"),
            "invalid length 4, expected 3 elements in sequence");
}

TEST_F(ModelAccessSections, AuxiliaryChainsAreKeptInTaskOrder) {
  // The tasks are given out of order on purpose of the checks below, and the unknown key other is
  // ignored. The chain entries are stored as plain strings: "no-colon" and ":m" are accepted here
  // without a look at their form.
  const KernelConfig c = read_config(
      "[llm]\nother = 1\n[llm.auxiliary]\nsession_summary = [\"a:b\"]\ncompression = [\"first\", \"no-colon\", \":m\"]\n"
      "vision = []\n");
  ASSERT_EQ(c.llm.auxiliary.size(), 3u);
  // The map is ordered by task and not by the text of the name or by position in the input, so the
  // order is compression, vision, session_summary.
  EXPECT_EQ(c.llm.auxiliary.begin()->first, AuxTask::Compression);
  EXPECT_EQ(c.llm.auxiliary.at(AuxTask::Compression), (std::vector<std::string>{"first", "no-colon", ":m"}));
  expect_config_round_trips(c);
  const std::string text = kernel_config_to_toml(c).value();
  const std::size_t table = text.find("[llm.auxiliary]\ncompression = [");
  ASSERT_NE(table, std::string::npos) << text;
  // Both searches start at the table header, so an earlier line elsewhere in the configuration
  // cannot match. Sorting by name would put session_summary before vision and fail this check.
  EXPECT_LT(text.find("\nvision = []\n", table), text.find("\nsession_summary = [\"a:b\"]\n", table));
  // llm has no plain keys of its own to write, so only the header of its nested table appears.
  EXPECT_EQ(text.find("[llm]\n"), std::string::npos);
  EXPECT_EQ(serde::to_json_value(c.llm).dump(),
            R"({"auxiliary":{"compression":["first","no-colon",":m"],"vision":[],"session_summary":["a:b"]}})");
  // llm as an array has auxiliary as its first element; the surplus second element is ignored in
  // TOML and refused in JSON at the end of this test.
  EXPECT_EQ(read_config("llm = [{ title = [\"t:t\"] }, \"surplus\"]").llm.auxiliary.at(AuxTask::Title).size(), 1u);

  // Shared tail of the two unknown-task messages. Task names are map keys, yet they are checked
  // against this list by exact case, unlike the free provider names in auth_profiles.
  const std::string tasks =
      "expected one of `compression`, `title`, `search`, `vision`, `browser_vision`, `fold`, `skill_review`, "
      "`skill_workshop_review`, `session_summary`";
  EXPECT_EQ(config_error("[llm.auxiliary]\nCompression = []"), "unknown variant `Compression`, " + tasks);
  EXPECT_EQ(config_error("[llm.auxiliary]\nsummary = []"), "unknown variant `summary`, " + tasks);
  EXPECT_EQ(config_error("[llm.auxiliary]\ntitle = \"a:b\""), "invalid type: string \"a:b\", expected a sequence");
  EXPECT_EQ(config_error("[llm.auxiliary]\ntitle = [1]"), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(config_error("[llm]\nauxiliary = 1"), "invalid type: integer `1`, expected a map");
  EXPECT_EQ(config_error("llm = 1"), "invalid type: integer `1`, expected struct LlmConfig");
  EXPECT_EQ(config_json_error(R"({"llm": [{}, 1]})"), "invalid length 2, expected 1 element in sequence");
}

TEST_F(ModelAccessSections, PromptCacheParsesTheStrategyAndRefusesUnknownKeys) {
  // Surrounding spaces are trimmed, case is ignored and the number is parsed, so " System_And_07 "
  // becomes system_and(7). Writing uses the normal form system_and_7, which loses the leading zero
  // but reads back as an equal value.
  const KernelConfig c = read_config("[prompt_cache]\nstrategy = \" System_And_07 \"\ncache_ttl_hint_secs = 3600\n");
  EXPECT_EQ(c.prompt_cache, (PromptCacheConfig{PromptCacheStrategy::system_and(7), 3600}));
  EXPECT_NE(kernel_config_to_toml(c).value().find("[prompt_cache]\nstrategy = \"system_and_7\"\ncache_ttl_hint_secs = 3600\n"),
            std::string::npos);
  EXPECT_EQ(serde::to_json_value(c.prompt_cache).dump(), R"({"strategy":"system_and_7","cache_ttl_hint_secs":3600})");
  expect_config_round_trips(c);
  // The array gives only the strategy, so the hint keeps its default of 300.
  EXPECT_EQ(read_config("prompt_cache = [\"system_only\"]").prompt_cache,
            (PromptCacheConfig{PromptCacheStrategy::system_only(), 300}));
  EXPECT_EQ(read_config("prompt_cache = { strategy = \"DISABLED\" }").prompt_cache.strategy,
            PromptCacheStrategy::disabled());

  constexpr std::string_view kExpected =
      ": expected \"disabled\", \"system_only\", or \"system_and_N\" where N is a non-negative integer (e.g. "
      "\"system_and_3\")";
  // The message quotes the strategy after trimming but with its case kept, as "  Foo " shows. 256
  // is refused although it is a non-negative integer, so the count has an upper limit below it. A
  // value of another kind fails earlier, with the ordinary type message. An unknown key such as
  // ttl is an error here, while the other sections tested in this fixture ignore it.
  const struct {
    std::string_view text;
    std::string message;
  } cases[] = {
      {"[prompt_cache]\nstrategy = \"system_and_tools\"",
       "invalid prompt_cache.strategy value \"system_and_tools\"" + std::string(kExpected)},
      {"[prompt_cache]\nstrategy = \"  Foo \"", "invalid prompt_cache.strategy value \"Foo\"" + std::string(kExpected)},
      {"[prompt_cache]\nstrategy = \"\"", "invalid prompt_cache.strategy value \"\"" + std::string(kExpected)},
      {"[prompt_cache]\nstrategy = \"system_and_256\"",
       "invalid prompt_cache.strategy value \"system_and_256\"" + std::string(kExpected)},
      {"[prompt_cache]\nstrategy = 3", "invalid type: integer `3`, expected a string"},
      {"[prompt_cache]\nttl = 1", "unknown field `ttl`, expected `strategy` or `cache_ttl_hint_secs`"},
      {"[prompt_cache]\ncache_ttl_hint_secs = -1", "invalid value: integer `-1`, expected u32"},
      {"[prompt_cache]\ncache_ttl_hint_secs = 4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"prompt_cache = \"system_only\"", "invalid type: string \"system_only\", expected struct PromptCacheConfig"},
  };
  for (const auto& c : cases) EXPECT_EQ(config_error(c.text), c.message) << c.text;
  // Null does not stand for an absent section: leaving prompt_cache out gives the defaults, but
  // null must be a record and is refused.
  EXPECT_EQ(config_json_error(R"({"prompt_cache": null})"), "invalid type: null, expected struct PromptCacheConfig");
  EXPECT_EQ(config_json_error(R"({"prompt_cache": {"ttl": 1}})"),
            "unknown field `ttl`, expected `strategy` or `cache_ttl_hint_secs`");
}

TEST_F(ModelAccessSections, CloudProviderBlocksKeepPresentTextsOnly) {
  // project-id and Endpoint are near misses of real keys. They are ignored as unknown, so
  // project_id stays unset and the empty endpoint is not replaced by "y".
  const KernelConfig c = read_config("[vertex_ai]\nregion = \"europe-west4\"\nproject-id = \"x\"\n"
                                     "[azure_openai]\nendpoint = \"\"\nEndpoint = \"y\"\n");
  EXPECT_EQ(c.vertex_ai, (VertexAiConfig{std::nullopt, "europe-west4", std::nullopt}));
  // An empty string counts as present and differs from an unset field. The round trip below
  // depends on this, since only unset fields are left out of the TOML.
  EXPECT_EQ(c.azure_openai, (AzureOpenAiConfig{"", std::nullopt, std::nullopt}));
  EXPECT_EQ(serde::to_json_value(c.vertex_ai).dump(), R"({"project_id":null,"region":"europe-west4","credentials_path":null})");
  EXPECT_NE(kernel_config_to_toml(c).value().find("[vertex_ai]\nregion = \"europe-west4\"\n"), std::string::npos);
  expect_config_round_trips(c);
  // The fields are read in the order endpoint, api_version, deployment. The short array leaves the
  // last one unset, which is allowed because each of them is optional.
  EXPECT_EQ(read_config("azure_openai = [\"a\", \"b\"]").azure_openai, (AzureOpenAiConfig{"a", "b", std::nullopt}));
  auto json = serde::from_json<AzureOpenAiConfig>(R"({"endpoint": null, "deployment": "gpt-4o"})");
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(*json, (AzureOpenAiConfig{std::nullopt, std::nullopt, "gpt-4o"}));
  // A version made only of digits must be quoted in the text, as an integer is not turned into a
  // string.
  EXPECT_EQ(config_error("[azure_openai]\napi_version = 20240201"), "invalid type: integer `20240201`, expected a string");
  EXPECT_EQ(config_error("vertex_ai = true"), "invalid type: boolean `true`, expected struct VertexAiConfig");
  EXPECT_EQ(toml_error<AzureOpenAiConfig>("deployment = { a = 1 }"), "invalid type: map, expected a string");
}

}  // namespace
}  // namespace corvexa::types
