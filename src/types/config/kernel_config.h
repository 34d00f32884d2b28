#pragma once

// The root record of config.toml: the whole daemon configuration.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/serde/describe.h"
#include "core/serde/value.h"
#include "core/toml/error.h"
#include "types/config/providers/auth_profiles.h"
#include "types/config/providers/cloud_providers.h"
#include "types/config/sections/compaction.h"
#include "types/config/config_enums.h"
#include "types/config/providers/credential_pools.h"
#include "types/config/providers/default_model.h"
#include "types/config/sections/docker_sandbox.h"
#include "types/config/providers/fallback_providers.h"
#include "types/config/providers/llm.h"
#include "types/config/sections/memory.h"
#include "types/config/sections/memory_wiki.h"
#include "types/config/pending_sections.h"
#include "types/config/sections/browser.h"
#include "types/config/sections/parallel_tools.h"
#include "types/config/sections/skills.h"
#include "types/config/sections/tool_invoke.h"
#include "types/config/sections/tts.h"
#include "types/mcp/mcp_server_entry.h"
#include "types/config/sections/tool_results.h"
#include "types/config/sections/vault_config.h"
#include "types/config/sections/extensions_config.h"
#include "types/config/sections/periodic_work.h"
#include "types/config/sections/prompt_cache.h"
#include "types/config/providers/providers.h"
#include "types/config/sections/queue.h"
#include "types/config/sections/privacy.h"
#include "types/config/books/audit.h"
#include "types/config/books/budget.h"
#include "types/config/sections/agent_facilities.h"
#include "types/config/sections/network.h"
#include "types/config/sections/proxy.h"
#include "types/config/sections/rate_limit.h"
#include "types/config/sections/reload.h"
#include "types/config/sections/rl_export.h"
#include "types/config/sections/telemetry.h"
#include "types/config/sections/triggers.h"
#include "types/config/sections/reasoning.h"
#include "types/config/sections/session.h"
#include "types/config/sections/terminal.h"
#include "types/config/sections/web.h"
#include "types/config/books/usage.h"
#include "types/config/users/auth_sections.h"
#include "types/config/users/users.h"
#include "types/manifest/model/capability_routing.h"
#include "types/model/currency.h"
#include "types/model/router_override.h"
#include "types/manifest/context/context_engine_config.h"
#include "types/tool/exec_policy.h"
#include "types/model/model_routing.h"
#include "types/identity/principal.h"
#include "types/memory/proactive_memory.h"
#include "types/model/thinking.h"
#include "types/policy/approval_policy.h"
#include "types/policy/notification.h"
#include "types/policy/tool_policy.h"
#include "types/tool/tool_exec.h"

namespace corvexa::types {

// The configuration version this build writes and reads natively.
inline constexpr std::uint32_t kConfigVersion = 2;
// The number of top-level keys (fields) of KernelConfig; also the index that
// kernel_config_field_index() gives every other text.
inline constexpr std::size_t kKernelConfigFieldCount = 142;
inline constexpr std::string_view kDefaultApiListen = "127.0.0.1:4545";
inline constexpr std::string_view kDefaultLanguage = "en";

// The version of a document that does not state one: written before the key
// existed, so it is migrated from version 1.
constexpr std::uint32_t default_config_version() { return 1; }

// The daemon's home directory as the default record takes it: the home
// lookup of types/home.h, probed afresh on every call. Where that lookup
// refuses (no user home and no safe private temporary folder) it is empty, and
// so is the default `data_dir`: start-up resolves the home itself and refuses
// with the lookup's reason rather than work in a relative or shared folder.
// While a configuration file is being read it is not probed at all (a read
// that fails touches no folder); the read fills it in once it succeeds.
std::filesystem::path default_home_dir();

// "data" inside `home`, or empty when `home` is empty.
std::filesystem::path default_data_dir(const std::filesystem::path& home);

// The folders of the shared workspace area that hold the agents' own
// workspaces (one folder per agent) and the hands'.
inline constexpr std::string_view kAgentWorkspacesDir = "agents";
inline constexpr std::string_view kHandWorkspacesDir = "hands";

// A fact about the document a configuration was read from rather than a
// setting: two configurations with the same settings compare equal whatever
// their marks.
struct SourceMark {
  bool value = false;
  explicit operator bool() const { return value; }
  SourceMark& operator=(bool set) {
    value = set;
    return *this;
  }
  friend bool operator==(const SourceMark&, const SourceMark&) { return true; }
};

// The whole daemon configuration. Every key is optional: a default-constructed
// record is complete, and so is a record read from an empty file (which
// differs only in `config_version`, 1 for a file that does not state it).
// Fields are the top-level keys of config.toml in declaration order, which is
// also the positional form and the written order. Sections whose record is
// not modelled yet are `pending::` RawSections that keep their keys as read.
//
// A plain value: the live configuration is shared as a snapshot
// (std::shared_ptr<const KernelConfig>) and replaced whole.
struct KernelConfig {
  // Version, directories and listening address.
  std::uint32_t config_version = kConfigVersion;
  std::filesystem::path home_dir = default_home_dir();  // computed at each default construction
  std::filesystem::path data_dir = default_data_dir(home_dir);
  std::string log_level = "info";
  std::string api_listen = std::string(kDefaultApiListen);  // host:port; also read as `listen_addr`

  // Network exposure and trust.
  std::vector<std::string> cors_origin;
  std::vector<std::string> trusted_hosts;
  std::vector<std::string> trusted_proxies;
  bool trust_forwarded_for = false;
  std::vector<std::filesystem::path> allowed_mount_roots;  // empty denies every mount
  bool network_enabled = false;  // the peer network layer

  // Overrides of the agent loop for agents that set none (none: built-in default).
  std::optional<std::uint32_t> radur_max_iterations;
  std::optional<std::size_t> max_history_messages;
  std::optional<std::uint8_t> memory_fact_budget_percent;  // share of the memory section kept for facts

  // Models, memory, peer network and channels.
  std::optional<ModelRoutingConfig> default_routing;
  ModelRouterConfig model_router;
  DefaultModelConfig default_model;
  MemoryConfig memory;
  MemoryWikiConfig memory_wiki;
  ReasoningConfig reasoning;
  NetworkConfig network;
  pending::ChannelsConfig channels;

  // API and dashboard authentication.
  std::string api_key;  // empty with an empty hash: API unauthenticated
  std::string api_key_hash;
  std::optional<bool> require_auth_for_reads;  // none: decided from the configured authentication
  bool external_auth_proxy = false;
  std::vector<std::string> trusted_manifest_signers;  // hex Ed25519 public keys
  std::string dashboard_user;
  std::string dashboard_pass;
  std::string dashboard_pass_hash;  // Argon2id PHC string
  bool passkey_enabled = false;
  std::string passkey_rp_id;
  std::string passkey_rp_origin;

  // Mode, language, users and ownership.
  KernelMode mode = KernelMode::Default;
  std::string language = std::string(kDefaultLanguage);
  std::vector<UserConfig> users;
  std::vector<GroupConfig> groups;
  std::optional<std::string> default_owner;  // "user:<name>" or "group:<name>"
  ChannelRoleMapping channel_role_mapping;

  // MCP servers, taint rules and agent-to-agent.
  std::vector<McpServerConfigEntry> mcp_servers;
  McpRuntimeStore mcp_runtime_store = McpRuntimeStore::File;
  std::vector<NamedTaintRuleSet> taint_rules;
  std::optional<pending::A2aConfig> a2a;

  // Reply presentation and prompt prefix.
  UsageFooterMode usage_footer = UsageFooterMode::Full;
  bool stable_prefix_mode = false;

  // Tools, providers, skills and media.
  WebConfig web;
  std::vector<FallbackProviderConfig> fallback_providers;
  std::vector<CredentialPoolConfig> credential_pools;
  ProvidersConfig providers;
  LlmConfig llm;
  BrowserConfig browser;
  ExtensionsConfig extensions;
  SkillsConfig skills;
  VaultConfig vault;
  std::optional<std::filesystem::path> workspaces_dir;
  std::optional<std::filesystem::path> log_dir;
  pending::MediaConfig media;
  CapabilityRouting capabilities;
  pending::LinkConfig links;

  // Reload, triggers and approvals.
  ReloadConfig reload;
  std::optional<WebhookTriggerConfig> webhook_triggers;
  TriggersConfig triggers;
  ApprovalPolicy approval;  // also read as `approval_policy`
  NotificationConfig notification;

  // Cron sessions.
  std::size_t max_cron_jobs = 500;
  std::optional<std::uint64_t> cron_session_max_tokens;
  std::optional<std::size_t> cron_session_max_messages;
  std::optional<double> cron_session_warn_fraction = 0.8;  // present by default
  std::optional<std::uint64_t> cron_session_warn_total_tokens = 200000;  // present by default
  CronCompactionMode cron_session_compaction_mode = CronCompactionMode::Prune;
  std::size_t cron_session_compaction_keep_recent = 8;

  // Include files, merged by the loader before the root file; stored as read.
  std::vector<std::string> include;

  // Execution, routing and devices.
  ExecPolicy exec_policy;
  // Whether the document that was read holds an `[exec_policy]` section: an
  // operator who wrote one chose its mode, and no agent's grants widen it.
  // Set by the readers below, never read as a key; the TOML writer leaves
  // the section out when it is false, so a written-back file stays silent.
  SourceMark exec_policy_written;
  std::vector<pending::RadurBinding> bindings;
  pending::BroadcastConfig broadcast;
  pending::AutoReplyConfig auto_reply;
  CanvasConfig canvas;
  TtsConfig tts;
  DockerSandboxConfig docker;
  ToolExecConfig tool_exec;
  PairingConfig pairing;

  // Provider access.
  AuthProfiles auth_profiles;  // provider name to its key-rotation profiles
  std::optional<ThinkingConfig> thinking;
  BudgetConfig budget;
  FxConfig fx;
  std::map<std::string, std::string> provider_urls;
  std::map<std::string, std::string> provider_proxy_urls;
  std::map<std::string, std::uint64_t> provider_request_timeout_secs;
  std::map<std::string, std::uint32_t> provider_max_retries;
  std::map<std::string, std::string> provider_regions;
  std::map<std::string, std::string> provider_api_keys;  // provider id to the variable holding its key
  std::uint64_t local_probe_interval_secs = 60;
  VertexAiConfig vertex_ai;
  AzureOpenAiConfig azure_openai;
  OAuthConfig oauth;
  std::vector<pending::SidecarChannelConfig> sidecar_channels;
  ProxyConfig proxy;
  bool prompt_caching = true;
  PromptCacheConfig prompt_cache;

  // Sessions, compaction and queues.
  SessionConfig session;
  CompactionTomlConfig compaction;
  HarnessTomlConfig harness;
  GatewayCompressionConfig gateway_compression;
  QueueConfig queue;
  UsageConfig usage;
  TaskBoardConfig task_board;

  // Identity, policy, memory and operations.
  ExternalAuthConfig external_auth;
  ToolPolicy tool_policy;
  ProactiveMemoryConfig proactive_memory;
  AutoDreamConfig auto_dream;
  RlExportConfig rl_export;
  ContextEngineTomlConfig context_engine;
  AuditConfig audit;
  HealthCheckConfig health_check;
  HeartbeatTomlConfig heartbeat;
  pending::PluginsConfig plugins;
  pending::RegistryConfig registry;
  pending::HandsConfig hands;
  PrivacyConfig privacy;
  bool strict_config = false;  // unknown keys refuse the load
  std::optional<std::string> qwen_code_path;
  pending::SanitizeConfig sanitize;
  pending::InboxConfig inbox;
  TelemetryConfig telemetry;
  MemoryEmitConfig memory_emit;
  PromptIntelligenceConfig prompt_intelligence;
  UpdateChannel update_channel = UpdateChannel::Stable;
  RateLimitConfig rate_limit;

  // Limits and timeouts.
  std::uint64_t tool_timeout_secs = 120;
  std::map<std::string, std::uint64_t> tool_timeouts;  // per tool (exact name, then longest glob), seconds
  std::size_t max_upload_size_bytes = 10485760;  // 10 MiB
  std::size_t max_concurrent_uploads = 8;
  std::size_t max_concurrent_bg_llm = 5;
  std::uint32_t max_radur_call_depth = 5;
  std::size_t max_request_body_bytes = 8388608;  // 8 MiB
  TerminalConfig terminal;
  ToolInvokeConfig tool_invoke;
  ParallelToolsConfig parallel_tools;
  ToolResultsConfig tool_results;
  std::uint64_t workflow_stale_timeout_minutes = 60;
  std::optional<std::uint64_t> workflow_default_total_timeout_secs;  // none: unbounded
  pending::BackgroundConfig background;

  friend bool operator==(const KernelConfig&, const KernelConfig&) = default;

  // Checks and derived answers (config_checks.cpp, config_lookups.cpp).

  // Pulls the numeric settings with working ranges into them, in place:
  // zeros become fixed values, values above a ceiling the ceiling, users'
  // alert thresholds into 0..1 (not finite: 0.8). Silent; idempotent.
  void clamp_bounds();
  // One warning text per setting that reads but is incoherent, risky or
  // likely a typo, in the fixed order of the checks; empty when none. Reads
  // one environment variable and the metadata of home_dir and data_dir.
  std::vector<std::string> validate() const;

  // `workspaces_dir` when set (as given), else home_dir/"workspaces".
  std::filesystem::path effective_workspaces_dir() const;
  std::filesystem::path effective_radur_workspaces_dir() const;  // .../agents
  std::filesystem::path effective_hands_workspaces_dir() const;  // .../hands
  std::filesystem::path effective_user_avatars_dir() const;      // home_dir/avatars/users
  // The variable holding `provider`'s API key: `provider_api_keys`, else the
  // profile of lowest priority in `auth_profiles`, else the upper-cased name
  // with "-" as "_" and "_API_KEY" appended.
  std::string resolve_api_key_env(std::string_view provider) const;
  // The owner of artifacts made without an authenticated caller; none when
  // unset or invalid (an invalid spec is logged as a warning on each call).
  std::optional<Principal> default_owner_principal() const;
  // The first group named `name` exactly, or nullptr.
  const GroupConfig* group(std::string_view name) const;
  // Configured groups listing `user`, plus the identity provider's group
  // names that name a configured group; ascending, each once.
  std::set<std::string> effective_groups_for(std::string_view user, const std::set<std::string>& idp_groups) const;
};

constexpr auto serde_describe(serde::Tag<KernelConfig>) {
  using serde::field;
  using R = KernelConfig;
  return serde::record<R>(
      "KernelConfig",
      field("config_version", &R::config_version).default_with(default_config_version),
      field("home_dir", &R::home_dir),
      field("data_dir", &R::data_dir),
      field("log_level", &R::log_level),
      field("api_listen", &R::api_listen).alias("listen_addr"),
      field("cors_origin", &R::cors_origin),
      field("trusted_hosts", &R::trusted_hosts),
      field("trusted_proxies", &R::trusted_proxies),
      field("trust_forwarded_for", &R::trust_forwarded_for),
      field("allowed_mount_roots", &R::allowed_mount_roots),
      field("network_enabled", &R::network_enabled),
      field("radur_max_iterations", &R::radur_max_iterations),
      field("max_history_messages", &R::max_history_messages).expect_as("usize"),
      field("memory_fact_budget_percent", &R::memory_fact_budget_percent),
      field("default_routing", &R::default_routing),
      field("model_router", &R::model_router),
      field("default_model", &R::default_model),
      field("memory", &R::memory),
      field("memory_wiki", &R::memory_wiki),
      field("reasoning", &R::reasoning),
      field("network", &R::network),
      field("channels", &R::channels),
      field("api_key", &R::api_key),
      field("api_key_hash", &R::api_key_hash),
      field("require_auth_for_reads", &R::require_auth_for_reads),
      field("external_auth_proxy", &R::external_auth_proxy),
      field("trusted_manifest_signers", &R::trusted_manifest_signers),
      field("dashboard_user", &R::dashboard_user),
      field("dashboard_pass", &R::dashboard_pass),
      field("dashboard_pass_hash", &R::dashboard_pass_hash),
      field("passkey_enabled", &R::passkey_enabled),
      field("passkey_rp_id", &R::passkey_rp_id),
      field("passkey_rp_origin", &R::passkey_rp_origin),
      field("mode", &R::mode),
      field("language", &R::language),
      field("users", &R::users),
      field("groups", &R::groups),
      field("default_owner", &R::default_owner),
      field("channel_role_mapping", &R::channel_role_mapping).omit_if_empty(),
      field("mcp_servers", &R::mcp_servers),
      field("mcp_runtime_store", &R::mcp_runtime_store),
      field("taint_rules", &R::taint_rules).omit_if_empty(),
      field("a2a", &R::a2a),
      field("usage_footer", &R::usage_footer),
      field("stable_prefix_mode", &R::stable_prefix_mode),
      field("web", &R::web),
      field("fallback_providers", &R::fallback_providers).omit_if_empty(),
      field("credential_pools", &R::credential_pools).omit_if_empty(),
      field("providers", &R::providers),
      field("llm", &R::llm),
      field("browser", &R::browser),
      field("extensions", &R::extensions),
      field("skills", &R::skills),
      field("vault", &R::vault),
      field("workspaces_dir", &R::workspaces_dir),
      field("log_dir", &R::log_dir),
      field("media", &R::media),
      field("capabilities", &R::capabilities),
      field("links", &R::links),
      field("reload", &R::reload),
      field("webhook_triggers", &R::webhook_triggers),
      field("triggers", &R::triggers),
      field("approval", &R::approval).alias("approval_policy"),
      field("notification", &R::notification),
      field("max_cron_jobs", &R::max_cron_jobs).expect_as("usize"),
      field("cron_session_max_tokens", &R::cron_session_max_tokens),
      field("cron_session_max_messages", &R::cron_session_max_messages).expect_as("usize"),
      field("cron_session_warn_fraction", &R::cron_session_warn_fraction),
      field("cron_session_warn_total_tokens", &R::cron_session_warn_total_tokens),
      field("cron_session_compaction_mode", &R::cron_session_compaction_mode),
      field("cron_session_compaction_keep_recent", &R::cron_session_compaction_keep_recent).expect_as("usize"),
      field("include", &R::include),
      field("exec_policy", &R::exec_policy),
      field("bindings", &R::bindings),
      field("broadcast", &R::broadcast),
      field("auto_reply", &R::auto_reply),
      field("canvas", &R::canvas),
      field("tts", &R::tts),
      field("docker", &R::docker),
      field("tool_exec", &R::tool_exec),
      field("pairing", &R::pairing),
      field("auth_profiles", &R::auth_profiles),
      field("thinking", &R::thinking),
      field("budget", &R::budget),
      field("fx", &R::fx).omit_if([](const FxConfig& fx) { return fx.is_default(); }),
      field("provider_urls", &R::provider_urls),
      field("provider_proxy_urls", &R::provider_proxy_urls),
      field("provider_request_timeout_secs", &R::provider_request_timeout_secs),
      field("provider_max_retries", &R::provider_max_retries),
      field("provider_regions", &R::provider_regions),
      field("provider_api_keys", &R::provider_api_keys),
      field("local_probe_interval_secs", &R::local_probe_interval_secs),
      field("vertex_ai", &R::vertex_ai),
      field("azure_openai", &R::azure_openai),
      field("oauth", &R::oauth),
      field("sidecar_channels", &R::sidecar_channels),
      field("proxy", &R::proxy),
      field("prompt_caching", &R::prompt_caching),
      field("prompt_cache", &R::prompt_cache),
      field("session", &R::session),
      field("compaction", &R::compaction),
      field("harness", &R::harness),
      field("gateway_compression", &R::gateway_compression),
      field("queue", &R::queue),
      field("usage", &R::usage),
      field("task_board", &R::task_board),
      field("external_auth", &R::external_auth),
      field("tool_policy", &R::tool_policy),
      field("proactive_memory", &R::proactive_memory),
      field("auto_dream", &R::auto_dream),
      field("rl_export", &R::rl_export),
      field("context_engine", &R::context_engine),
      field("audit", &R::audit),
      field("health_check", &R::health_check),
      field("heartbeat", &R::heartbeat),
      field("plugins", &R::plugins),
      field("registry", &R::registry),
      field("hands", &R::hands),
      field("privacy", &R::privacy),
      field("strict_config", &R::strict_config),
      field("qwen_code_path", &R::qwen_code_path),
      field("sanitize", &R::sanitize),
      field("inbox", &R::inbox),
      field("telemetry", &R::telemetry),
      field("memory_emit", &R::memory_emit),
      field("prompt_intelligence", &R::prompt_intelligence),
      field("update_channel", &R::update_channel),
      field("rate_limit", &R::rate_limit),
      field("tool_timeout_secs", &R::tool_timeout_secs),
      field("tool_timeouts", &R::tool_timeouts),
      field("max_upload_size_bytes", &R::max_upload_size_bytes).expect_as("usize"),
      field("max_concurrent_uploads", &R::max_concurrent_uploads).expect_as("usize"),
      field("max_concurrent_bg_llm", &R::max_concurrent_bg_llm).expect_as("usize"),
      field("max_radur_call_depth", &R::max_radur_call_depth),
      field("max_request_body_bytes", &R::max_request_body_bytes).expect_as("usize"),
      field("terminal", &R::terminal),
      field("tool_invoke", &R::tool_invoke),
      field("parallel_tools", &R::parallel_tools),
      field("tool_results", &R::tool_results),
      field("workflow_stale_timeout_minutes", &R::workflow_stale_timeout_minutes),
      field("workflow_default_total_timeout_secs", &R::workflow_default_total_timeout_secs),
      field("background", &R::background))
      .defaults_from_record()
      .surplus_fewer_in_array();
}

// A configuration that could not be read: the message, the key path from the
// root down to the offending value (list elements add nothing), and, from
// text only, the span of the offending text. `report` is the rendered form:
// with a span, "TOML parse error at line {l}, column {c}", the source line
// with carets under the span, then the message; without one, the message,
// then "in `a.b`" when the path is not empty.
struct KernelConfigError {
  core::toml::Error error;
  std::string report;

  const std::string& message() const { return error.message; }
  const std::string& display() const { return report; }
};

// Reads the configuration from the text of a TOML document. Syntax errors
// are the parser's own; a read error points at the innermost offending value
// (an error with no value of its own, such as a key given both under its name
// and its alias, points at the whole document). Keys are visited in ascending
// byte order, so of several wrong entries the one that sorts first is
// reported. Unknown keys are ignored here (reporting them is the loader's
// business). Includes are not opened.
std::expected<KernelConfig, KernelConfigError> kernel_config_from_toml(std::string_view text);

// Reads the configuration from a tree parsed earlier (after include merging
// and migration). A table is read by key as above, an array by position
// (element i fills field i; missing trailing elements take their defaults,
// surplus ones fail). A date-time where a string or path is expected counts
// as its text. Errors carry no position. The tree is taken by value: pass an
// rvalue to spare a copy.
std::expected<KernelConfig, KernelConfigError> kernel_config_from_tree(serde::Value tree);

// Writes the configuration as a TOML document in the canonical layout (top-
// level scalars first, then one table per section, in declaration order).
// Absent optional values are left out, and so is `[exec_policy]` unless the
// configuration was read from a document that held it; fails only on a value TOML cannot hold
// (a null inside a section kept as read from JSON).
std::expected<std::string, core::toml::Error> kernel_config_to_toml(const KernelConfig& config);

// The field index (0 to 141) of a top-level key, or kKernelConfigFieldCount
// for any other text. Exact, case-sensitive, whole-string comparison; the
// aliases `listen_addr` and `approval_policy` give the index of their key.
std::size_t kernel_config_field_index(std::string_view key);

}  // namespace corvexa::types
