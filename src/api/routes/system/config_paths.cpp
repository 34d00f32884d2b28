/*
 * Decides which dotted configuration paths a single-key write may touch and repairs masked
 * addresses in the value being written. Path checks run against fixed tables: exact paths first,
 * then section prefixes combined with a depth limit and a test of the last segment. A separate
 * recursive search looks for refused key names inside the payload itself. The restore step applies
 * the same mask functions as the configuration view to the stored address and compares the result
 * with what was sent, so the masks chosen here and there must stay in step.
 */
#include "api/routes/system/config_paths.h"

#include <algorithm>
#include <array>

#include "api/routes/system/config_redaction.h"
#include "core/serde/serde.h"

namespace corvexa::api::routes::system {

namespace {


// Compared with whole key names: "token" matches, "max_token" does not. The table serves both the
// last segment of a path and the keys inside a payload, so an entry added here is refused in both
// places.
constexpr std::array<std::string_view, 14> kSecretKeys = {
    "api_key", "token",     "secret",       "shared_secret", "password",    "bypass",      "admin",
    "owner",   "client_id", "client_secret", "api_base_url", "fork_owner", "base_branch", "release_org"};
constexpr std::string_view kSecretSuffix = "_env";

// A match here is accepted before the secret-key test is reached, so an entry is writable whatever
// its last segment is. Sections such as "approval" and "network" have no prefix below, which
// leaves only their listed keys writable.
constexpr std::array<std::string_view, 33> kWritableKeys = {
    "log_level",
    "channels.file_download_max_bytes",
    "max_history_messages",
    "approval.auto_approve_autonomous",
    "approval.auto_approve",
    "approval.require_approval",
    "approval.totp_grace_period_secs",
    "update_channel",
    "max_upload_size_bytes",
    "max_concurrent_bg_llm",
    "max_radur_call_depth",
    "max_request_body_bytes",
    "max_concurrent_uploads",
    "workflow_stale_timeout_minutes",
    "tool_timeout_secs",
    "tool_exec.default_timeout_secs",
    "local_probe_interval_secs",
    "prompt_caching",
    "stable_prefix_mode",
    "usage_footer",
    "language",
    "mode",
    "radur_max_iterations",
    "max_cron_jobs",
    "provider_urls",
    "provider_regions",
    "provider_proxy_urls",
    "provider_request_timeout_secs",
    "provider_max_retries",
    "tool_timeouts",
    "network.mdns_enabled",
    "network.max_peers",
    "network.max_messages_per_peer_per_minute",
};

// The trailing dot is part of the match: "web." covers "web.enabled" but neither "web" itself nor
// "webhook_triggers.enabled".
constexpr std::array<std::string_view, 53> kWritablePrefixes = {
    "web.",           "rate_limit.",       "queue.",          "tool_invoke.",
    "parallel_tools.", "tool_results.",    "tool_policy.",    "tool_timeouts.",
    "compaction.",    "triggers.",         "registry.",       "inbox.",
    "health_check.",  "heartbeat.",        "notification.",   "task_board.",
    "prompt_intelligence.", "context_engine.", "auto_dream.",  "media.",
    "links.",         "tts.",              "canvas.",         "extensions.",
    "session.",       "proactive_memory.", "memory.",         "browser.",
    "docker.",        "vault.",            "pairing.",        "a2a.",
    "sanitize.",      "privacy.",          "webhook_triggers.", "auto_reply.",
    "broadcast.",     "provider_urls.",    "provider_regions.", "provider_proxy_urls.",
    "provider_request_timeout_secs.", "provider_max_retries.", "vertex_ai.", "azure_openai.",
    "default_model.", "thinking.",         "budget.",         "reload.",
    "terminal.",      "exec_policy.",      "llm.",            "plugins.",
    "skills.",
};

// Dots plus one, so "a.b" gives 2. Empty text gives 1 as well, which is why the caller tests for
// emptiness separately.
std::size_t piece_count(std::string_view text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '.')) + 1; }

// The one-value step: a string equal to `redact(stored)` (and not to the
// stored text itself) becomes the stored text.
void restore_one(Json& value, const std::optional<std::string>& stored, std::string (*redact)(std::string_view)) {
  if (!stored || !value.is_string()) return;
  const std::string& sent = value.get_ref<const std::string&>();
  // Text sent in full needs no repair, and this also covers a stored address that its mask leaves
  // unchanged.
  if (sent == *stored) return;
  if (redact(*stored) == sent) value = *stored;
}

std::optional<std::string> stored_entry(const std::map<std::string, std::string>& map, std::string_view key) {
  const auto it = map.find(std::string(key));
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// The address of the first configured external agent named `name`.
std::optional<std::string> external_agent_url(const types::KernelConfig& config, std::string_view name) {
  if (!config.a2a) return std::nullopt;
  const Json form = core::serde::to_json_value(*config.a2a);
  const auto agents = form.find("external_agents");
  if (agents == form.end() || !agents->is_array()) return std::nullopt;
  // The search ends at the first agent with this name, even when that agent has no text address; a
  // later duplicate is not consulted.
  for (const auto& agent : *agents) {
    if (!agent.is_object() || agent.value("name", Json()) != Json(name)) continue;
    const auto url = agent.find("url");
    if (url != agent.end() && url->is_string()) return url->get<std::string>();
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool is_scrubbed_config_key(std::string_view key) {
  return std::find(kSecretKeys.begin(), kSecretKeys.end(), key) != kSecretKeys.end() || key.ends_with(kSecretSuffix);
}

bool is_writable_config_path(std::string_view path) {
  if (std::find(kWritableKeys.begin(), kWritableKeys.end(), path) != kWritableKeys.end()) return true;
  for (const std::string_view prefix : kWritablePrefixes) {
    if (!path.starts_with(prefix)) continue;
    const std::string_view rest = path.substr(prefix.size());
    // "web.brave.max_results" leaves "brave.max_results", two pieces, and goes on to the key test;
    // "web.a.b.c" leaves three and is passed over, as is "web." with nothing after it.
    if (rest.empty() || piece_count(rest) >= 3) continue;
    const std::size_t dot = path.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? path : path.substr(dot + 1);
    return !is_scrubbed_config_key(last);
  }
  return false;
}

std::optional<std::string> scrubbed_key_in_payload(const Json& value) {
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      // The key is tested before its contents, so an outer match is reported ahead of one nested
      // inside it. {"a": {"token": 1}} returns "token", without the path that led there.
      if (is_scrubbed_config_key(key)) return key;
      if (auto found = scrubbed_key_in_payload(item)) return found;
    }
  } else if (value.is_array()) {
    for (const auto& item : value) {
      if (auto found = scrubbed_key_in_payload(item)) return found;
    }
  }
  return std::nullopt;
}

Json restore_redacted_config_value(std::string_view path, Json value, const types::KernelConfig& config) {
  const std::size_t dot = path.find('.');
  const std::string_view section = path.substr(0, dot);
  // Without a dot there is no rest, and the comparisons with a name below are then false. Only the
  // first dot splits, so a map key that contains dots stays whole in the lookup.
  const std::optional<std::string_view> rest =
      dot == std::string_view::npos ? std::nullopt : std::optional<std::string_view>(path.substr(dot + 1));

  if (section == "a2a" && rest == "external_agents") {
    if (!value.is_array()) return value;
    for (auto& agent : value) {
      if (!agent.is_object()) continue;
      const auto name = agent.find("name");
      if (name == agent.end() || !name->is_string()) continue;
      const auto url = agent.find("url");
      if (url == agent.end()) continue;
      // The stored address is found by agent name, not by position, so reordering the list does
      // not break the repair. A renamed agent finds no stored address under its new name and keeps
      // what was sent.
      restore_one(*url, external_agent_url(config, name->get_ref<const std::string&>()), redact_url_secrets);
    }
    return value;
  }
  if (section == "memory" && rest == "vector_store_url") {
    restore_one(value, config.memory.vector_store_url, redact_url_secrets);
    return value;
  }
  if (section == "provider_urls" || section == "provider_proxy_urls") {
    const auto& stored = section == "provider_urls" ? config.provider_urls : config.provider_proxy_urls;
    // A write of the whole map repairs each entry under its own key; a write below the map repairs
    // the one value the path names.
    if (!rest) {
      if (!value.is_object()) return value;
      for (auto& [key, item] : value.items()) restore_one(item, stored_entry(stored, key), redact_url_credentials);
      return value;
    }
    restore_one(value, stored_entry(stored, *rest), redact_url_credentials);
    return value;
  }
  return value;
}

}  // namespace corvexa::api::routes::system
