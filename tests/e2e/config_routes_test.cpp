// The configuration routes of the built daemon: the masked read, the schema
// (checked by an independent validator), the single-key write with its mask
// round trip and refusals, and the export of config.toml.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/json.h"
#include "core/serde/serde.h"
#include "core/toml/to_value.h"
#include "support/daemon_suite.h"
#include "support/suite_daemon.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

constexpr std::string_view kMaster = "e2e-config-master-0123456789abcdef";
constexpr std::string_view kVectorUrl = "https://vec:hunter2@vectors.example.org/db?token=s3cret#frag";
constexpr std::string_view kProviderUrl = "https://bob:pa55word@llm.example.org:8443/v1";

std::string seeded_config() {
  return "# operator notes stay\n"
         "config_version = 2\n"
         "api_key = \"" +
         std::string(kMaster) +
         "\"\n"
         "log_level = \"info\"  # the level\n"
         "[memory]\n"
         "vector_store_url = \"" +
         std::string(kVectorUrl) +
         "\"\n"
         "[provider_urls]\n"
         "custom = \"" +
         std::string(kProviderUrl) + "\"\n";
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

class ConfigRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    suite_ = new SuiteDaemon(CORVEXA_DAEMON_PATH, seeded_config());
    ASSERT_NE(suite_->port(), 0) << suite_->error_output();
  }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }
  static std::string auth() { return "Authorization: Bearer " + std::string(kMaster) + "\r\n"; }
  static Json get(std::string_view path) {
    const WireResponse answer = http_get(suite_->port(), path, auth());
    EXPECT_EQ(answer.status, 200u) << path << " " << answer.body;
    return Json::parse(answer.body, nullptr, false);
  }
  static WireResponse post_set(const Json& body) {
    const std::string text = body.dump();
    const auto answers = http_exchange(
        suite_->port(), "POST /api/config/set HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth() +
                            "Content-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
                            "\r\nConnection: close\r\n\r\n" + text);
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? WireResponse{} : answers[0];
  }
  static std::string config_text() { return read_text(suite_->home() / "config.toml"); }

  static inline SuiteDaemon* suite_ = nullptr;
};

TEST_F(ConfigRoutes, ReadShowsEveryKeyAndNoSecret) {
  const Json doc = get("/api/config");
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc.size(), 107u);
  EXPECT_EQ(doc.begin().key(), "home_dir");
  EXPECT_EQ((--doc.end()).key(), "tool_timeouts");
  EXPECT_EQ(doc["api_key"], "***");
  EXPECT_EQ(doc["memory"]["vector_store_url"], "https://***@vectors.example.org/db?***");
  EXPECT_EQ(doc["provider_urls"]["custom"], "https://***@llm.example.org:8443/v1");
  EXPECT_EQ(doc["network"]["shared_secret"], "not set");
  EXPECT_EQ(doc["web"].begin().key(), "enabled");
  EXPECT_TRUE(doc["web"].contains("search_available"));
  const std::string text = doc.dump();
  for (const std::string_view secret : {std::string_view("hunter2"), std::string_view("pa55word"),
                                        std::string_view("s3cret"), kMaster}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

// A masked address sent back unchanged keeps the stored one; a new address
// is stored as sent; every write keeps the file's comments.
TEST_F(ConfigRoutes, MaskSentBackKeepsTheStoredValue) {
  const Json before = get("/api/config");
  Json urls = before["provider_urls"];
  urls["fresh"] = "https://new.example.org/v1";
  WireResponse answer = post_set({{"path", "provider_urls"}, {"value", urls}});
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(Json::parse(answer.body)["status"], "applied") << answer.body;
  answer = post_set({{"path", "memory.vector_store_url"}, {"value", before["memory"]["vector_store_url"]}});
  ASSERT_EQ(answer.status, 200u) << answer.body;

  const std::string text = config_text();
  EXPECT_NE(text.find(std::string(kProviderUrl)), std::string::npos) << text;
  EXPECT_NE(text.find(std::string(kVectorUrl)), std::string::npos) << text;
  EXPECT_NE(text.find("https://new.example.org/v1"), std::string::npos) << text;
  EXPECT_EQ(text.find("***"), std::string::npos) << text;
  EXPECT_NE(text.find("# operator notes stay"), std::string::npos) << text;
  const Json after = get("/api/config");
  EXPECT_EQ(after["provider_urls"]["fresh"], "https://new.example.org/v1");
  EXPECT_EQ(after["memory"]["vector_store_url"], before["memory"]["vector_store_url"]);
  EXPECT_TRUE(std::filesystem::exists(suite_->home() / "backups" / "config.toml.prev"));
}

TEST_F(ConfigRoutes, SingleKeyWriteReachesTheRunningDaemon) {
  WireResponse answer = post_set({{"path", "log_level"}, {"value", "debug"}});
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(Json::parse(answer.body), Json({{"status", "applied"}, {"path", "log_level"}}));
  EXPECT_EQ(get("/api/config")["log_level"], "debug");
  EXPECT_NE(config_text().find("log_level = \"debug\"  # the level"), std::string::npos) << config_text();
  // Writing the value the daemon already runs with changes nothing.
  answer = post_set({{"path", "log_level"}, {"value", "debug"}});
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(Json::parse(answer.body)["status"], "no_changes") << answer.body;

  // The search engines are built at boot: the value is stored, and the
  // running daemon keeps the old one until it restarts.
  answer = post_set({{"path", "web.brave.max_results"}, {"value", 7}});
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(Json::parse(answer.body)["status"], "applied_partial") << answer.body;
  EXPECT_NE(config_text().find("max_results = 7"), std::string::npos) << config_text();
  EXPECT_EQ(get("/api/config")["web"]["brave"]["max_results"], 5);

  // A reset puts the default back.
  answer = post_set({{"path", "log_level"}, {"value", nullptr}});
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(get("/api/config")["log_level"], "info");
}

// A reset of a whole top-level table whose default is empty empties it in
// the running daemon as well as in the file, as a reset of a plain key does.
TEST_F(ConfigRoutes, ResetOfAWholeTableReachesTheRunningDaemon) {
  const Json urls = Json::object({{"reset-me", "https://reset.example.org/v1"}});
  Json body = Json::object();
  body["path"] = "provider_urls";
  body["value"] = urls;
  WireResponse answer = post_set(body);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(get("/api/config")["provider_urls"], urls) << answer.body;
  answer = post_set({{"path", "provider_urls"}, {"value", nullptr}});
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(Json::parse(answer.body)["status"], "applied") << answer.body;
  EXPECT_EQ(get("/api/config")["provider_urls"], Json::object());
  const auto file = core::toml::parse_to_value(config_text());
  ASSERT_TRUE(file.has_value()) << config_text();
  const auto* table = core::serde::find(file->as_map(), "provider_urls");
  ASSERT_NE(table, nullptr) << config_text();
  EXPECT_TRUE(table->is_map() && table->as_map().empty()) << config_text();
}

TEST_F(ConfigRoutes, RefusedWritesLeaveTheFileAlone) {
  struct Case {
    Json body;
    unsigned status;
    std::string error;
  };
  const std::string file = (suite_->home() / "config.toml").string();
  const Case cases[] = {
      {Json({{"value", 1}}), 400, "missing 'path' field"},
      {Json({{"path", "log_level"}}), 400, "missing 'value' field"},
      {Json({{"path", ""}, {"value", 1}}), 400, "config path must not be empty"},
      {Json({{"path", "../etc"}, {"value", 1}}), 400,
       "config path '../etc' is not a valid key path (no filesystem separators allowed)"},
      {Json({{"path", "web..x"}, {"value", 1}}), 400,
       "config path 'web..x' is not a valid key path (no filesystem separators allowed)"},
      {Json({{"path", "web.a b"}, {"value", 1}}), 400,
       "config path segment 'a b' contains disallowed characters (only ASCII alphanumeric, '_', and '-' are "
       "permitted)"},
      {Json({{"path", "api_key"}, {"value", "x"}}), 403,
       "config path 'api_key' is not user-tunable via /api/config/set; edit " + file + " directly to change it"},
      {Json({{"path", "web.brave.api_key_env"}, {"value", "X"}}), 403,
       "config path 'web.brave.api_key_env' is not user-tunable via /api/config/set; edit " + file +
           " directly to change it"},
      {Json({{"path", "web.brave"}, {"value", {{"max_results", 3}, {"api_key_env", "X"}}}}), 403,
       "value posted to 'web.brave' contains 'api_key_env', which is not user-tunable via /api/config/set; post "
       "the other fields individually (e.g. 'web.brave.<field>') and edit 'api_key_env' in " +
           file + " directly"},
      {Json({{"path", "max_cron_jobs"}, {"value", "many"}}), 400, "invalid config after edit: "},
  };
  const std::string before = config_text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    const WireResponse answer = post_set(c.body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    const Json body = Json::parse(answer.body, nullptr, false);
    EXPECT_EQ(body.value("status", ""), "error");
    EXPECT_TRUE(body.value("error", "").starts_with(c.error)) << answer.body;
  }
  EXPECT_EQ(config_text(), before);
}

TEST_F(ConfigRoutes, SchemaCarriesTheEditorOverlays) {
  const Json schema = get("/api/config/schema");
  std::vector<std::string> keys;
  for (const auto& [key, value] : schema.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"$schema", "title", "description", "type", "properties", "definitions",
                                            "x-sections", "x-ui-options", "x-aux-tasks", "x-non-writable"}));
  EXPECT_EQ(schema["properties"].size(), 142u);
  EXPECT_EQ(schema["x-sections"].size(), 79u);
  EXPECT_EQ(schema["x-sections"][0]["fields"].size(), 39u);
  EXPECT_EQ(schema["x-ui-options"].size(), 53u);
  EXPECT_EQ(schema["x-aux-tasks"].size(), 9u);
  const auto& refused = schema["x-non-writable"];
  EXPECT_TRUE(std::is_sorted(refused.begin(), refused.end()));
  EXPECT_NE(std::find(refused.begin(), refused.end(), "api_key"), refused.end());
  EXPECT_NE(std::find(refused.begin(), refused.end(), "memory.embedding_api_key_env"), refused.end());
  EXPECT_EQ(std::find(refused.begin(), refused.end(), "web.enabled"), refused.end());
  EXPECT_EQ(std::find(refused.begin(), refused.end(), "log_level"), refused.end());
  // The schema shows defaults, never the running values.
  EXPECT_EQ(schema["properties"]["log_level"]["default"], "info");
}

TEST_F(ConfigRoutes, ExportIsTheFileByteForByte) {
  const WireResponse answer = http_get(suite_->port(), "/api/config/export", auth());
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(answer.body, config_text());
  std::string type;
  std::string disposition;
  for (const auto& [name, value] : answer.headers) {
    if (name == "content-type") type = value;
    if (name == "content-disposition") disposition = value;
  }
  EXPECT_EQ(type, "application/toml");
  EXPECT_EQ(disposition, "attachment; filename=\"corvexa-config.toml\"");
}

// ajv, which shares no code with the daemon, checks the full sample
// configuration against the schema the daemon serves, and refuses a
// document that breaks it.
TEST_F(ConfigRoutes, IndependentValidatorAcceptsTheSampleConfiguration) {
  const std::filesystem::path checker = std::filesystem::path(CORVEXA_SCHEMA_CHECK_DIR);
  if (!std::filesystem::exists(checker / "node_modules" / "ajv")) {
    GTEST_SKIP() << "ajv is not installed: run scripts/install-deps.sh";
  }
  const WireResponse answer = http_get(suite_->port(), "/api/config/schema", auth());
  ASSERT_EQ(answer.status, 200u);
  auto tree = core::toml::parse_to_value(read_text(std::filesystem::path(CORVEXA_FIXTURE_DIR) / "config_full.toml"));
  ASSERT_TRUE(tree.has_value());
  Json sample = core::serde::to_json_value(*tree);
  TempDir dir;
  write_file(dir.path() / "schema.json", answer.body);
  write_file(dir.path() / "sample.json", sample.dump());
  Json broken = sample;
  broken["max_cron_jobs"] = "many";
  broken["memory"]["decay_rate"] = "fast";
  write_file(dir.path() / "broken.json", broken.dump());

  const auto run = [&](const char* document) {
    const std::string command = "node '" + (checker / "validate.mjs").string() + "' '" +
                                (dir.path() / "schema.json").string() + "' '" + (dir.path() / document).string() +
                                "' > '" + (dir.path() / "out.txt").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(dir.path() / "out.txt"));
  };
  const auto [valid_status, valid_out] = run("sample.json");
  EXPECT_EQ(valid_status, 0) << valid_out;
  const auto [broken_status, broken_out] = run("broken.json");
  EXPECT_EQ(broken_status, 1) << broken_out;
  EXPECT_NE(broken_out.find("/max_cron_jobs"), std::string::npos) << broken_out;
  EXPECT_NE(broken_out.find("/memory/decay_rate"), std::string::npos) << broken_out;
}


// A home without config.toml: quick initialisation writes one naming a
// provider, loads it, and never writes over it again.
TEST(QuickInit, WritesAMinimalConfigurationOnce) {
  SuiteDaemon daemon(CORVEXA_DAEMON_PATH, "");
  ASSERT_NE(daemon.port(), 0) << daemon.error_output();
  const auto post = [&] {
    const auto answers = http_exchange(daemon.port(),
                                       "POST /api/init HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                       "application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? WireResponse{} : answers[0];
  };
  const WireResponse first = post();
  ASSERT_EQ(first.status, 200u) << first.body;
  const Json answer = Json::parse(first.body);
  EXPECT_EQ(answer["status"], "initialized");
  const std::string text = read_text(daemon.home() / "config.toml");
  // The load that follows the write upgrades the file to the current
  // version in the canonical layout; the choice it holds stays.
  EXPECT_NE(text.find("[default_model]"), std::string::npos) << text;
  EXPECT_NE(text.find("provider = \"" + answer["provider"].get<std::string>() + "\""), std::string::npos) << text;
  EXPECT_EQ(std::filesystem::status(daemon.home() / "config.toml").permissions() &
                (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);

  const WireResponse second = post();
  ASSERT_EQ(second.status, 200u) << second.body;
  EXPECT_EQ(Json::parse(second.body)["status"], "already_initialized");
  EXPECT_EQ(read_text(daemon.home() / "config.toml"), text);
}


// A write on a home without config.toml creates the file, its owner's alone.
TEST(ConfigSetOnAFreshHome, CreatesTheFileOwnerOnly) {
  SuiteDaemon daemon(CORVEXA_DAEMON_PATH, "");
  ASSERT_NE(daemon.port(), 0) << daemon.error_output();
  const std::string body = R"({"path":"log_level","value":"warn"})";
  const auto answers = http_exchange(daemon.port(), "POST /api/config/set HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                                    "application/json\r\nContent-Length: " +
                                                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_EQ(answers[0].status, 200u) << answers[0].body;
  const auto file = daemon.home() / "config.toml";
  EXPECT_NE(read_text(file).find("log_level = \"warn\""), std::string::npos) << read_text(file);
  EXPECT_EQ(std::filesystem::status(file).permissions() &
                (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
}

}  // namespace
}  // namespace corvexa::testing
