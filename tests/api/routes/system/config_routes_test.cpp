// The pure pieces of the configuration routes: the URL masks and the secret
// markers of the read, the writable-path rule and secret-key search of the
// write, the mask round trip, and the JSON-to-TOML value rules.

#include <gtest/gtest.h>

#include "api/routes/system/config_paths.h"
#include "api/routes/system/config_redaction.h"
#include "api/routes/system/config_routes.h"
#include "api/routes/system/config_write_back.h"
#include "core/json.h"
#include "core/toml/format.h"
#include "support/scoped_env.h"

namespace corvexa::api::routes::system {
namespace {

TEST(ConfigMasks, CredentialsAndSecretsOfAddresses) {
  struct Case {
    std::string_view url;
    std::string_view credentials;
    std::string_view secrets;
  };
  const Case cases[] = {
      {"https://u:p@host:1/x?y#z", "https://***@host:1/x?y#z", "https://***@host:1/x?***"},
      {"https://user@host/", "https://***@host/", "https://***@host/"},
      {"https://a@b@host/p", "https://***@host/p", "https://***@host/p"},
      {"https://host/p@q?x=@y", "https://host/p@q?x=@y", "https://host/p@q?***"},
      {"user@host", "user@host", "user@host"},
      {"https://host/p#frag", "https://host/p#frag", "https://host/p#***"},
      {"https://host/p?", "https://host/p?", "https://host/p?***"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_url_credentials(c.url), c.credentials) << c.url;
    EXPECT_EQ(redact_url_secrets(c.url), c.secrets) << c.url;
  }
  EXPECT_TRUE(redact_url_map_credentials({}).empty());
}

TEST(ConfigRead, SecretsBecomeMarkersAndUnsetValuesNull) {
  types::KernelConfig config;
  Json doc = redacted_config_json(config, Json::object());
  EXPECT_EQ(doc.size(), 107u);
  EXPECT_EQ(doc["api_key"], "not set");
  EXPECT_EQ(doc["a2a"], nullptr);
  EXPECT_EQ(doc["thinking"], nullptr);
  EXPECT_EQ(doc["webhook_triggers"], nullptr);
  EXPECT_EQ(doc["users"], Json({{"count", 0}, {"names", Json::array()}}));
  EXPECT_EQ(doc["memory_emit"]["auth_token"], "not set");
  EXPECT_EQ(doc["workspaces_dir"], (config.home_dir / "workspaces").string());

  config.api_key = " ";
  config.memory.vector_store_url = "https://k:v@vec/db?key=1";
  config.provider_urls = {{"b", "http://x:y@b/"}, {"a", "http://a/"}};
  config.memory.decay_rate = std::numeric_limits<double>::infinity();
  doc = redacted_config_json(config, Json::object());
  EXPECT_EQ(doc["api_key"], "***");
  EXPECT_EQ(doc["memory"]["vector_store_url"], "https://***@vec/db?***");
  EXPECT_EQ(doc["provider_urls"], Json({{"a", "http://a/"}, {"b", "http://***@b/"}}));
  EXPECT_EQ(dump_json(doc["memory"]["decay_rate"]), "null");
}

TEST(ConfigRead, WebSearchAvailabilityReadsTheNamedVariables) {
  types::WebConfig web;
  web.tavily.api_key_env = "CONFIG_ROUTES_TEST_TAVILY";
  web.brave.api_key_env = "CONFIG_ROUTES_TEST_BRAVE";
  web.searxng.url = "   ";
  web.search_provider = types::SearchProvider::DuckDuckGo;
  testing::ScopedEnv blank{{"CONFIG_ROUTES_TEST_TAVILY", "  "}};
  EXPECT_FALSE(is_web_search_configured(web));
  {
    testing::ScopedEnv brave{{"CONFIG_ROUTES_TEST_BRAVE", "key"}};
    EXPECT_TRUE(is_web_search_configured(web));
  }
  web.searxng.url = "http://searx";
  EXPECT_TRUE(is_web_search_configured(web));
  const Json block = redacted_web(web);
  std::vector<std::string> keys;
  for (const auto& [key, value] : block.items()) keys.push_back(key);
  EXPECT_EQ(keys[4], "search_available");
}

TEST(ConfigWrite, WritablePaths) {
  const std::pair<std::string_view, bool> cases[] = {
      {"log_level", true},         {"tool_timeouts", true},          {"log_level.extra", false},
      {"web", false},              {"web.", false},                  {"web.search_provider", true},
      {"web.brave.max_results", true}, {"web.brave.api_key_env", false}, {"web.a.b.c", false},
      {"vault.password", false},   {"registry.api_base_url", false}, {"registry.owner", false},
      {"a2a.token", false},        {"Web.search_provider", false},  {"provider_urls", true},
      {"provider_urls.openai", true}, {"api_key", false},           {"network.shared_secret", false},
  };
  for (const auto& [path, writable] : cases) EXPECT_EQ(is_writable_config_path(path), writable) << path;
}

TEST(ConfigWrite, SecretKeysAnywhereInTheValue) {
  struct Case {
    Json value;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {Json({{"brave", {{"max_results", 3}, {"api_key_env", "X"}}}}), "api_key_env"},
      {Json::array({Json::object(), Json({{"token", 1}})}), "token"},
      {Json({{"API_KEY", 1}}), std::nullopt},
      {Json({{"notes", "api_key"}}), std::nullopt},
      {Json({{"a", {{"password", 1}}}, {"token", 2}}), "password"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrubbed_key_in_payload(c.value), c.found) << c.value.dump();
}

TEST(ConfigWrite, MasksSentBackRestoreTheStoredValues) {
  types::KernelConfig config;
  config.memory.vector_store_url = "https://k:v@vec/db?key=1";
  config.provider_urls = {{"openai", "https://u:p@api/v1"}};
  EXPECT_EQ(restore_redacted_config_value("memory.vector_store_url", "https://***@vec/db?***", config),
            "https://k:v@vec/db?key=1");
  EXPECT_EQ(restore_redacted_config_value("memory.vector_store_url", "https://other/", config), "https://other/");
  const Json map = restore_redacted_config_value(
      "provider_urls", Json({{"openai", "https://***@api/v1"}, {"fresh", "https://***@new/"}}), config);
  EXPECT_EQ(map, Json({{"openai", "https://u:p@api/v1"}, {"fresh", "https://***@new/"}}));
  EXPECT_EQ(restore_redacted_config_value("provider_urls.openai", "https://***@api/v1", config), "https://u:p@api/v1");
  types::KernelConfig bare;
  EXPECT_EQ(restore_redacted_config_value("memory.vector_store_url", "https://***@vec/db?***", bare),
            "https://***@vec/db?***");
}

TEST(ConfigWrite, JsonValuesAsTheEditorWritesThem) {
  const std::pair<Json, std::string_view> cases[] = {
      {Json(18446744073709551615ull), "18446744073709552000.0"},
      {Json(-5), "-5"},
      {Json(1.5), "1.5"},
      {Json::array({1, nullptr}), "[\n    1,\n    \"\",\n]"},
      {Json({{"b", 1}, {"a", true}}), "{ b = 1, a = true }"},
  };
  for (const auto& [json, toml] : cases) {
    auto text = core::toml::format_value(json_to_toml_edit_value(json));
    ASSERT_TRUE(text) << json.dump();
    EXPECT_EQ(*text, toml) << json.dump();
  }
}

TEST(ConfigWrite, ManagedConfigurationRefusesEveryWrite) {
  EXPECT_FALSE(guard_config_write("/etc/corvexa/config.toml"));
  testing::ScopedEnv managed{{"CORVEXA_CONFIG_MODE", " Managed "}};
  const auto refused = guard_config_write("/etc/corvexa/config.toml");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 423u);
  EXPECT_EQ(Json::parse(refused->body), Json({{"ok", false},
                                              {"error", "configuration is managed by the deployment"},
                                              {"code", "config_managed"},
                                              {"source", "/etc/corvexa/config.toml"}}));
}

TEST(ConfigSchemaDocument, OverlaysFollowTheSchema) {
  const Json doc = config_schema_document({"openai", "openai"}, {Json({{"id", "m"}, {"name", "M"}, {"provider", "openai"}})});
  EXPECT_EQ(doc["x-ui-options"]["/default_model/provider"]["select"], Json::array({"openai", "openai"}));
  EXPECT_EQ(doc["x-ui-options"]["/memory/decay_rate"], Json({{"min", 0}, {"max", 1}, {"step", 0.01}}));
  EXPECT_EQ(doc["x-ui-options"]["/memory/consolidation_interval_hours"]["number_select"][6], "168");
  EXPECT_EQ(dump_json(doc["x-ui-options"]["/memory/decay_rate"]["max"]), "1");
  EXPECT_EQ(doc["x-aux-tasks"].front(), "compression");
  const auto& refused = doc["x-non-writable"];
  // A key's own dotted paths sort before a longer key sharing its letters.
  const auto memory_field = std::find(refused.begin(), refused.end(), "memory.embedding_api_key_env");
  const auto memory_wiki = std::find(refused.begin(), refused.end(), "memory_wiki");
  ASSERT_NE(memory_field, refused.end());
  ASSERT_NE(memory_wiki, refused.end());
  EXPECT_LT(memory_field, memory_wiki);
}

}  // namespace
}  // namespace corvexa::api::routes::system
