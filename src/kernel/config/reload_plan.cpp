/*
 * Compares two configurations setting by setting and sorts the differences into three lists:
 * reasons to restart, actions that can be applied while running, and notes on changes that need
 * neither. build_reload_plan_with_caps runs two comparison passes over one PlanBuilder, which
 * holds both configurations and collects the results; the order of the tests is the order of the
 * lists. Plain values are compared directly, sections through field_changed and paths through
 * path_changed, so that differences of spelling alone are not reported. Nothing is applied here:
 * the plan is data, and log_summary only writes it to the log.
 */
#include "kernel/config/reload_plan.h"

#include <array>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "core/serde/serde.h"
#include "core/serde/value_compare.h"
#include "core/text.h"

namespace corvexa::kernel {

namespace {

using serde::Value;
using types::KernelConfig;
using Kind = HotAction::Kind;

// hot_action_text indexes this table by the numeric value of the kind, so the names must stand in
// the order of the enum: a name put in the middle shifts the text of each later kind. Raising the
// size without adding a name still compiles and leaves an empty text at the end.
constexpr std::array<std::string_view, 25> kActionNames{
    "ReloadChannels",        "ReloadSkills",          "UpdateUsageFooter",       "UpdateApprovalPolicy",
    "UpdateCronConfig",      "UpdateWebhookConfig",   "ReloadExtensions",        "ReloadMcpServers",
    "ReloadA2aConfig",       "ReloadFallbackProviders", "ReloadCredentialPools", "ReloadProviderUrls",
    "UpdateDefaultModel",    "UpdateToolPolicy",      "UpdateProactiveMemory",   "ReloadProviderApiKeys",
    "ReloadProxy",           "UpdateDashboardCredentials", "ReloadTaintRules",   "ReloadLogLevel",
    "ReloadAuth",            "UpdateTriggersConfig",  "UpdateQueueConcurrency",  "UpdateBudget",
    "ReloadExternalAuth",
};

// Two section values compared as their written forms: maps as sets of
// entries, arrays in order, a NaN equal to a NaN.
bool same_form(const Value& a, const Value& b) { return serde::same_value(a, b, serde::MapOrder::Any); }

// The generic comparison of a section: equal records are unchanged at once;
// records that differ are compared again through their written form, so a
// NaN on both sides or a map written in another order is no change.
template <class T>
bool field_changed(const T& live, const T& next) {
  if (live == next) return false;
  // Only what to_value writes is compared here, so records that differ in a member left out of the
  // written form count as unchanged.
  return !same_form(serde::to_value(live), serde::to_value(next));
}

// A path with repeated and trailing separators dropped.
std::filesystem::path normal_path(const std::filesystem::path& p) {
  // Works on the text alone: symbolic links are not followed and a relative path is not made
  // absolute. "/srv//data/" first becomes "/srv/data/", whose file name is empty, and parent_path
  // then gives "/srv/data". The root "/" has no file name either and is kept by the comparison
  // with root_path.
  std::filesystem::path n = p.lexically_normal();
  if (!n.empty() && !n.has_filename() && n != n.root_path()) n = n.parent_path();
  return n;
}

// The raw paths may differ while this returns false, so a trailing separator added in the file
// does not ask for a restart.
bool path_changed(const std::filesystem::path& a, const std::filesystem::path& b) {
  return normal_path(a) != normal_path(b);
}
// Gaining or losing the path is a change; two unset paths are equal, and `a &&` keeps them from
// being dereferenced.
bool path_changed(const std::optional<std::filesystem::path>& a, const std::optional<std::filesystem::path>& b) {
  if (a.has_value() != b.has_value()) return true;
  return a && path_changed(*a, *b);
}
// Compares position by position, so the same paths listed in another order count as a change.
bool path_changed(const std::vector<std::filesystem::path>& a, const std::vector<std::filesystem::path>& b) {
  if (a.size() != b.size()) return true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (path_changed(a[i], b[i])) return true;
  }
  return false;
}

// The entry under `key` of a written section, or null.
const Value* entry(const Value& section, std::string_view key) {
  // A key that is present with a null value gives a pointer to that null, not a null pointer;
  // entry_changed treats the two alike.
  return section.is_map() ? serde::find(section.as_map(), key) : nullptr;
}

// A missing entry and an entry written as null both count as unset, so going from one to the other
// is no change. The values are compared only when both are set, which keeps the null pointers from
// being read.
bool entry_changed(const Value* a, const Value* b) {
  const bool a_set = a != nullptr && !a->is_null();
  const bool b_set = b != nullptr && !b->is_null();
  if (a_set != b_set) return true;
  return a_set && !same_form(*a, *b);
}

// `section` with the entry `key` set to `replacement` (removed when null).
void replace_entry(Value& section, std::string_view key, const Value* replacement) {
  if (!section.is_map()) return;
  auto& map = section.as_map();
  for (auto it = map.begin(); it != map.end(); ++it) {
    // Only the first entry under the key is touched. Returning right after the erase matters,
    // since it invalidates the iterator the loop would go on with.
    if (it->first.is_string() && it->first.as_string() == key) {
      if (replacement != nullptr) {
        it->second = *replacement;
      } else {
        map.erase(it);
      }
      return;
    }
  }
  // The new entry goes to the end whatever its place in the other section; same_form ignores the
  // order of map entries, so the position makes no difference to the comparison.
  if (replacement != nullptr) map.emplace_back(Value::string(std::string(key)), *replacement);
}

// Collects the plan while the comparison functions run. It keeps references to the two
// configurations, so both must outlive it.
class PlanBuilder {
 public:
  PlanBuilder(const KernelConfig& live, const KernelConfig& next) : a_(live), b_(next) {}

  // Sets the flag and the reason together, so a plan built here never asks for a restart without
  // saying why. Reasons are not checked for repeats.
  void restart(std::string reason) {
    plan_.restart_required = true;
    plan_.restart_reasons.push_back(std::move(reason));
  }
  // Several settings can lead to one action, so an equal action already held is not added again
  // and the first keeps its place. If channels and sanitize both change, ReloadChannels is queued
  // once. `level` stays empty except for ReloadLogLevel.
  void hot(Kind kind, std::string level = {}) {
    HotAction action{kind, std::move(level)};
    for (const HotAction& held : plan_.hot_actions) {
      if (held == action) return;
    }
    plan_.hot_actions.push_back(std::move(action));
  }
  void note(std::string text) { plan_.noop_changes.push_back(std::move(text)); }

  // Moves the plan out, so this has to be the last call on the builder.
  ReloadPlan take() { return std::move(plan_); }

  const KernelConfig& a_;
  const KernelConfig& b_;

 private:
  ReloadPlan plan_;
};

// Each value other than File reads as "Db", so a further store would need a case of its own.
std::string_view store_name(types::McpRuntimeStore store) {
  return store == types::McpRuntimeStore::File ? "File" : "Db";
}

// Missing, null and non-string values all read as "None", in line with entry_changed, which takes
// missing and null as the same.
std::string optional_path_text(const Value* path) {
  if (path == nullptr || !path->is_string()) return "None";
  return fmt::format("Some({})", core::quote_escaped(path->as_string()));
}

// The identity-provider part of `[external_auth]`: `enabled`, `issuer_url`
// and each provider's `issuer_url` and `jwks_uri` by id (the later of two
// equal ids wins; the order of the list plays no part).
bool identity_changed(const Value& a, const Value& b) {
  if (entry_changed(entry(a, "enabled"), entry(b, "enabled"))) return true;
  if (entry_changed(entry(a, "issuer_url"), entry(b, "issuer_url"))) return true;
  const auto providers = [](const Value& section) {
    const Value* list = entry(section, "providers");
    return list != nullptr && list->is_array() ? &list->as_array() : nullptr;
  };
  const auto* pa = providers(a);
  const auto* pb = providers(b);
  // A missing list and an empty one both count as zero providers, so writing out an empty list is
  // no change.
  const std::size_t na = pa ? pa->size() : 0;
  const std::size_t nb = pb ? pb->size() : 0;
  // The raw lengths are compared before equal ids are folded together, so dropping a repeated
  // provider counts as a change even if the ids left are the same.
  if (na != nb) return true;
  using Ends = std::pair<const Value*, const Value*>;
  const auto by_id = [](const serde::Array* list) {
    std::map<std::string, Ends> out;
    if (list == nullptr) return out;
    for (const Value& provider : *list) {
      const Value* id = entry(provider, "id");
      // Assignment overwrites an earlier provider with the same id. Providers without a string id
      // share the empty id, so only the last of them is compared. The pointers stored lead into
      // the sections passed in, which outlive these maps.
      out[id && id->is_string() ? id->as_string() : std::string()] = {entry(provider, "issuer_url"),
                                                                         entry(provider, "jwks_uri")};
    }
    return out;
  };
  const auto ma = by_id(pa);
  const auto mb = by_id(pb);
  // With equally many ids on both sides, finding each id of the first in the second is enough to
  // show that the sets match; no search the other way is needed. Lists [x, x] and [x, y] have
  // equal lengths but one and two ids, and so differ here.
  if (ma.size() != mb.size()) return true;
  for (const auto& [id, ends] : ma) {
    auto other = mb.find(id);
    if (other == mb.end()) return true;
    if (entry_changed(ends.first, other->second.first) || entry_changed(ends.second, other->second.second)) return true;
  }
  return false;
}

// Steps 1 to 55: the settings with rules of their own.
void compare_named_settings(PlanBuilder& p, ReloadCaps caps) {
  // The tests are mostly independent, so one edit can give several results. A new setting goes in
  // this function when it needs its own action or text, and otherwise in compare_listed_settings.
  const KernelConfig& a = p.a_;
  const KernelConfig& b = p.b_;
  if (a.api_listen != b.api_listen) p.restart(fmt::format("api_listen changed: {} -> {}", a.api_listen, b.api_listen));
  // Unlike the text for api_listen, this one leaves the values out: log_summary writes the notes
  // to the log, where a key would be exposed. The same holds for the hash below.
  if (a.api_key != b.api_key) p.note("api_key changed (effective immediately via config swap)");
  if (a.api_key_hash != b.api_key_hash) p.note("api_key_hash changed (effective immediately via config swap)");
  if (a.dashboard_user != b.dashboard_user || a.dashboard_pass != b.dashboard_pass ||
      a.dashboard_pass_hash != b.dashboard_pass_hash) {
    p.hot(Kind::UpdateDashboardCredentials);
  }
  if (a.passkey_enabled != b.passkey_enabled || a.passkey_rp_id != b.passkey_rp_id ||
      a.passkey_rp_origin != b.passkey_rp_origin) {
    p.restart("passkey config changed (passkey_enabled / passkey_rp_id / passkey_rp_origin)");
  }
  if (a.network_enabled != b.network_enabled) p.restart("network_enabled changed");
  if (field_changed(a.network, b.network)) p.restart("network config changed");
  if (field_changed(a.memory, b.memory)) p.restart("memory config changed");
  if (field_changed(a.memory_wiki, b.memory_wiki)) p.restart("memory_wiki config changed");
  if (field_changed(a.reasoning, b.reasoning)) p.note("reasoning config changed (effective immediately via config swap)");
  if (field_changed(a.proxy, b.proxy)) p.hot(Kind::ReloadProxy);
  if (field_changed(a.default_model, b.default_model)) p.hot(Kind::UpdateDefaultModel);
  // The test uses the normalized paths, while the text shows both as they were given.
  if (path_changed(a.home_dir, b.home_dir)) {
    p.restart(fmt::format("home_dir changed: {} -> {}", core::quote_escaped(a.home_dir.string()),
                          core::quote_escaped(b.home_dir.string())));
  }
  if (path_changed(a.data_dir, b.data_dir)) {
    p.restart(fmt::format("data_dir changed: {} -> {}", core::quote_escaped(a.data_dir.string()),
                          core::quote_escaped(b.data_dir.string())));
  }
  if (a.stable_prefix_mode != b.stable_prefix_mode) {
    p.restart(fmt::format("stable_prefix_mode: {} -> {} (the context engine captures it at boot; restart required)",
                          a.stable_prefix_mode, b.stable_prefix_mode));
  }
  if (field_changed(a.vault, b.vault)) p.restart("vault config changed");
  // The two channel tests queue the same action, and the builder keeps one of them.
  if (field_changed(a.channels, b.channels)) p.hot(Kind::ReloadChannels);
  if (field_changed(a.sidecar_channels, b.sidecar_channels)) p.hot(Kind::ReloadChannels);
  if (field_changed(a.skills, b.skills)) p.hot(Kind::ReloadSkills);
  if (a.usage_footer != b.usage_footer) p.hot(Kind::UpdateUsageFooter);
  if (field_changed(a.web, b.web)) {
    p.restart("web config changed (web search / fetch engines are boot-captured; restart required)");
  }
  if (field_changed(a.browser, b.browser)) {
    p.restart("browser config changed (BrowserManager is boot-captured; restart required)");
  }
  if (field_changed(a.media, b.media)) p.restart("media config changed (MediaEngine is boot-captured; restart required)");
  if (field_changed(a.capabilities, b.capabilities)) {
    p.restart("capabilities config changed (capability routing is folded into the boot-captured MediaEngine / media "
              "driver cache; restart required)");
  }
  if (field_changed(a.approval, b.approval)) p.hot(Kind::UpdateApprovalPolicy);
  if (a.max_cron_jobs != b.max_cron_jobs) p.hot(Kind::UpdateCronConfig);
  if (field_changed(a.webhook_triggers, b.webhook_triggers)) p.hot(Kind::UpdateWebhookConfig);
  if (field_changed(a.extensions, b.extensions)) p.hot(Kind::ReloadExtensions);
  if (field_changed(a.mcp_servers, b.mcp_servers)) p.hot(Kind::ReloadMcpServers);
  // The store matters only at the next write, so the change is a note with both names and no
  // action is queued.
  if (a.mcp_runtime_store != b.mcp_runtime_store) {
    p.note(fmt::format("mcp_runtime_store: {} -> {} (effective on next /api/mcp/servers write)",
                       store_name(a.mcp_runtime_store), store_name(b.mcp_runtime_store)));
  }
  if (field_changed(a.taint_rules, b.taint_rules)) p.hot(Kind::ReloadTaintRules);
  // Written out once and used twice: for the section as a whole and for listen_path alone.
  const Value a2a_live = serde::to_value(a.a2a);
  const Value a2a_next = serde::to_value(b.a2a);
  if (!same_form(a2a_live, a2a_next)) p.hot(Kind::ReloadA2aConfig);
  // listen_path is part of the section compared above, so changing it queues ReloadA2aConfig and
  // also asks for a restart. The action covers the rest of the section, while the mounted
  // endpoints stay where they were at boot.
  if (const Value *from = entry(a2a_live, "listen_path"), *to = entry(a2a_next, "listen_path");
      entry_changed(from, to)) {
    p.restart(fmt::format("a2a.listen_path changed ({} -> {}): the A2A endpoints are mounted at boot",
                          optional_path_text(from), optional_path_text(to)));
  }
  if (field_changed(a.fallback_providers, b.fallback_providers)) p.hot(Kind::ReloadFallbackProviders);
  if (field_changed(a.credential_pools, b.credential_pools)) p.hot(Kind::ReloadCredentialPools);
  // URLs and regions share one action, so a change to either or both queues it once.
  if (field_changed(a.provider_urls, b.provider_urls) || field_changed(a.provider_regions, b.provider_regions)) {
    p.hot(Kind::ReloadProviderUrls);
  }
  if (field_changed(a.tool_policy, b.tool_policy)) p.hot(Kind::UpdateToolPolicy);
  // The groups inside tool_policy are looked at again here, besides the test of the whole policy
  // above, so one edit to them can queue both UpdateToolPolicy and ReloadAuth.
  if (field_changed(a.users, b.users) || field_changed(a.tool_policy.groups, b.tool_policy.groups)) {
    p.hot(Kind::ReloadAuth);
  }
  if (field_changed(a.groups, b.groups)) {
    p.note("groups config changed (effective immediately — group membership and roles are resolved from the live "
           "config on every lookup)");
  }
  if (a.default_owner != b.default_owner) {
    p.note("default_owner changed (effective immediately for newly created artifacts — already-recorded owners are "
           "not rewritten)");
  }
  if (field_changed(a.proactive_memory, b.proactive_memory)) p.hot(Kind::UpdateProactiveMemory);
  // The queue section is compared member by member because its members take effect in different
  // ways. No test covers the section as a whole, so a new member goes unreported until it gets a
  // test of its own.
  if (field_changed(a.queue.concurrency, b.queue.concurrency)) p.hot(Kind::UpdateQueueConcurrency);
  if (a.queue.task_queue_retention_days != b.queue.task_queue_retention_days) {
    p.note("queue.task_queue_retention_days changed (the retention sweep re-reads it from the live config on its "
           "next tick)");
  }
  if (a.queue.max_depth_per_radur != b.queue.max_depth_per_radur || a.queue.max_depth_global != b.queue.max_depth_global ||
      a.queue.task_ttl_secs != b.queue.task_ttl_secs) {
    p.note("queue depth / TTL limits changed (effective on next request via config swap)");
  }
  // Triggers are split as well: the cooldown and the per-event limit need an action, while the
  // depth and the workflow timeout below are only noted. A new member needs its own test here too.
  if (a.triggers.cooldown_secs != b.triggers.cooldown_secs || a.triggers.max_per_event != b.triggers.max_per_event) {
    p.hot(Kind::UpdateTriggersConfig);
  }
  if (a.triggers.max_depth != b.triggers.max_depth || a.triggers.max_workflow_secs != b.triggers.max_workflow_secs) {
    p.note("triggers depth / workflow timeout changed (effective on next event via config swap)");
  }
  if (field_changed(a.budget, b.budget)) p.hot(Kind::UpdateBudget);
  if (field_changed(a.fx, b.fx)) {
    p.note("fx config changed (converted totals effective on next request; catalog restamp on next model probe)");
  }
  // Both forms are kept for the two tests that follow: first the identity-provider part, then the
  // whole section.
  const Value auth_live = serde::to_value(a.external_auth);
  const Value auth_next = serde::to_value(b.external_auth);
  if (identity_changed(auth_live, auth_next)) {
    p.hot(Kind::ReloadExternalAuth);
  } else if (!same_form(auth_live, auth_next)) {
    p.note("external_auth config changed (effective on next request via config swap)");
  }
  // Queues the same action as the channel tests above, so it adds nothing if one of them has
  // already fired.
  if (field_changed(a.sanitize, b.sanitize)) p.hot(Kind::ReloadChannels);
  if (field_changed(a.task_board, b.task_board)) {
    p.note("task_board config changed (effective immediately — the sweeper re-reads its knobs each tick and "
           "assignee_wake is read per task post)");
  }
  if (field_changed(a.provider_api_keys, b.provider_api_keys)) p.hot(Kind::ReloadProviderApiKeys);
  if (a.log_level != b.log_level) {
    // The level can change at run time only if a reloader was installed. The action then carries
    // the new level, which hot_action_text prints; without a reloader the same edit asks for a
    // restart.
    if (caps.log_reloader_installed) {
      p.hot(Kind::ReloadLogLevel, b.log_level);
    } else {
      p.restart(fmt::format("log_level: {} -> {} (no log reloader installed; restart required)", a.log_level,
                            b.log_level));
    }
  }
  if (a.language != b.language) p.note(fmt::format("language: {} -> {} (effective on next message)", a.language, b.language));
  if (a.mode != b.mode) {
    p.restart(fmt::format("mode: {} -> {} (Stable-mode skill-registry freeze is applied at boot; restart required)",
                          types::display_name(a.mode), types::display_name(b.mode)));
  }
}

// `live` with the settings at `keys` (dotted paths inside the section) taken
// from `next`: what is left to differ needs a restart.
bool changed_beyond(const Value& live, const Value& next, std::initializer_list<std::string_view> keys) {
  // Works on a copy, as the caller still needs the live section for its notes. For tts, if only
  // `provider` differs, the copy takes the new provider, equals `next` and gives false; if a
  // member outside `keys` differs too, that difference remains and gives true.
  Value masked = live;
  for (std::string_view key : keys) {
    const std::size_t dot = key.find('.');
    if (dot == std::string_view::npos) {
      // A key that `next` lacks is removed from the copy, so dropping a listed key does not count
      // as a change beyond the list either.
      replace_entry(masked, key, entry(next, key));
      continue;
    }
    // Only the first dot splits the key, so a path reaches one block deep:
    // "elevenlabs.output_format" gives the block "elevenlabs" and the key "output_format".
    const std::string_view block = key.substr(0, dot);
    const std::string_view inner = key.substr(dot + 1);
    const Value* next_block = entry(next, block);
    if (!masked.is_map()) continue;
    // entry returns a const pointer, so the block is looked up again here in a form that can be
    // edited.
    Value* own = nullptr;
    for (auto& [k, v] : masked.as_map()) {
      if (k.is_string() && k.as_string() == block) own = &v;
    }
    // If the live section has no such block, nothing is filled in, and if `next` has none, only
    // the inner key is removed. A block that only one side holds therefore remains a difference
    // and leads to a restart.
    if (own != nullptr) replace_entry(*own, inner, next_block ? entry(*next_block, inner) : nullptr);
  }
  return !same_form(masked, next);
}

// Steps 56 and 57: settings that need a restart, and settings read afresh on
// their next use, each named in its text.
void compare_listed_settings(PlanBuilder& p) {
  const KernelConfig& a = p.a_;
  const KernelConfig& b = p.b_;
  // `changed` is worked out before the call, and the name is used only for the text.
  const auto restart = [&p](bool changed, std::string_view name) {
    if (changed) p.restart(fmt::format("{} changed (restart required)", name));
  };
  // tts and registry contain both kinds of settings, so their written forms are kept for two uses:
  // the masked test for a restart and the notes for single keys further down.
  const Value tts_a = serde::to_value(a.tts);
  const Value tts_b = serde::to_value(b.tts);
  const Value registry_a = serde::to_value(a.registry);
  const Value registry_b = serde::to_value(b.registry);
  restart(a.config_version != b.config_version, "config_version");
  restart(a.cors_origin != b.cors_origin, "cors_origin");
  restart(a.trusted_hosts != b.trusted_hosts, "trusted_hosts");
  restart(a.trusted_proxies != b.trusted_proxies, "trusted_proxies");
  restart(a.trust_forwarded_for != b.trust_forwarded_for, "trust_forwarded_for");
  // The roots are compared in order, so swapping two of them asks for a restart.
  restart(path_changed(a.allowed_mount_roots, b.allowed_mount_roots), "allowed_mount_roots");
  restart(a.require_auth_for_reads != b.require_auth_for_reads, "require_auth_for_reads");
  restart(a.external_auth_proxy != b.external_auth_proxy, "external_auth_proxy");
  restart(field_changed(a.channel_role_mapping, b.channel_role_mapping), "channel_role_mapping");
  restart(a.include != b.include, "include");
  restart(field_changed(a.exec_policy, b.exec_policy), "exec_policy");
  restart(field_changed(a.bindings, b.bindings), "bindings");
  restart(field_changed(a.tool_exec, b.tool_exec), "tool_exec");
  restart(field_changed(a.auth_profiles, b.auth_profiles), "auth_profiles");
  restart(field_changed(a.vertex_ai, b.vertex_ai), "vertex_ai");
  restart(field_changed(a.azure_openai, b.azure_openai), "azure_openai");
  restart(field_changed(a.oauth, b.oauth), "oauth");
  restart(field_changed(a.provider_request_timeout_secs, b.provider_request_timeout_secs),
          "provider_request_timeout_secs");
  restart(field_changed(a.provider_max_retries, b.provider_max_retries), "provider_max_retries");
  restart(field_changed(a.provider_proxy_urls, b.provider_proxy_urls), "provider_proxy_urls");
  restart(a.local_probe_interval_secs != b.local_probe_interval_secs, "local_probe_interval_secs");
  restart(field_changed(a.health_check, b.health_check), "health_check");
  restart(field_changed(a.heartbeat, b.heartbeat), "heartbeat");
  restart(field_changed(a.plugins, b.plugins), "plugins");
  // The keys listed here must match the tts notes below. A key listed without a note would change
  // unreported, and a key noted but not listed would ask for a restart as well. The same goes for
  // registry and auto_sync.
  restart(changed_beyond(tts_a, tts_b, {"enabled", "output_format", "provider", "google", "elevenlabs.output_format"}),
          "tts");
  restart(changed_beyond(registry_a, registry_b, {"auto_sync"}), "registry");
  restart(field_changed(a.rate_limit, b.rate_limit), "rate_limit");
  restart(a.strict_config != b.strict_config, "strict_config");
  restart(field_changed(a.parallel_tools, b.parallel_tools), "parallel_tools");
  restart(a.workflow_stale_timeout_minutes != b.workflow_stale_timeout_minutes, "workflow_stale_timeout_minutes");
  restart(a.workflow_default_total_timeout_secs != b.workflow_default_total_timeout_secs,
          "workflow_default_total_timeout_secs");
  restart(field_changed(a.background, b.background), "background");
  restart(path_changed(a.log_dir, b.log_dir), "log_dir");
  restart(path_changed(a.workspaces_dir, b.workspaces_dir), "workspaces_dir");
  // The one note among the restart tests. It is given for a difference anywhere in the llm
  // section.
  if (field_changed(a.llm, b.llm)) p.note("llm.auxiliary changed (AuxClient rebuilt on config swap)");
  restart(field_changed(a.reload, b.reload), "reload");
  restart(a.max_request_body_bytes != b.max_request_body_bytes, "max_request_body_bytes");
  restart(a.max_upload_size_bytes != b.max_upload_size_bytes, "max_upload_size_bytes");
  restart(a.max_concurrent_uploads != b.max_concurrent_uploads, "max_concurrent_uploads");
  restart(a.max_concurrent_bg_llm != b.max_concurrent_bg_llm, "max_concurrent_bg_llm");
  restart(field_changed(a.auto_dream, b.auto_dream), "auto_dream");
  restart(field_changed(a.rl_export, b.rl_export), "rl_export");
  restart(field_changed(a.audit, b.audit), "audit");
  restart(field_changed(a.telemetry, b.telemetry), "telemetry");
  restart(field_changed(a.memory_emit, b.memory_emit), "memory_emit");
  restart(field_changed(a.context_engine, b.context_engine), "context_engine");
  restart(field_changed(a.session, b.session), "session");
  restart(field_changed(a.broadcast, b.broadcast), "broadcast");
  restart(field_changed(a.auto_reply, b.auto_reply), "auto_reply");
  restart(field_changed(a.canvas, b.canvas), "canvas");
  restart(a.update_channel != b.update_channel, "update_channel");
  restart(field_changed(a.inbox, b.inbox), "inbox");
  restart(field_changed(a.prompt_intelligence, b.prompt_intelligence), "prompt_intelligence");
  restart(field_changed(a.docker, b.docker), "docker");
  restart(field_changed(a.trusted_manifest_signers, b.trusted_manifest_signers), "trusted_manifest_signers");
  restart(field_changed(a.terminal, b.terminal), "terminal");

  // The counterpart of `restart`: the change is recorded as a note, so it neither sets the restart
  // flag nor queues an action.
  const auto next_use = [&p](bool changed, std::string_view name) {
    if (changed) p.note(fmt::format("{} changed (effective on next message/request)", name));
  };
  // Goes through entry_changed, so a tts key that is missing on one side and null on the other
  // gives no note.
  const auto tts_key = [&](std::string_view key) { return entry_changed(entry(tts_a, key), entry(tts_b, key)); };
  // Gives null when either the block or the key in it is missing, which entry_changed then reads
  // as unset.
  const auto nested = [](const Value& section, std::string_view block, std::string_view key) -> const Value* {
    const Value* inner = entry(section, block);
    return inner ? entry(*inner, key) : nullptr;
  };
  next_use(a.radur_max_iterations != b.radur_max_iterations, "radur_max_iterations");
  next_use(a.max_history_messages != b.max_history_messages, "max_history_messages");
  next_use(a.memory_fact_budget_percent != b.memory_fact_budget_percent, "memory_fact_budget_percent");
  next_use(a.max_radur_call_depth != b.max_radur_call_depth, "max_radur_call_depth");
  next_use(a.tool_timeout_secs != b.tool_timeout_secs, "tool_timeout_secs");
  next_use(field_changed(a.tool_timeouts, b.tool_timeouts), "tool_timeouts");
  next_use(field_changed(a.thinking, b.thinking), "thinking");
  next_use(field_changed(a.notification, b.notification), "notification");
  next_use(tts_key("enabled"), "tts.enabled");
  next_use(tts_key("output_format"), "tts.output_format");
  next_use(tts_key("provider"), "tts.provider");
  next_use(tts_key("google"), "tts.google");
  // If a file adds the whole elevenlabs block with an output_format, this note appears next to the
  // restart for tts, since changed_beyond does not fill in a block the live section lacks.
  next_use(entry_changed(nested(tts_a, "elevenlabs", "output_format"), nested(tts_b, "elevenlabs", "output_format")),
           "tts.elevenlabs.output_format");
  next_use(field_changed(a.hands, b.hands), "hands");
  next_use(entry_changed(entry(registry_a, "auto_sync"), entry(registry_b, "auto_sync")), "registry.auto_sync");
  next_use(field_changed(a.usage, b.usage), "usage");
  next_use(field_changed(a.links, b.links), "links");
  next_use(field_changed(a.privacy, b.privacy), "privacy");
  next_use(field_changed(a.pairing, b.pairing), "pairing");
  next_use(field_changed(a.gateway_compression, b.gateway_compression), "gateway_compression");
  next_use(field_changed(a.tool_results, b.tool_results), "tool_results");
  next_use(field_changed(a.tool_invoke, b.tool_invoke), "tool_invoke");
  next_use(field_changed(a.default_routing, b.default_routing), "default_routing");
  next_use(field_changed(a.model_router, b.model_router), "model_router");
  next_use(field_changed(a.providers, b.providers), "providers");
  next_use(a.prompt_caching != b.prompt_caching, "prompt_caching");
  next_use(field_changed(a.prompt_cache, b.prompt_cache), "prompt_cache");
  next_use(field_changed(a.compaction, b.compaction), "compaction");
  next_use(a.qwen_code_path != b.qwen_code_path, "qwen_code_path");
  next_use(a.cron_session_max_tokens != b.cron_session_max_tokens, "cron_session_max_tokens");
  next_use(a.cron_session_max_messages != b.cron_session_max_messages, "cron_session_max_messages");
  // Compared through field_changed, unlike its plain neighbours, so that a NaN on both sides is
  // not reported on each reload.
  next_use(field_changed(a.cron_session_warn_fraction, b.cron_session_warn_fraction), "cron_session_warn_fraction");
  next_use(a.cron_session_warn_total_tokens != b.cron_session_warn_total_tokens, "cron_session_warn_total_tokens");
  next_use(a.cron_session_compaction_mode != b.cron_session_compaction_mode, "cron_session_compaction_mode");
  next_use(a.cron_session_compaction_keep_recent != b.cron_session_compaction_keep_recent,
           "cron_session_compaction_keep_recent");
}

}  // namespace

// The kind is used as an index without a range check, so each kind needs its entry in
// kActionNames. ReloadLogLevel is the only one whose text carries an argument.
std::string hot_action_text(const HotAction& action) {
  const std::string_view name = kActionNames[static_cast<std::size_t>(action.kind)];
  if (action.kind != Kind::ReloadLogLevel) return std::string(name);
  return fmt::format("{}({})", name, core::quote_escaped(action.level));
}

void ReloadPlan::log_summary() const {
  using core::log::Level;
  if (!has_changes()) {
    core::log::event(Level::Info, "config reload: no changes detected");
    return;
  }
  if (restart_required) {
    // The reasons are joined into a single warning, whereas the actions and notes below get a line
    // each at Info level.
    core::log::event(Level::Warn, fmt::format("config reload: restart required — {}", fmt::join(restart_reasons, "; ")));
  }
  for (const HotAction& action : hot_actions) {
    core::log::event(Level::Info, "config reload: hot-reload action queued — " + hot_action_text(action));
  }
  for (const std::string& note : noop_changes) core::log::event(Level::Info, "config reload: no-op change — " + note);
}

// The named settings come first, so their reasons and notes stand before the listed ones. Only
// that pass needs `caps`, for the log level. A setting that neither pass compares leaves no trace
// in the plan, so a new configuration field has to be added to one of them.
ReloadPlan build_reload_plan_with_caps(const KernelConfig& live, const KernelConfig& next, ReloadCaps caps) {
  PlanBuilder builder(live, next);
  compare_named_settings(builder, caps);
  compare_listed_settings(builder);
  return builder.take();
}

}  // namespace corvexa::kernel
