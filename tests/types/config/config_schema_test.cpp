#include "types/config/config_schema.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/serde/serde.h"
#include "types/config/kernel_config.h"

namespace corvexa::types {
namespace {


const Json& schema() {
  static const Json document = kernel_config_schema();
  return document;
}

const Json& property(std::string_view key) { return schema().at("properties").at(std::string(key)); }

// The name of the definition a property refers to, directly or through one
// of its combinators, or empty.
std::string referenced(const Json& s) {
  if (s.contains("$ref")) return s["$ref"].get<std::string>().substr(std::string("#/definitions/").size());
  for (const char* combinator : {"allOf", "anyOf", "oneOf"}) {
    if (!s.contains(combinator)) continue;
    for (const auto& item : s[combinator]) {
      if (item.contains("$ref")) return referenced(item);
    }
  }
  if (s.contains("items")) return referenced(s["items"]);
  return {};
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

TEST(ConfigSchema, RootFrameAndKeyOrder) {
  const Json& doc = schema();
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"$schema", "title", "description", "type", "properties",
                                                    "definitions"}));
  EXPECT_EQ(doc["$schema"], "http://json-schema.org/draft-07/schema#");
  EXPECT_EQ(doc["title"], "KernelConfig");
  EXPECT_EQ(doc["description"], "Top-level kernel configuration.");
  EXPECT_FALSE(doc.contains("required"));
  EXPECT_FALSE(doc.contains("additionalProperties"));
  // Plain byte order, whatever the declaration order.
  const auto props = keys_of(doc["properties"]);
  EXPECT_TRUE(std::is_sorted(props.begin(), props.end()));
  EXPECT_EQ(props.front(), "a2a");
  const auto defs = keys_of(doc["definitions"]);
  EXPECT_TRUE(std::is_sorted(defs.begin(), defs.end()));
}

// Every declared top-level key is a property with a description, a shape,
// and a default unless it is one the writers leave out; every reference
// resolves to a definition.
TEST(ConfigSchema, EveryDeclaredKeyIsDescribed) {
  const Json& props = schema()["properties"];
  EXPECT_EQ(props.size(), kKernelConfigFieldCount);
  std::size_t seen = 0;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              ++seen;
              const std::string key(f.key);
              ASSERT_TRUE(props.contains(key)) << key;
              const Json& p = props[key];
              EXPECT_FALSE(p.value("description", std::string()).empty()) << key;
              EXPECT_EQ(p["description"], std::string(kernel_config_key_description(key))) << key;
              const bool shaped = p.contains("type") || p.contains("allOf") || p.contains("anyOf") || p.contains("$ref");
              EXPECT_TRUE(shaped) << key;
              const std::string def = referenced(p);
              if (!def.empty()) {
                EXPECT_TRUE(schema()["definitions"].contains(def)) << key << " -> " << def;
              }
            }(),
            ...);
      },
      serde::description<KernelConfig>.fields);
  EXPECT_EQ(seen, kKernelConfigFieldCount);
}

TEST(ConfigSchema, DefaultsComeFromTheDefaultRecord) {
  const KernelConfig defaults;
  struct Case {
    const char* key;
    Json expected;  // null: no "default" key
  };
  const Case cases[] = {
      {"config_version", 1},
      {"log_level", "info"},
      {"api_listen", "127.0.0.1:4545"},
      {"strict_config", false},
      {"network_enabled", false},
      {"qwen_code_path", Json::value_t::discarded},
      {"tool_timeouts", Json::object()},
      {"max_upload_size_bytes", 10485760},
      {"max_request_body_bytes", 8388608},
      {"update_channel", "stable"},
      {"mode", "default"},
      {"memory", serde::to_json_value(defaults.memory)},
      {"terminal", serde::to_json_value(defaults.terminal)},
  };
  for (const auto& c : cases) {
    const Json& p = property(c.key);
    ASSERT_TRUE(p.contains("default")) << c.key;
    if (c.expected.is_discarded()) {
      EXPECT_TRUE(p["default"].is_null()) << c.key;
    } else {
      EXPECT_EQ(p["default"], c.expected) << c.key;
    }
  }
  // Lists and optional values the writers leave out, and the flag whose false
  // they leave out, show no default.
  for (const char* key : {"cors_origin", "trusted_hosts", "users", "radur_max_iterations", "default_routing",
                          "trust_forwarded_for", "workflow_default_total_timeout_secs", "fx"}) {
    EXPECT_FALSE(property(key).contains("default")) << key;
  }
}

TEST(ConfigSchema, ValueForms) {
  const Json& iterations = property("radur_max_iterations");
  EXPECT_EQ(iterations["type"], Json::array({"integer", "null"}));
  EXPECT_EQ(iterations["format"], "uint32");
  EXPECT_EQ(iterations["minimum"].dump(), "0.0");

  EXPECT_EQ(property("max_upload_size_bytes")["format"], "uint");
  EXPECT_EQ(property("tool_timeout_secs")["format"], "uint64");
  EXPECT_EQ(property("tool_timeouts")["additionalProperties"]["format"], "uint64");
  EXPECT_EQ(property("cron_session_warn_fraction")["format"], "double");

  // An optional section: anyOf with the bare reference and null, no allOf.
  const Json& routing = property("default_routing");
  EXPECT_EQ(keys_of(routing), (std::vector<std::string>{"description", "anyOf"}));
  EXPECT_EQ(routing["anyOf"][0], Json({{"$ref", "#/definitions/ModelRoutingConfig"}}));
  EXPECT_EQ(routing["anyOf"][1], Json({{"type", "null"}}));

  // A section with a description and a default: the reference moves to allOf.
  const Json& memory = property("memory");
  EXPECT_EQ(keys_of(memory), (std::vector<std::string>{"description", "default", "allOf"}));
  EXPECT_EQ(memory["allOf"], Json::array({Json({{"$ref", "#/definitions/MemoryConfig"}})}));

  // A list of records keeps its bare reference inside "items".
  const Json& users = property("users");
  EXPECT_EQ(users["type"], "array");
  EXPECT_EQ(users["items"], Json({{"$ref", "#/definitions/UserConfig"}}));

  // Enumerations list their texts.
  const Json& mode = schema()["definitions"]["KernelMode"];
  EXPECT_EQ(mode["enum"], Json::array({"stable", "default", "dev"}));

  // A section still kept as read is an open object.
  const Json& raw = schema()["definitions"]["BackgroundConfig"];
  EXPECT_EQ(raw["type"], "object");
  EXPECT_TRUE(raw.contains("additionalProperties"));
}

// A nested record's fields come with their own defaults and required keys.
TEST(ConfigSchema, DefinitionsDescribeTheirFields) {
  const Json& memory = schema()["definitions"]["MemoryConfig"];
  ASSERT_TRUE(memory.contains("properties"));
  const KernelConfig defaults;
  EXPECT_EQ(memory["properties"]["embedding_model"]["default"], defaults.memory.embedding_model);
  for (const auto& [name, def] : schema()["definitions"].items()) {
    if (!def.contains("properties")) continue;
    for (const auto& key : def.value("required", Json::array())) {
      EXPECT_TRUE(def["properties"].contains(key.get<std::string>())) << name << "." << key;
    }
  }
}

// The typed sections of tools, skills, the browser and speech: their
// properties in byte order, the number formats their widths give, and the
// nested blocks as shared definitions with descriptions of their own.
TEST(ConfigSchema, ToolSkillBrowserAndSpeechSections) {
  const Json& defs = schema()["definitions"];
  const Json& tts = defs["TtsConfig"];
  EXPECT_EQ(tts["description"], "Text-to-speech configuration.");
  EXPECT_EQ(keys_of(tts["properties"]),
            (std::vector<std::string>{"custom", "elevenlabs", "enabled", "google", "max_text_length", "openai",
                                      "output_format", "provider", "timeout_secs"}));
  EXPECT_EQ(tts["properties"]["max_text_length"]["format"], "uint");
  EXPECT_EQ(tts["properties"]["timeout_secs"]["format"], "uint64");
  EXPECT_EQ(tts["properties"]["provider"]["type"], Json::array({"string", "null"}));
  EXPECT_FALSE(tts.contains("required"));
  EXPECT_EQ(referenced(tts["properties"]["google"]), "TtsGoogleConfig");
  EXPECT_EQ(defs["TtsGoogleConfig"]["properties"]["pitch"]["format"], "float");
  EXPECT_EQ(defs["TtsOpenAiConfig"]["properties"]["speed"]["description"], "Speed: 0.25 to 4.0. Default: 1.0.");
  EXPECT_EQ(defs["CustomTtsConfig"]["properties"]["model"]["default"], "tts-1");

  const Json& browser = defs["BrowserConfig"]["properties"];
  EXPECT_EQ(browser["viewport_width"]["format"], "uint32");
  EXPECT_EQ(browser["max_sessions"]["format"], "uint");
  EXPECT_EQ(browser["idle_timeout_secs"]["format"], "uint64");
  EXPECT_EQ(browser["cdp_endpoint"]["default"], Json());

  const Json& skills = defs["SkillsConfig"];
  EXPECT_EQ(skills["description"], "Skills configuration.");
  EXPECT_EQ(skills["properties"]["env_passthrough_denied_patterns"]["default"].size(), 7u);
  EXPECT_EQ(referenced(skills["properties"]["promotion"]), "RegistryPromotionConfig");
  EXPECT_EQ(defs["RegistryPromotionConfig"]["properties"]["mode"]["default"], "fork");
  EXPECT_EQ(defs["RegistryPromotionMode"]["enum"], Json::array({"fork", "direct_push"}));

  EXPECT_EQ(keys_of(defs["ToolInvokeConfig"]["properties"]), (std::vector<std::string>{"allowlist", "enabled"}));
  EXPECT_EQ(defs["WebFetchConfig"]["properties"]["max_chars"]["format"], "uint");
  EXPECT_EQ(defs["WebConfig"]["description"], "Web tools configuration (search + fetch).");
}

TEST(ConfigSchema, GeneratedTwiceIsIdentical) { EXPECT_EQ(kernel_config_schema().dump(), schema().dump()); }

}  // namespace
}  // namespace corvexa::types
