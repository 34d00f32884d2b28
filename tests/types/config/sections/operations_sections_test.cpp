// The operations sections of config.toml read through the configuration
// root: each key typed with its default, wrong kinds refused with the
// reader's text, and the written forms the reload compares.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/json.h"
#include "core/serde/serde.h"
#include "types/config/kernel_config.h"
#include "types/config/sections/proxy.h"

namespace corvexa::types {
namespace {

// "ok", or the root reader's message (without its position).
std::string read_error(std::string_view toml) {
  auto config = kernel_config_from_toml(toml);
  return config ? "ok" : config.error().message();
}

KernelConfig read(std::string_view toml) {
  auto config = kernel_config_from_toml(toml);
  EXPECT_TRUE(config) << toml << ": " << (config ? "" : config.error().display());
  return config ? *config : KernelConfig{};
}

TEST(OperationsSectionsTest, AbsentSectionsTakeTheirDefaults) {
  const KernelConfig c = read("");
  EXPECT_EQ(c.rate_limit.api_requests_per_minute, 500u);
  EXPECT_EQ(c.rate_limit.retry_after_secs, 60u);
  EXPECT_EQ(c.rate_limit.max_ws_per_ip, 5u);
  EXPECT_EQ(c.rate_limit.ws_messages_per_minute, 10u);
  EXPECT_EQ(c.rate_limit.ws_terminal_messages_per_minute, 3600u);
  EXPECT_EQ(c.rate_limit.ws_idle_timeout_secs, 1800u);
  EXPECT_EQ(c.rate_limit.ws_ping_interval_secs, 30u);
  EXPECT_EQ(c.rate_limit.ws_debounce_ms, 100u);
  EXPECT_EQ(c.rate_limit.ws_debounce_chars, 200u);
  EXPECT_EQ(c.rate_limit.auth_rate_limit_per_ip, 10u);
  EXPECT_EQ(c.reload.mode, ReloadMode::Hybrid);
  EXPECT_EQ(c.reload.debounce_ms, 500u);
  EXPECT_FALSE(c.webhook_triggers.has_value());
  EXPECT_EQ(c.triggers, (TriggersConfig{5, 10, 5, 3600}));
  EXPECT_EQ(c.network.listen_addresses, std::vector<std::string>{"/ip4/0.0.0.0/tcp/0"});
  EXPECT_TRUE(c.network.mdns_enabled);
  EXPECT_EQ(c.network.max_peers, 50u);
  EXPECT_EQ(c.network.max_messages_per_peer_per_minute, 60u);
  EXPECT_FALSE(c.network.max_llm_tokens_per_peer_per_hour.has_value());
  EXPECT_TRUE(c.telemetry.enabled && c.telemetry.prometheus_enabled && c.telemetry.emit_caller_trace_headers);
  EXPECT_FALSE(c.telemetry.auto_start_observability_stack);
  EXPECT_EQ(c.telemetry.service_name, "corvexa");
  EXPECT_NE(c.telemetry.otlp_endpoint.find(":4317"), std::string::npos);
  EXPECT_FALSE(c.memory_emit.enabled);
  EXPECT_EQ(c.memory_emit.deployment_mode, MemoryEmitDeploymentMode::Cloud);
  EXPECT_EQ(c.memory_emit.queue_capacity, 1024u);
  EXPECT_EQ(c.prompt_intelligence, (PromptIntelligenceConfig{false, true, 50}));
  EXPECT_FALSE(c.canvas.enabled);
  EXPECT_EQ(c.canvas.max_html_bytes, 524288u);
  EXPECT_EQ(c.task_board, (TaskBoardConfig{600, 30, 0, true, 60, 900}));
  EXPECT_EQ(c.proxy, ProxyConfig{});
  EXPECT_FALSE(c.rl_export.enabled || c.rl_export.target.has_value());
  EXPECT_EQ(c.audit.retention_days, 90u);
}

TEST(OperationsSectionsTest, KeysAreTypedAndWrongKindsRefused) {
  const struct {
    std::string_view toml;
    std::string_view error;
  } cases[] = {
      {"[rate_limit]\napi_requests_per_minute = 4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"[rate_limit]\nretry_after_secs = 4294967296", "ok"},
      {"[rate_limit]\nws_ping_interval_secs = 0\nauth_rate_limit_per_ip = 0", "ok"},
      {"[rate_limit]\nmax_ws_per_ip = -1", "invalid value: integer `-1`, expected usize"},
      {"rate_limit = 3", "invalid type: integer `3`, expected struct RateLimitConfig"},
      {"[reload]\nmode = \"Hybrid\"", "unknown variant `Hybrid`, expected one of `off`, `restart`, `hot`, `hybrid`"},
      {"[reload]\nmode = { hot = {} }", "ok"},
      {"[reload]\nmode = {}", "wanted exactly 1 element, found 0 elements"},
      {"[reload]\ndebounce_ms = -1", "invalid value: integer `-1`, expected u64"},
      {"[webhook_triggers]\nenabled = \"yes\"", "invalid type: string \"yes\", expected a boolean"},
      {"[webhook_triggers]\nrate_limit_per_minute = 1.5", "invalid type: floating point `1.5`, expected u32"},
      {"triggers = [1, 2, 3, 4, 5]", "invalid length 5, expected fewer elements in array"},
      {"[network]\nmax_peers = -1", "invalid value: integer `-1`, expected u32"},
      {"[network]\nlisten_addresses = \"/ip4/1.2.3.4/tcp/1\"",
       "invalid type: string \"/ip4/1.2.3.4/tcp/1\", expected a sequence"},
      {"[telemetry]\nenabled = \"true\"", "invalid type: string \"true\", expected a boolean"},
      {"[telemetry]\nsample_rate = 2.5", "ok"},
      {"[memory_emit]\ndeployment_mode = \"onprem\"",
       "unknown variant `onprem`, expected `cloud` or `on_prem_single_tenant`"},
      {"[prompt_intelligence]\nmax_versions_per_radur = -3", "invalid value: integer `-3`, expected u32"},
      {"[canvas]\nallowed_tags = \"p\"", "invalid type: string \"p\", expected a sequence"},
      {"[task_board]\nmax_retries = -1", "invalid value: integer `-1`, expected u32"},
      {"[task_board]\nassignee_wake = \"yes\"", "invalid type: string \"yes\", expected a boolean"},
      {"task_board = [0, 1, 2, true, 3, 4, 5]", "invalid length 7, expected fewer elements in array"},
      {"[proxy]\nhttp_proxy = 8080", "invalid type: integer `8080`, expected a string"},
      {"[rl_export]\nenabled = 1", "invalid type: integer `1`, expected a boolean"},
      {"[rl_export.target]\ntype = \"wandb\"\nproject = \"p\"\napi_key_env = \"K\"", "missing field `entity`"},
      {"[rl_export.target]\ntype = \"neptune\"",
       "unknown variant `neptune`, expected one of `wandb`, `tinker`, `atropos`"},
      {"[audit]\nretention_days = \"30\"", "invalid type: string \"30\", expected u32"},
      {"[budget]\nmax_hourly_usd = \"5\"", "invalid type: string \"5\", expected f64"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.toml), c.error) << c.toml;
}

TEST(OperationsSectionsTest, ReadValuesAndPositionalForms) {
  const KernelConfig c = read(
      "triggers = [7]\ntask_board = [0]\n"
      "[reload]\nmode = \"off\"\ndebounce_ms = 0\n"
      "[webhook_triggers]\nenabled = true\n"
      "[network]\nmax_llm_tokens_per_peer_per_hour = 0\n"
      "[memory_emit]\ndeployment_mode = { on_prem_single_tenant = {} }\non_prem_tenant = \"tenant-a\"\n"
      "[telemetry]\nsample_rate = 1\n"
      "[rl_export]\nenabled = true\n[rl_export.target]\ntype = \"atropos\"\nproject = \"p\"\n"
      "base_url = \"http://127.0.0.1:8000\"\ngroup_size = 4\n");
  EXPECT_EQ(c.triggers, (TriggersConfig{7, 10, 5, 3600}));
  EXPECT_EQ(c.task_board.claim_ttl_secs, 0u);
  EXPECT_EQ(c.task_board.sweep_interval_secs, 30u);
  EXPECT_EQ(c.reload, (ReloadConfig{ReloadMode::Off, 0}));
  ASSERT_TRUE(c.webhook_triggers.has_value());
  EXPECT_EQ(c.webhook_triggers->token_env, "CORVEXA_WEBHOOK_TOKEN");
  EXPECT_EQ(c.webhook_triggers->max_payload_bytes, 65536u);
  EXPECT_EQ(c.network.max_llm_tokens_per_peer_per_hour, 0u);
  EXPECT_EQ(c.memory_emit.deployment_mode, MemoryEmitDeploymentMode::OnPremSingleTenant);
  EXPECT_EQ(c.telemetry.sample_rate, 1.0);
  ASSERT_TRUE(c.rl_export.target.has_value());
  const auto* atropos = std::get_if<RlExportTarget::Atropos>(&c.rl_export.target->value);
  ASSERT_NE(atropos, nullptr);
  EXPECT_EQ(atropos->group_size, 4u);
  EXPECT_FALSE(atropos->weight.has_value());
}

TEST(OperationsSectionsTest, WrittenFormsKeepEverySetting) {
  KernelConfig c = read("[telemetry]\nsample_rate = nan\n[proxy]\nhttp_proxy = \"\"\n");
  EXPECT_TRUE(std::isnan(c.telemetry.sample_rate));
  const Json json = serde::to_json_value(c);
  EXPECT_TRUE(json["telemetry"]["sample_rate"].is_null());
  EXPECT_EQ(json["proxy"], (Json{{"http_proxy", ""}, {"https_proxy", nullptr}, {"no_proxy", nullptr}}));
  EXPECT_EQ(json["network"].size(), 6u) << "an absent token budget is left out";
  EXPECT_EQ(json["rl_export"], (Json{{"enabled", false}}));
  EXPECT_TRUE(json["webhook_triggers"].is_null());

  // The document written back reads as the same configuration.
  auto text = kernel_config_to_toml(c);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("[reload]\nmode = \"hybrid\"\ndebounce_ms = 500\n"), std::string::npos) << *text;
  EXPECT_EQ(text->find("[webhook_triggers]"), std::string::npos);
  const KernelConfig again = read(*text);
  EXPECT_TRUE(std::isnan(again.telemetry.sample_rate));
  EXPECT_EQ(again.proxy.http_proxy, "");
  EXPECT_EQ(again.rate_limit, c.rate_limit);
}

TEST(OperationsSectionsTest, ProxyUrlsAreRedactedUpToTheLastAt) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"http://user:secret@proxy.local:8080", "http://***@proxy.local:8080"},
      {"http://user@proxy.local:8080", "http://***@proxy.local:8080"},
      {"http://user:p@ss@proxy.local:8080", "http://***@proxy.local:8080"},
      {"http://proxy.local:8080", "http://proxy.local:8080"},
      {"user@proxy.local", "user@proxy.local"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_proxy_url(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corvexa::types
