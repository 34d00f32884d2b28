#include "types/config/kernel_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/serde/serde.h"
#include "core/toml/to_value.h"
#include "support/scoped_env.h"

namespace corvexa::types {
namespace {

using serde::Value;

// The report of a failed read, or "ok".
std::string text_report(std::string_view text) {
  auto r = kernel_config_from_toml(text);
  return r ? "ok" : r.error().display();
}
std::string text_message(std::string_view text) {
  auto r = kernel_config_from_toml(text);
  return r ? "ok" : r.error().message();
}
// The value face over the parse of `text`.
std::expected<KernelConfig, KernelConfigError> from_tree_text(std::string_view text) {
  auto tree = core::toml::parse_to_value(text);
  EXPECT_TRUE(tree.has_value()) << text;
  return kernel_config_from_tree(std::move(*tree));
}
std::string tree_report(std::string_view text) {
  auto r = from_tree_text(text);
  return r ? "ok" : r.error().display();
}

std::string fixture_text() {
  std::ifstream in(std::string(CORVEXA_FIXTURE_DIR) + "/config_full.toml", std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

class KernelConfigTest : public ::testing::Test {
 protected:
  // The default home directory comes from the environment: pin it.
  testing::ScopedEnv env{{"RADUR_OSTREL_HOME", "/srv/ostrel-home"}, {"CORVEXA_HOME", std::nullopt}};
};

TEST(KernelConfigDirs, WithoutAHomeTheDataFolderStaysEmptyNotRelative) {
  // An empty home (no safe one could be settled) must not become "data" in
  // whatever the working folder is: start-up then refuses with the reason.
  EXPECT_EQ(default_data_dir(""), std::filesystem::path());
  EXPECT_EQ(default_data_dir("/srv/h"), std::filesystem::path("/srv/h/data"));
}

TEST_F(KernelConfigTest, DirectoriesNotNamedInTheFileComeFromTheHomeAfterTheRead) {
  auto named = kernel_config_from_toml("home_dir = \"/elsewhere\"\n");
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->home_dir, "/elsewhere");
  EXPECT_EQ(named->data_dir, "/srv/ostrel-home/data");
  auto both = kernel_config_from_toml("data_dir = \"/d\"\n");
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->home_dir, "/srv/ostrel-home");
  EXPECT_EQ(both->data_dir, "/d");
}

TEST_F(KernelConfigTest, DefaultRecordHoldsEveryDefault) {
  const KernelConfig c;
  EXPECT_EQ(c.config_version, 2u);
  EXPECT_EQ(c.home_dir, "/srv/ostrel-home");
  EXPECT_EQ(c.data_dir, "/srv/ostrel-home/data");
  EXPECT_EQ(c.log_level, "info");
  EXPECT_EQ(c.api_listen, "127.0.0.1:4545");
  EXPECT_EQ(c.language, "en");
  EXPECT_EQ(c.mode, KernelMode::Default);
  EXPECT_EQ(c.usage_footer, UsageFooterMode::Full);
  EXPECT_EQ(c.update_channel, UpdateChannel::Stable);
  EXPECT_EQ(c.mcp_runtime_store, McpRuntimeStore::File);
  EXPECT_EQ(c.cron_session_compaction_mode, CronCompactionMode::Prune);
  EXPECT_EQ(c.cron_session_warn_fraction, 0.8);
  EXPECT_EQ(c.cron_session_warn_total_tokens, 200000u);
  EXPECT_FALSE(c.cron_session_max_tokens.has_value());
  EXPECT_TRUE(c.prompt_caching);
  EXPECT_FALSE(c.strict_config || c.network_enabled || c.trust_forwarded_for || c.passkey_enabled ||
               c.external_auth_proxy || c.stable_prefix_mode);
  EXPECT_EQ(c.max_cron_jobs, 500u);
  EXPECT_EQ(c.max_upload_size_bytes, 10485760u);
  EXPECT_EQ(c.max_request_body_bytes, 8388608u);
  EXPECT_EQ(c.tool_timeout_secs, 120u);
  EXPECT_EQ(c.default_model.api_key_env, "OSTREL_API_KEY");
  EXPECT_FALSE(c.a2a || c.thinking || c.default_routing || c.webhook_triggers);
}

TEST_F(KernelConfigTest, EmptyDocumentIsTheDefaultRecordAtVersionOne) {
  KernelConfig expected;
  expected.config_version = 1;
  for (auto read : {kernel_config_from_toml(""), kernel_config_from_tree(Value::map()),
                    kernel_config_from_tree(Value::array())}) {
    ASSERT_TRUE(read.has_value()) << read.error().display();
    EXPECT_EQ(*read, expected);
  }
}

TEST_F(KernelConfigTest, FieldIdentificationIsExact) {
  const struct {
    std::string_view key;
    std::size_t index;
  } cases[] = {
      {"config_version", 0}, {"api_listen", 4},      {"listen_addr", 4},        {"approval", 62},
      {"approval_policy", 62}, {"background", 141},  {"session", 99},           {"cors_origins", 142},
      {"Config_version", 142}, {"api-listen", 142},  {" api_listen", 142},      {"", 142},
  };
  for (const auto& c : cases) EXPECT_EQ(kernel_config_field_index(c.key), c.index) << c.key;
}

TEST_F(KernelConfigTest, AliasesAndTheirDuplicates) {
  auto c = kernel_config_from_toml("listen_addr = \"0.0.0.0:1\"\napproval_policy = { timeout_secs = 5 }\n");
  ASSERT_TRUE(c.has_value()) << c.error().display();
  EXPECT_EQ(c->api_listen, "0.0.0.0:1");
  EXPECT_EQ(c->approval.timeout_secs, 5u);
  // The duplicate belongs to no value: it points at the document, with no path.
  EXPECT_EQ(text_report("api_listen = \"a\"\nlisten_addr = \"b\"\n"),
            "TOML parse error at line 1, column 1\n  |\n1 | api_listen = \"a\"\n  | ^^^^^^^^^^^^^^^^\n"
            "duplicate field `api_listen`\n");
  EXPECT_EQ(text_message("approval_policy = {}\n[approval]\n"), "duplicate field `approval`");
  auto dup = from_tree_text("approval = {}\napproval_policy = {}\n");
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().display(), "duplicate field `approval`\n");
  // An error inside an aliased key names the key as written.
  EXPECT_EQ(tree_report("listen_addr = 5\n"), "invalid type: integer `5`, expected a string\nin `listen_addr`\n");
}

TEST_F(KernelConfigTest, TextFaceReportsPointAtTheOffendingValue) {
  struct Case {
    std::string text;
    std::string report;
  };
  const Case cases[] = {
      {"max_radur_call_depth = -1\n",
       "TOML parse error at line 1, column 24\n  |\n1 | max_radur_call_depth = -1\n  |                        ^^\n"
       "invalid value: integer `-1`, expected u32\n"},
      {"log_level = \"x\"\n[session]\nretention_days = \"30\"\n",
       "TOML parse error at line 3, column 18\n  |\n3 | retention_days = \"30\"\n  |                  ^^^^\n"
       "invalid type: string \"30\", expected u32\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_report(c.text), c.report) << c.text;
}

TEST_F(KernelConfigTest, ValueReadersRefuseWithTheirTypeTexts) {
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"max_radur_call_depth = 4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"max_cron_jobs = 1.5", "invalid type: floating point `1.5`, expected usize"},
      {"max_history_messages = -3", "invalid value: integer `-3`, expected usize"},
      {"memory_fact_budget_percent = 256", "invalid value: integer `256`, expected u8"},
      {"tool_timeout_secs = true", "invalid type: boolean `true`, expected u64"},
      {"cron_session_warn_fraction = \"x\"", "invalid type: string \"x\", expected f64"},
      {"strict_config = 1", "invalid type: integer `1`, expected a boolean"},
      {"log_level = 1", "invalid type: integer `1`, expected a string"},
      {"home_dir = 1", "invalid type: integer `1`, expected path string"},
      {"cors_origin = \"x\"", "invalid type: string \"x\", expected a sequence"},
      {"provider_urls = []", "invalid type: sequence, expected a map"},
      {"provider_max_retries = { a = -1 }", "invalid value: integer `-1`, expected u32"},
      {"a2a = 5", "invalid type: integer `5`, expected struct A2aConfig"},
      {"users = [{name = \"a\"}, 5]", "invalid type: integer `5`, expected struct UserConfig"},
      {"users = [{}]", "missing field `name`"},
      {"[users]\nname = \"a\"", "invalid type: map, expected a sequence"},
      {"auth_profiles = 1", "invalid type: integer `1`, expected a map"},
      {"auth_profiles = { openai = {} }", "invalid type: map, expected a sequence"},
      {"auth_profiles = { openai = [1] }", "invalid type: integer `1`, expected struct AuthProfile"},
      {"session = []\nqueue = [1, 2, 3, {}, 5, 6]", "invalid length 6, expected fewer elements in array"},
      {"default_model = [\"x\"]", "invalid type: sequence, expected struct DefaultModelConfig"},
      // Unknown keys are walked and dropped, whatever they hold.
      {"no_such_key = 1\n[no_such_table]\nx = [{ y = 1979-05-27 }]", "ok"},
      // Literal overflow is the parser's.
      {"no_such_key = 1e400", "floating-point number overflowed"},
      {"no_such_key = 170141183460469231731687303715884105728", "integer number overflowed"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_message(c.text), c.message) << c.text;
}

TEST_F(KernelConfigTest, KeysAreCheckedInByteOrderAndPathsSkipListPositions) {
  // Two wrong entries: the one whose key sorts first is reported.
  EXPECT_EQ(text_message("tool_timeout_secs = \"x\"\napi_key = 1\n"), "invalid type: integer `1`, expected a string");
  auto second = from_tree_text(
      "[[session.context_injection]]\nname = \"a\"\ncontent = \"b\"\n[[session.context_injection]]\nname = \"c\"\n");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().display(), "missing field `content`\nin `session.context_injection`\n");
  EXPECT_EQ(tree_report("[session.reset]\nmode = 1\n"),
            "invalid type: integer `1`, expected string only\nin `session.reset.mode`\n");
  EXPECT_EQ(tree_report("users = [{ name = \"a\" }, true]"), "invalid type: boolean `true`, expected struct UserConfig\nin `users`\n");
}

TEST_F(KernelConfigTest, ValueFaceTakesDateTimesAsTextAndShowsPaths) {
  auto c = from_tree_text("log_level = 1979-05-27\ncors_origin = [1979-05-27T07:32:00Z]\n");
  ASSERT_TRUE(c.has_value()) << c.error().display();
  EXPECT_EQ(c->log_level, "1979-05-27");
  EXPECT_EQ(c->cors_origin, std::vector<std::string>{"1979-05-27T07:32:00Z"});
  EXPECT_EQ(text_message("log_level = 1979-05-27"), "invalid type: datetime, expected a string");
  EXPECT_EQ(text_message("workspaces_dir = 1979-05-27"), "invalid type: datetime, expected path string");
  EXPECT_EQ(tree_report("max_cron_jobs = 1979-05-27"),
            "invalid type: string \"1979-05-27\", expected usize\nin `max_cron_jobs`\n");
  EXPECT_EQ(tree_report("config_version = \"2\""),
            "invalid type: string \"2\", expected u32\nin `config_version`\n");
  EXPECT_EQ(tree_report("[session]\nretention_days = -1"),
            "invalid value: integer `-1`, expected u32\nin `session.retention_days`\n");
}

TEST_F(KernelConfigTest, ScalarsListsAndMapsReadAsWritten) {
  auto c = kernel_config_from_toml(
      "cron_session_warn_fraction = 1\ninclude = [\"extra.toml\"]\nmemory_fact_budget_percent = 255\n"
      "[provider_request_timeout_secs]\nzeta = 1\nalpha = 18446744073709551615\n");
  ASSERT_TRUE(c.has_value()) << c.error().display();
  EXPECT_EQ(c->cron_session_warn_fraction, 1.0);
  EXPECT_EQ(c->include, std::vector<std::string>{"extra.toml"});
  EXPECT_EQ(c->memory_fact_budget_percent, 255);
  EXPECT_EQ(c->provider_request_timeout_secs.begin()->first, "alpha");
  EXPECT_EQ(c->provider_request_timeout_secs.at("alpha"), 18446744073709551615u);
  EXPECT_EQ(c->config_version, 1u);
}

TEST_F(KernelConfigTest, PositionalFormFillsFieldsInDeclarationOrder) {
  Value three = Value::array({Value::uinteger(2), Value::string("/h"), Value::string("/d")});
  auto c = kernel_config_from_tree(three);
  ASSERT_TRUE(c.has_value()) << c.error().display();
  KernelConfig expected;
  expected.home_dir = "/h";
  expected.data_dir = "/d";
  EXPECT_EQ(*c, expected);

  // Each element read by its field's type; the first refusal ends the read.
  auto wrong = kernel_config_from_tree(Value::array({Value::string("2")}));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message(), "invalid type: string \"2\", expected u32");

  KernelConfig defaults;
  Value all = serde::to_value(defaults, serde::Shape::Positional);
  ASSERT_EQ(all.as_array().size(), kKernelConfigFieldCount);
  auto back = kernel_config_from_tree(all);
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(*back, defaults);
  all.as_array().push_back(Value::uinteger(1));
  auto surplus = kernel_config_from_tree(all);
  ASSERT_FALSE(surplus.has_value());
  EXPECT_EQ(surplus.error().message(), "invalid length 143, expected fewer elements in array");

  auto scalar = kernel_config_from_tree(Value::string("x"));
  ASSERT_FALSE(scalar.has_value());
  EXPECT_EQ(scalar.error().message(), "invalid type: string \"x\", expected struct KernelConfig");
}

TEST_F(KernelConfigTest, EnumerationsAcceptNamesAndTheOneEntryTableForm) {
  const struct {
    std::string_view text;
    std::string_view outcome;  // the usage footer read, or the error
  } cases[] = {
      {"usage_footer = \"tokens\"", "tokens"},
      {"usage_footer = { tokens = {} }", "tokens"},
      {"usage_footer = { tokens = [] }", "tokens"},
      {"[usage_footer.cost]", "cost"},
      {"usage_footer = \"Tokens\"", "unknown variant `Tokens`, expected one of `off`, `tokens`, `cost`, `full`"},
      {"usage_footer = \"\"", "unknown variant ``, expected one of `off`, `tokens`, `cost`, `full`"},
      {"usage_footer = {}", "wanted exactly 1 element, found 0 elements"},
      {"usage_footer = { off = {}, full = {} }", "wanted exactly 1 element, more than 1 element"},
      {"usage_footer = { tokens = 1 }", "expected table, found integer"},
      {"usage_footer = { tokens = { a = 1 } }", "expected empty table"},
      {"usage_footer = { tokens = [1] }", "expected empty array"},
      {"usage_footer = 3", "wanted string or table"},
  };
  for (const auto& c : cases) {
    auto r = kernel_config_from_toml(c.text);
    EXPECT_EQ(r ? std::string(serde::name_of(r->usage_footer)) : r.error().message(), c.outcome) << c.text;
  }
  EXPECT_EQ(text_message("mode = \"Dev\""), "unknown variant `Dev`, expected one of `stable`, `default`, `dev`");
  EXPECT_EQ(text_message("update_channel = \"nightly\""),
            "unknown variant `nightly`, expected one of `stable`, `beta`, `rc`");
  EXPECT_EQ(text_message("mcp_runtime_store = \"x\""), "unknown variant `x`, expected `file` or `db`");
  EXPECT_EQ(text_message("cron_session_compaction_mode = \"trim\""),
            "unknown variant `trim`, expected `prune` or `summarize_trim`");
  EXPECT_EQ(tree_report("usage_footer = 3"), "invalid type: integer `3`, expected string only\nin `usage_footer`\n");

  auto c = kernel_config_from_toml("mode = \"dev\"\nupdate_channel = \"rc\"\n");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->mode, KernelMode::Dev);
  EXPECT_EQ(c->update_channel, UpdateChannel::Rc);
  auto text = kernel_config_to_toml(*c);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("mode = \"dev\"\n"), std::string::npos);
  EXPECT_NE(text->find("update_channel = \"rc\"\n"), std::string::npos);

  EXPECT_EQ(display_name(KernelMode::Stable), "Stable");
  EXPECT_EQ(display_name(UsageFooterMode::Tokens), "Tokens");
  EXPECT_EQ(serde::from_name<UpdateChannel>("beta"), UpdateChannel::Beta);
  EXPECT_EQ(serde::from_name<KernelMode>(" stable"), std::nullopt);
  EXPECT_EQ(serde::from_name<KernelMode>("1"), std::nullopt);
}

TEST_F(KernelConfigTest, JsonViewReadsTheSameKeysAndEnumerationForms) {
  const struct {
    std::string_view json;
    std::string_view outcome;  // the mode read, or the error
  } cases[] = {
      {R"({"mode": "stable"})", "stable"},
      {R"({"mode": {"stable": null}})", "stable"},
      {R"({"mode": {"stable": 1}})", "invalid type: integer `1`, expected unit"},
      {R"({"mode": {}})", "invalid value: map, expected map with a single key"},
      {R"({"mode": 1})", "invalid type: integer `1`, expected string or map"},
      {R"({"listen_addr": "x", "api_listen": "y"})", "duplicate field `api_listen`"},
  };
  for (const auto& c : cases) {
    auto r = serde::from_json_value<KernelConfig>(Json::parse(c.json));
    EXPECT_EQ(r ? std::string(serde::name_of(r->mode)) : r.error().message, c.outcome) << c.json;
  }
}

TEST_F(KernelConfigTest, FullConfigurationLoadsAndWritesBackWithNothingLost) {
  const std::string text = fixture_text();
  ASSERT_FALSE(text.empty());

  // The fixture names every top-level key.
  auto tree = core::toml::parse_to_value(text);
  ASSERT_TRUE(tree.has_value());
  std::vector<bool> named(kKernelConfigFieldCount, false);
  for (const auto& [key, value] : tree->as_map()) {
    const std::size_t index = kernel_config_field_index(key.as_string());
    ASSERT_LT(index, kKernelConfigFieldCount) << key.as_string();
    named[index] = true;
  }
  EXPECT_EQ(std::count(named.begin(), named.end(), true), static_cast<long>(kKernelConfigFieldCount));

  auto config = kernel_config_from_toml(text);
  ASSERT_TRUE(config.has_value()) << config.error().display();
  auto from_tree = kernel_config_from_tree(std::move(*tree));
  ASSERT_TRUE(from_tree.has_value()) << from_tree.error().display();
  EXPECT_EQ(*from_tree, *config);

  const KernelConfig& c = *config;
  EXPECT_EQ(c.config_version, 2u);
  EXPECT_EQ(c.home_dir, "/var/lib/radur-ostrel");
  EXPECT_EQ(c.mode, KernelMode::Stable);
  EXPECT_EQ(c.usage_footer, UsageFooterMode::Tokens);
  EXPECT_EQ(c.cron_session_compaction_mode, CronCompactionMode::SummarizeTrim);
  EXPECT_EQ(c.default_model.provider, "anthropic");
  EXPECT_EQ(c.default_model.extra_keys.size(), 1u);
  EXPECT_EQ(c.session.context_injection.size(), 2u);
  EXPECT_EQ(c.session.reset.mode, SessionResetMode::Both);
  EXPECT_EQ(c.queue.concurrency.trigger_lane, 16u);
  EXPECT_FLOAT_EQ(c.gateway_compression.threshold_ratio, 0.9F);
  EXPECT_EQ(c.users.size(), 2u);
  EXPECT_EQ(c.users[0].role, "owner");
  EXPECT_EQ(c.users[0].channel_bindings, (std::map<std::string, std::string>{{"telegram", "12345"}}));
  ASSERT_TRUE(c.channel_role_mapping.telegram.has_value());
  EXPECT_EQ(c.channel_role_mapping.telegram->admin_role, "owner");
  EXPECT_FALSE(c.channel_role_mapping.discord.has_value());
  EXPECT_EQ(c.pairing.max_devices, 5u);
  EXPECT_EQ(c.pairing.token_expiry_secs, 300u);
  EXPECT_EQ(c.oauth.google_client_id, "google-client-id");
  EXPECT_EQ(c.external_auth.client_secret_env, "OIDC_CLIENT_SECRET");
  EXPECT_EQ(c.external_auth.scopes, (std::vector<std::string>{"openid", "profile", "email"}));
  EXPECT_EQ(c.external_auth.claim_paths, (std::vector<std::string>{"roles", "groups"}));
  EXPECT_EQ(c.auth_profiles.at("anthropic").size(), 2u);
  EXPECT_EQ(c.tool_timeouts.at("web_*"), 45u);
  ASSERT_TRUE(c.thinking.has_value());
  EXPECT_EQ(c.thinking->budget_tokens, 8000u);
  EXPECT_EQ(c.exec_policy.allowed_commands, (std::vector<std::string>{"git", "cargo"}));
  EXPECT_EQ(c.notification.approval_channels, (std::vector<NotificationTarget>{{"telegram", "ops", std::nullopt}}));
  ASSERT_TRUE(c.default_routing.has_value());
  EXPECT_EQ(c.default_routing->complex_threshold, 500u);
  EXPECT_TRUE(c.proactive_memory.enabled);
  EXPECT_EQ(c.approval.require_approval, (std::vector<std::string>{"shell_exec", "file_write"}));
  EXPECT_EQ(c.approval.timeout_secs, 120u);
  EXPECT_EQ(c.tool_policy.subagent_max_depth, 4u);
  EXPECT_EQ(c.tool_policy.global_rules, (std::vector<ToolPolicyRule>{{"shell_*", PolicyEffect::Deny}}));
  EXPECT_TRUE(c.providers.is_provider_allowed("openai"));
  EXPECT_FALSE(c.providers.is_provider_allowed("gemini"));

  // TOML and JSON round trips keep everything.
  auto written = kernel_config_to_toml(c);
  ASSERT_TRUE(written.has_value()) << written.error().message;
  auto again = kernel_config_from_toml(*written);
  ASSERT_TRUE(again.has_value()) << again.error().display() << *written;
  EXPECT_EQ(*again, c);
  auto json = serde::from_json_value<KernelConfig>(serde::to_json_value(c));
  ASSERT_TRUE(json.has_value()) << json.error().message;
  EXPECT_EQ(*json, c);
}

// Whether the operator wrote [exec_policy] is a mark of the document read,
// kept apart from the settings, and a file without the section is written
// back without it.
TEST_F(KernelConfigTest, AWrittenExecPolicySectionIsMarked) {
  const auto written = kernel_config_from_toml("[exec_policy]\nmode = \"allowlist\"\n");
  ASSERT_TRUE(written.has_value()) << written.error().display();
  EXPECT_TRUE(written->exec_policy_written);
  const auto silent = kernel_config_from_toml("log_level = \"debug\"\n");
  ASSERT_TRUE(silent.has_value()) << silent.error().display();
  EXPECT_FALSE(silent->exec_policy_written);
  EXPECT_EQ(written->exec_policy, silent->exec_policy);

  EXPECT_EQ(kernel_config_to_toml(*silent).value().find("[exec_policy]"), std::string::npos);
  const auto again = kernel_config_from_toml(kernel_config_to_toml(*written).value());
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->exec_policy_written);
}

TEST_F(KernelConfigTest, SectionsWhoseSubTablesComeFirstReadBackEqual) {
  // The canonical writer puts a section's own keys before its sub-tables; a
  // sub-table or array of tables written before its section's header reads
  // back after them, and the section is the same.
  const std::string text =
      "[vault.sub]\na = 1\n\n[vault]\nb = 2\n\n"
      "[[sanitize.global_rules]]\npattern = \"x\"\n\n[sanitize]\nmode = \"m\"\n";
  auto config = kernel_config_from_toml(text);
  ASSERT_TRUE(config.has_value()) << config.error().display();
  auto written = kernel_config_to_toml(*config);
  ASSERT_TRUE(written.has_value()) << written.error().message;
  auto again = kernel_config_from_toml(*written);
  ASSERT_TRUE(again.has_value()) << again.error().display() << *written;
  EXPECT_EQ(*again, *config) << *written;
}

TEST_F(KernelConfigTest, DefaultRecordWritesBackToItself) {
  const KernelConfig defaults;
  auto text = kernel_config_to_toml(defaults);
  ASSERT_TRUE(text.has_value()) << text.error().message;
  // Absent optional keys are left out; present ones stay.
  EXPECT_EQ(text->find("default_owner"), std::string::npos);
  EXPECT_EQ(text->find("[a2a]"), std::string::npos);
  EXPECT_NE(text->find("cron_session_warn_fraction = 0.8\n"), std::string::npos);
  auto back = kernel_config_from_toml(*text);
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(*back, defaults);
}

}  // namespace
}  // namespace corvexa::types
