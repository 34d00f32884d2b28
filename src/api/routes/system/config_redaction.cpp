/*
 * Builds the JSON view of the kernel configuration that can be shown to a client, and supplies the
 * address masks used for it. Sections are mostly turned into their JSON form first, then cut down
 * to named keys, with chosen secret fields replaced by markers and chosen addresses passed through
 * a mask. Three group functions fill one document in turn, each writing its own top-level keys;
 * the budget comes in as separate JSON instead of being read from the configuration. The masks are
 * also used when a masked address is written back, so a change to their output changes what that
 * comparison recognises.
 */
#include "api/routes/system/config_redaction.h"

#include <initializer_list>

#include "core/env.h"
#include "core/http/proxy.h"
#include "core/serde/serde.h"
#include "core/text.h"

namespace corvexa::api::routes::system {

namespace {


// The member `key` of a section's JSON form, or null.
Json member(const Json& form, std::string_view key) {
  // Accepting a non-object lets calls be nested: when "concurrency" is missing from the queue
  // form, reading a key below it gives null instead of failing. A missing key and an explicit null
  // look the same to the caller.
  if (!form.is_object()) return Json();
  const auto it = form.find(std::string(key));
  return it == form.end() ? Json() : *it;
}

// The section's JSON form cut down to `keys`, in that order; a key the form
// lacks (a section still kept as read that does not set it) is null.
Json pick(const Json& form, std::initializer_list<std::string_view> keys) {
  // Works as an allow list: a field newly added to a section stays out of the view until its key
  // is named in the call. Each named key is present in the result, so a misspelt one shows up as
  // null.
  Json out = Json::object();
  for (const std::string_view key : keys) out[std::string(key)] = member(form, key);
  return out;
}

// Going through the serialised form means the keys used in this file are the serialised names, not
// the member names of the C++ types. Renaming a serialised key turns the matching entry in the
// view into null.
template <class T>
Json form_of(const T& section) {
  return core::serde::to_json_value(section);
}

// A stored address through `mask`; null when unset or not text.
Json masked_url(const Json& value, std::string (*mask)(std::string_view)) {
  // The caller picks the mask: one hides only the user information, the other the query or
  // fragment too. For addresses that can be written back, the choice has to equal the one in
  // restore_redacted_config_value.
  if (!value.is_string()) return Json();
  return mask(value.get_ref<const std::string&>());
}

// "***" for a non-empty text, "not set" for an empty or unset one.
Json marker_unless_empty(const Json& value) {
  // A value that is neither text nor null counts as set, so the marker does not depend on the
  // field being a string.
  const bool set = value.is_string() ? !value.get_ref<const std::string&>().empty() : !value.is_null();
  return set ? kSecretSetMarker : kSecretUnsetMarker;
}

// "***" for any value that is present (an empty text too), "not set" otherwise.
Json marker_if_present(const Json& value) { return value.is_null() ? Json(kSecretUnsetMarker) : Json(kSecretSetMarker); }

// An enumeration's text, or `fallback` when the form is not a text.
Json text_or(const Json& value, std::string_view fallback) { return value.is_string() ? value : Json(fallback); }

// A record form, or `fallback` when the form is absent.
Json form_or(const Json& value, Json fallback) { return value.is_null() ? std::move(fallback) : value; }

// Gives readers of the view a list to iterate over even when the section leaves the key out or
// holds something else there.
Json array_or_empty(const Json& value) { return value.is_array() ? value : Json::array(); }

// Going through a std::map puts the keys in byte order before they are assigned, so {"b": 1, "a":
// 2} is rebuilt with "a" first. Anything but an object becomes {}, so a caller that wants null for
// an absent value has to test for it beforehand.
Json sorted_object(const Json& value) {
  std::map<std::string, Json> sorted;
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) sorted.emplace(key, item);
  }
  Json out = Json::object();
  for (auto& [key, item] : sorted) out[key] = std::move(item);
  return out;
}

// Lets a summary state how many entries a list or map has without showing them; ["-y", "pkg"]
// gives 2, and null or a scalar gives 0.
std::size_t count_of(const Json& value) { return value.is_array() || value.is_object() ? value.size() : 0; }

// Arguments and environment entries of a server are reduced to counts, since their text may carry
// credentials. The command is shown as stored, and an address appears only after masking.
Json mcp_server_summary(const Json& server) {
  const Json transport = member(server, "transport");
  Json shown = Json::object();
  const Json type = member(transport, "type");
  // `member` returns null for a transport that is no object, so one test covers a missing
  // transport, one of another shape and one whose type is not text. All of them are shown as
  // "none".
  if (!transport.is_object() || !type.is_string()) {
    shown["type"] = "none";
  } else {
    const std::string& kind = type.get_ref<const std::string&>();
    shown["type"] = kind;
    if (kind == "stdio") {
      shown["command"] = member(transport, "command");
      shown["args_count"] = count_of(member(transport, "args"));
    } else if (kind == "http_compat") {
      // This kind keeps its address under "base_url"; the last branch takes each other kind,
      // including ones added later, and looks for "url". A kind with neither key would show a null
      // address there.
      shown["base_url"] = masked_url(member(transport, "base_url"), redact_url_secrets);
    } else {
      shown["url"] = masked_url(member(transport, "url"), redact_url_secrets);
    }
  }
  Json out = Json::object();
  out["name"] = member(server, "name");
  out["transport"] = std::move(shown);
  out["timeout_secs"] = member(server, "timeout_secs");
  out["env_count"] = count_of(member(server, "env"));
  return out;
}

// The address uses the mask that leaves the query in place, the same as for the default model, and
// is null when the entry sets none.
Json fallback_summary(const Json& entry) {
  Json out = pick(entry, {"provider", "model", "api_key_env"});
  out["base_url"] = masked_url(member(entry, "base_url"), redact_url_credentials);
  return out;
}

// Absent match fields stay null, but absent roles become an empty list, so a rule without roles
// and one with an empty list look alike.
Json binding_summary(const Json& binding) {
  Json out = Json::object();
  out["radur"] = member(binding, "radur");
  Json rule = pick(member(binding, "match_rule"), {"channel", "account_id", "peer_id", "guild_id"});
  const Json roles = member(member(binding, "match_rule"), "roles");
  rule["roles"] = roles.is_array() ? roles : Json::array();
  out["match_rule"] = std::move(rule);
  return out;
}

Json sidecar_summary(const Json& sidecar) {
  Json out = pick(sidecar, {"name", "command"});
  out["args_count"] = count_of(member(sidecar, "args"));
  out["channel_type"] = member(sidecar, "channel_type");
  // Only the variable names are collected; their values are dropped. Arguments are likewise
  // reduced to a count, while name and command are shown as stored.
  Json env_keys = Json::array();
  const Json env = member(sidecar, "env");
  if (env.is_object()) {
    for (const auto& [key, value] : env.items()) env_keys.push_back(key);
  }
  out["env_keys"] = std::move(env_keys);
  return out;
}

// Applies one summary function to each element and keeps the order of the list, so positions in
// the view match positions in the configuration. A form that is no list gives [].
Json summaries(const Json& list, Json (*summary)(const Json&)) {
  Json out = Json::array();
  if (list.is_array()) {
    for (const auto& item : list) out.push_back(summary(item));
  }
  return out;
}

// Reads the typed profiles directly and takes nothing but each name, so no other profile field can
// reach the view. A provider with an empty list still appears, with [].
Json auth_profile_names(const types::AuthProfiles& profiles) {
  Json out = Json::object();
  for (const auto& [provider, list] : profiles) {
    Json names = Json::array();
    for (const auto& profile : list) names.push_back(profile.name);
    out[provider] = std::move(names);
  }
  return out;
}

// Copies the values unchanged; an address map has to be masked before it is passed in.
Json string_map(const std::map<std::string, std::string>& map) {
  Json out = Json::object();
  for (const auto& [key, value] : map) out[key] = value;
  return out;
}

// The first group: directories, listening, mode and the memory sections.
void add_core_group(Json& doc, const types::KernelConfig& config) {
  doc["home_dir"] = config.home_dir.native();
  doc["data_dir"] = config.data_dir.native();
  doc["log_level"] = config.log_level;
  doc["api_listen"] = config.api_listen;
  // Only whether the key is empty decides the marker; its text is not copied into the document.
  doc["api_key"] = config.api_key.empty() ? kSecretUnsetMarker : kSecretSetMarker;
  doc["network_enabled"] = config.network_enabled;
  // The fallback applies when the serialised mode is not text, so the client gets a text here in
  // either case.
  doc["mode"] = text_or(form_of(config.mode), "default");
  doc["language"] = config.language;
  doc["usage_footer"] = form_of(config.usage_footer);
  doc["stable_prefix_mode"] = config.stable_prefix_mode;
  doc["prompt_caching"] = config.prompt_caching;
  doc["max_cron_jobs"] = config.max_cron_jobs;
  doc["radur_max_iterations"] = form_of(config.radur_max_iterations);
  doc["include"] = config.include;
  // This is the directory the configuration resolves to through its accessor, not a field copied
  // from a section, so it need not equal what the configuration source says.
  doc["workspaces_dir"] = config.effective_workspaces_dir().native();

  const Json model = form_of(config.default_model);
  Json default_model = pick(model, {"provider", "model", "api_key_env"});
  // Assigned outside the pick because the address must pass through the mask; naming "base_url" in
  // the list above would copy it as stored.
  default_model["base_url"] = masked_url(member(model, "base_url"), redact_url_credentials);
  default_model["message_timeout_secs"] = member(model, "message_timeout_secs");
  default_model["cli_profile_dirs"] = array_or_empty(member(model, "cli_profile_dirs"));
  doc["default_model"] = std::move(default_model);

  const Json memory = form_of(config.memory);
  Json shown = pick(memory, {"sqlite_path", "embedding_model", "consolidation_threshold", "decay_rate",
                             "embedding_provider", "embedding_api_key_env", "embedding_dimensions",
                             "consolidation_interval_hours", "fts_only", "decay", "chunking", "vector_backend"});
  // The restore step for "memory.vector_store_url" compares against this very mask, which hides
  // the query or fragment as well as the user information. Changing one side alone would let the
  // masked text be written over the stored address.
  shown["vector_store_url"] = masked_url(member(memory, "vector_store_url"), redact_url_secrets);
  for (const std::string_view key : {"soft_delete_retention_days", "pool_size", "max_episodic_chars"}) {
    shown[std::string(key)] = member(memory, key);
  }
  doc["memory"] = std::move(shown);

  doc["proactive_memory"] =
      pick(form_of(config.proactive_memory),
           {"enabled", "auto_memorize", "auto_retrieve", "max_retrieve", "extraction_threshold", "extraction_model",
            "extract_categories", "session_ttl_hours", "confidence_decay_rate", "duplicate_threshold",
            "max_memories_per_radur", "format_context_max_chars", "update_threshold_same_category",
            "update_threshold_cross_category", "extractor_sidecar", "session_scoped_recall", "min_similarity",
            "file_receipts", "file_receipts_shell_reads", "file_receipts_max_recall",
            "file_receipts_recall_timeout_ms"});
}

// The second group: network, integrations, tools, providers and sessions.
void add_integration_group(Json& doc, const types::KernelConfig& config, const Json& budget) {
  doc["auto_dream"] =
      pick(form_of(config.auto_dream), {"enabled", "min_hours", "min_sessions", "check_interval_secs", "timeout_secs",
                                        "lock_dir"});
  const Json network_form = form_of(config.network);
  Json network = pick(network_form, {"listen_addresses", "bootstrap_peers", "mdns_enabled", "max_peers",
                                     "max_messages_per_peer_per_minute", "max_llm_tokens_per_peer_per_hour"});
  // An empty shared secret is reported as "not set", in contrast to the markers further down that
  // count an empty text as present.
  network["shared_secret"] = marker_unless_empty(member(network_form, "shared_secret"));
  doc["network"] = std::move(network);
  doc["channels"] =
      pick(form_of(config.channels), {"file_download_max_bytes", "file_download_dir", "file_upload_max_bytes"});

  Json users = Json::object();
  Json names = Json::array();
  // Users appear by name and number only; the other fields of a user do not enter the view, and a
  // new one will not either unless it is added here.
  for (const auto& user : config.users) names.push_back(user.name);
  users["count"] = config.users.size();
  users["names"] = std::move(names);
  doc["users"] = std::move(users);

  doc["mcp_servers"] = summaries(form_of(config.mcp_servers), mcp_server_summary);

  // Null tells a client that the section is not configured at all, which differs from a configured
  // section whose "enabled" is false.
  if (!config.a2a) {
    doc["a2a"] = nullptr;
  } else {
    const Json a2a_form = form_of(*config.a2a);
    Json a2a = pick(a2a_form, {"enabled", "name", "description", "listen_path"});
    Json agents = Json::array();
    const Json external = member(a2a_form, "external_agents");
    if (external.is_array()) {
      for (const auto& agent : external) {
        Json shown = Json::object();
        shown["name"] = member(agent, "name");
        // This mask has to stay the one restore_redacted_config_value uses for
        // "a2a.external_agents", and the name shown beside the address is the key by which the
        // stored one is found again.
        shown["url"] = masked_url(member(agent, "url"), redact_url_secrets);
        agents.push_back(std::move(shown));
      }
    }
    a2a["external_agents"] = std::move(agents);
    doc["a2a"] = std::move(a2a);
  }

  doc["web"] = redacted_web(config.web);
  doc["fallback_providers"] = summaries(form_of(config.fallback_providers), fallback_summary);
  doc["browser"] = pick(form_of(config.browser),
                        {"enabled", "headless", "viewport_width", "viewport_height", "timeout_secs",
                         "idle_timeout_secs", "max_sessions", "chromium_path", "cdp_endpoint", "cdp_auth_token_env",
                         "max_content_chars"});
  doc["extensions"] = pick(form_of(config.extensions), {"auto_reconnect", "reconnect_max_attempts",
                                                        "reconnect_max_backoff_secs", "health_check_interval_secs"});
  doc["vault"] = pick(form_of(config.vault), {"enabled", "path", "use_os_keyring"});

  const Json media_form = form_of(config.media);
  Json media = pick(media_form, {"image_description", "audio_transcription", "video_description", "max_concurrency",
                                 "transcription_timeout_secs", "ffmpeg_timeout_secs", "image_provider",
                                 "image_model", "audio_provider", "audio_model", "audio_language", "audio_prompt",
                                 "video_provider", "video_model", "custom_stt", "custom_image", "custom_video"});
  // Derived from the configured audio provider alone: any value other than null gives true. It
  // does not test whether that provider can be reached or has a key.
  media["stt_available"] = !member(media_form, "audio_provider").is_null();
  doc["media"] = std::move(media);
  doc["links"] = pick(form_of(config.links), {"enabled", "max_links", "max_content_bytes", "timeout_secs"});

  const Json reload_form = form_of(config.reload);
  Json reload = Json::object();
  reload["mode"] = text_or(member(reload_form, "mode"), "hybrid");
  reload["debounce_ms"] = member(reload_form, "debounce_ms");
  doc["reload"] = std::move(reload);
  // An absent section is shown as null. For a configured one, "token_env" is shown under its own
  // key, and no environment lookup is made for it here.
  doc["webhook_triggers"] =
      config.webhook_triggers
          ? pick(form_of(*config.webhook_triggers), {"enabled", "token_env", "max_payload_bytes", "rate_limit_per_minute"})
          : Json();

  const Json approval_form = form_of(config.approval);
  Json approval = pick(approval_form, {"require_approval", "timeout_secs", "auto_approve_autonomous", "auto_approve",
                                       "trusted_senders"});
  approval["channel_rules"] = array_or_empty(member(approval_form, "channel_rules"));
  // Unlike the fields that go through `text_or`, any form other than null is kept, so a fallback
  // serialised as an object is shown in full. Only a missing one reads "deny".
  approval["timeout_fallback"] = form_or(member(approval_form, "timeout_fallback"), "deny");
  approval["routing"] = array_or_empty(member(approval_form, "routing"));
  approval["second_factor"] = text_or(member(approval_form, "second_factor"), "none");
  for (const std::string_view key : {"totp_issuer", "totp_grace_period_secs", "totp_tools", "audit_retention_days",
                                     "cache_approvals_per_session"}) {
    approval[std::string(key)] = member(approval_form, key);
  }
  doc["approval"] = std::move(approval);

  const Json exec_form = form_of(config.exec_policy);
  Json exec = Json::object();
  // The "allowlist" shown when the mode is not text is a literal of this view, not a value read
  // from the configuration; it has to be kept equal to the default that applies elsewhere if that
  // changes.
  exec["mode"] = text_or(member(exec_form, "mode"), "allowlist");
  for (const std::string_view key : {"safe_bins", "safe_bins_skip_approval", "full_mode_skips_approval",
                                     "allowed_commands", "denied_commands", "allowed_env_vars", "timeout_secs",
                                     "max_output_bytes", "no_output_timeout_secs"}) {
    exec[std::string(key)] = member(exec_form, key);
  }
  doc["exec_policy"] = std::move(exec);
  doc["terminal"] = pick(form_of(config.terminal),
                         {"enabled", "allowed_origins", "allow_remote", "require_proxy_headers",
                          "allow_unauthenticated_remote", "tmux_enabled", "max_windows", "tmux_binary_path"});
  doc["bindings"] = summaries(form_of(config.bindings), binding_summary);

  const Json broadcast_form = form_of(config.broadcast);
  Json broadcast = Json::object();
  broadcast["strategy"] = text_or(member(broadcast_form, "strategy"), "parallel");
  // Missing routes are shown as {} so that the key holds an object, where a plain lookup would
  // have given null.
  broadcast["routes"] = form_or(member(broadcast_form, "routes"), Json::object());
  doc["broadcast"] = std::move(broadcast);
  doc["auto_reply"] =
      pick(form_of(config.auto_reply), {"enabled", "max_concurrent", "timeout_secs", "suppress_patterns"});
  doc["canvas"] = pick(form_of(config.canvas), {"enabled", "max_html_bytes", "allowed_tags"});

  const Json tts_form = form_of(config.tts);
  Json tts = pick(tts_form, {"enabled", "provider", "output_format", "max_text_length", "timeout_secs"});
  // The nested picks work on a missing provider block too: each then shows its full set of keys,
  // all null, so the shape of the section does not depend on which provider is configured.
  tts["openai"] = pick(member(tts_form, "openai"), {"voice", "model", "format", "speed"});
  tts["elevenlabs"] =
      pick(member(tts_form, "elevenlabs"), {"voice_id", "model_id", "stability", "similarity_boost", "output_format"});
  tts["google"] = pick(member(tts_form, "google"), {"voice", "language_code", "speaking_rate", "pitch", "format"});
  tts["custom"] = member(tts_form, "custom");
  doc["tts"] = std::move(tts);

  const Json docker_form = form_of(config.docker);
  Json docker = pick(docker_form, {"enabled", "image", "container_prefix", "workdir", "network", "memory_limit",
                                   "cpu_limit", "timeout_secs", "read_only_root", "cap_add", "tmpfs", "pids_limit"});
  // Mode and scope are taken out of the pick lists because they need a text fallback, "off" and
  // "session"; the remaining keys are copied as they are and may be null.
  docker["mode"] = text_or(member(docker_form, "mode"), "off");
  docker["scope"] = text_or(member(docker_form, "scope"), "session");
  for (const std::string_view key : {"reuse_cool_secs", "idle_timeout_secs", "max_age_secs", "blocked_mounts"}) {
    docker[std::string(key)] = member(docker_form, key);
  }
  doc["docker"] = std::move(docker);

  const Json pairing_form = form_of(config.pairing);
  Json pairing =
      pick(pairing_form, {"enabled", "max_devices", "token_expiry_secs", "public_base_url", "push_provider"});
  pairing["ntfy_url"] = masked_url(member(pairing_form, "ntfy_url"), redact_url_credentials);
  pairing["ntfy_topic"] = member(pairing_form, "ntfy_topic");
  doc["pairing"] = std::move(pairing);
  doc["auth_profiles"] = auth_profile_names(config.auth_profiles);
  doc["thinking"] =
      config.thinking ? pick(form_of(*config.thinking), {"budget_tokens", "stream_thinking", "reasoning_mode"}) : Json();

  // Limits come from the `budget` argument, so the caller decides which figures are shown. A key
  // that argument lacks appears as null, and no value from `config` is filled in for it.
  Json shown_budget = pick(budget, {"max_hourly_usd", "max_daily_usd", "max_monthly_usd", "alert_threshold",
                                    "default_max_llm_tokens_per_hour", "default_burst_ratio", "max_tokens_per_turn"});
  const Json providers = member(budget, "providers");
  // The test comes before the sort because `sorted_object` would turn an absent map into {}; this
  // way "no provider budgets" stays null and an empty map stays {}.
  shown_budget["providers"] = providers.is_object() ? sorted_object(providers) : Json();
  doc["budget"] = std::move(shown_budget);
  // Keys stay readable and only the addresses are masked, with the function the restore step uses
  // for the same two maps. A client can therefore send a map back unchanged without losing the
  // stored credentials.
  doc["provider_urls"] = string_map(redact_url_map_credentials(config.provider_urls));
  doc["provider_proxy_urls"] = string_map(redact_url_map_credentials(config.provider_proxy_urls));
  doc["provider_api_keys"] = string_map(config.provider_api_keys);
  doc["provider_regions"] = string_map(config.provider_regions);

  const Json vertex_form = form_of(config.vertex_ai);
  Json vertex = pick(vertex_form, {"project_id", "region"});
  // Tests presence, not content: a credentials path set to an empty text still shows "***", and
  // only null shows "not set".
  vertex["credentials_path"] = marker_if_present(member(vertex_form, "credentials_path"));
  doc["vertex_ai"] = std::move(vertex);

  const Json oauth_form = form_of(config.oauth);
  Json oauth = Json::object();
  for (const std::string_view key : {"google_client_id", "github_client_id", "microsoft_client_id", "slack_client_id"}) {
    // Here an unset identifier is null instead of "not set", so a client must not expect the
    // marker text in both cases.
    oauth[std::string(key)] = member(oauth_form, key).is_null() ? Json() : Json(kSecretSetMarker);
  }
  doc["oauth"] = std::move(oauth);
  doc["sidecar_channels"] = summaries(form_of(config.sidecar_channels), sidecar_summary);

  doc["session"] = pick(form_of(config.session),
                        {"retention_days", "max_sessions_per_radur", "cleanup_interval_hours", "reset_prompt",
                         "context_injection", "on_session_start_script", "reset"});
  const Json queue_form = form_of(config.queue);
  Json queue = pick(queue_form, {"max_depth_per_radur", "max_depth_global", "task_ttl_secs", "task_queue_retention_days"});
  // Taken from a nested object, so it needs its own pick; without a concurrency block all its keys
  // are null.
  queue["concurrency"] = pick(member(queue_form, "concurrency"),
                              {"main_lane", "cron_lane", "subagent_lane", "trigger_lane", "default_per_radur",
                               "trigger_fire_timeout_secs"});
  doc["queue"] = std::move(queue);
}

// Takes the finished form instead of the typed section, so it depends only on serialised key
// names. For the client secret it names "client_secret_env" and copies no other secret key, at the
// top level and for each provider alike.
Json external_auth_view(const Json& form) {
  Json out = pick(form, {"enabled", "issuer_url", "client_id", "client_secret_env", "redirect_url", "redirect_urls",
                         "scopes", "allowed_domains", "audience", "session_ttl_secs"});
  Json providers = Json::array();
  const Json configured = member(form, "providers");
  if (configured.is_array()) {
    for (const auto& provider : configured) {
      providers.push_back(pick(provider, {"id", "display_name", "issuer_url", "auth_url", "token_url", "userinfo_url",
                                          "jwks_uri", "client_id", "client_secret_env", "redirect_url",
                                          "redirect_urls", "scopes", "allowed_domains", "allowed_subs", "audience",
                                          "require_email_verified"}));
    }
  }
  out["providers"] = std::move(providers);
  out["require_email_verified"] = member(form, "require_email_verified");
  // Both maps are sorted so that the same configuration gives the same sequence of keys, and an
  // absent map becomes {}.
  out["role_map"] = sorted_object(member(form, "role_map"));
  out["group_map"] = sorted_object(member(form, "group_map"));
  out["claim_paths"] = member(form, "claim_paths");
  return out;
}

// The third group: limits, operations sections and the remaining maps.
void add_operations_group(Json& doc, const types::KernelConfig& config) {
  doc["usage"] = pick(form_of(config.usage), {"retention_days"});
  doc["external_auth"] = external_auth_view(form_of(config.external_auth));
  doc["update_channel"] = text_or(form_of(config.update_channel), "stable");
  doc["max_history_messages"] = form_of(config.max_history_messages);
  doc["max_upload_size_bytes"] = config.max_upload_size_bytes;
  doc["max_concurrent_uploads"] = config.max_concurrent_uploads;
  doc["max_concurrent_bg_llm"] = config.max_concurrent_bg_llm;
  doc["max_radur_call_depth"] = config.max_radur_call_depth;
  doc["max_request_body_bytes"] = config.max_request_body_bytes;
  doc["workflow_stale_timeout_minutes"] = config.workflow_stale_timeout_minutes;
  doc["tool_timeout_secs"] = config.tool_timeout_secs;
  // The remote backends' blocks hold hosts and credentials: left out.
  doc["tool_exec"] = pick(form_of(config.tool_exec), {"kind", "default_timeout_secs"});
  doc["local_probe_interval_secs"] = config.local_probe_interval_secs;
  doc["require_auth_for_reads"] = form_of(config.require_auth_for_reads);
  doc["dashboard_user"] = config.dashboard_user;
  // The path is optional, and dereferencing it is allowed only after the test; an unset directory
  // is shown as null.
  doc["log_dir"] = config.log_dir ? Json(config.log_dir->native()) : Json();
  doc["cors_origin"] = config.cors_origin;
  doc["trust_forwarded_for"] = config.trust_forwarded_for;
  doc["cron_session_max_tokens"] = form_of(config.cron_session_max_tokens);
  doc["cron_session_max_messages"] = form_of(config.cron_session_max_messages);
  doc["cron_session_warn_fraction"] = form_of(config.cron_session_warn_fraction);
  doc["cron_session_warn_total_tokens"] = form_of(config.cron_session_warn_total_tokens);
  doc["strict_config"] = config.strict_config;
  Json llm = Json::object();
  // Only the "auxiliary" block of this section is shown, and it is copied whole, so fields added
  // inside it appear without a change here.
  llm["auxiliary"] = form_or(member(form_of(config.llm), "auxiliary"), Json::object());
  doc["llm"] = std::move(llm);

  const Json skills_form = form_of(config.skills);
  Json skills = pick(skills_form, {"load_user", "extra_dirs", "disabled", "env_passthrough_denied_patterns",
                                   "env_passthrough_per_skill", "registry_repo"});
  skills["promotion"] = form_or(member(skills_form, "promotion"), Json::object());
  doc["skills"] = std::move(skills);
  doc["triggers"] = pick(form_of(config.triggers), {"cooldown_secs", "max_per_event", "max_depth", "max_workflow_secs"});
  // No key list applies to this section: its whole form is copied, as with the tool policy,
  // context engine and sanitize sections below. A field added to one of these types enters the
  // view by itself, so a secret field there would need its own handling first.
  doc["notification"] = form_or(form_of(config.notification), Json::object());
  doc["task_board"] = pick(form_of(config.task_board), {"claim_ttl_secs", "sweep_interval_secs", "max_retries",
                                                        "assignee_wake", "pending_grace_secs", "wake_backoff_max_secs"});
  doc["tool_policy"] = form_or(form_of(config.tool_policy), Json::object());
  doc["context_engine"] = form_or(form_of(config.context_engine), Json::object());
  const Json audit_form = form_of(config.audit);
  Json audit = pick(audit_form, {"retention_days", "anchor_path"});
  audit["retention"] = form_or(member(audit_form, "retention"), Json::object());
  doc["audit"] = std::move(audit);
  doc["health_check"] = pick(form_of(config.health_check), {"health_check_interval_secs"});
  doc["heartbeat"] = pick(form_of(config.heartbeat), {"check_interval_secs", "default_timeout_secs", "keep_recent"});
  const Json registries = member(form_of(config.plugins), "plugin_registries");
  Json plugins = Json::object();
  // Only the registry list of this section is shown, and a missing one becomes [].
  plugins["plugin_registries"] = array_or_empty(registries);
  doc["plugins"] = std::move(plugins);
  doc["registry"] =
      pick(form_of(config.registry), {"cache_ttl_secs", "registry_mirror", "registry_host", "registry_repo", "auto_sync"});
  const Json privacy_form = form_of(config.privacy);
  Json privacy = Json::object();
  // The mode gets a text fallback, while the patterns are copied as stored and are null when the
  // form lacks them.
  privacy["mode"] = text_or(member(privacy_form, "mode"), "off");
  privacy["redact_patterns"] = member(privacy_form, "redact_patterns");
  doc["privacy"] = std::move(privacy);
  doc["sanitize"] = form_or(form_of(config.sanitize), Json::object());
  doc["inbox"] = pick(form_of(config.inbox), {"enabled", "directory", "poll_interval_secs", "default_radur"});

  const Json telemetry_form = form_of(config.telemetry);
  Json telemetry = pick(telemetry_form, {"enabled"});
  const Json otlp = member(telemetry_form, "otlp_endpoint");
  // A form that is not text passes through unchanged, so an unset endpoint stays null. Text loses
  // its user information but keeps path and query.
  telemetry["otlp_endpoint"] = otlp.is_string() ? Json(redact_url_credentials(otlp.get_ref<const std::string&>())) : otlp;
  for (const std::string_view key : {"service_name", "sample_rate", "prometheus_enabled",
                                     "auto_start_observability_stack", "emit_caller_trace_headers"}) {
    telemetry[std::string(key)] = member(telemetry_form, key);
  }
  doc["telemetry"] = std::move(telemetry);

  const Json emit_form = form_of(config.memory_emit);
  Json emit = pick(emit_form, {"enabled"});
  const Json endpoint = member(emit_form, "endpoint");
  emit["endpoint"] = endpoint.is_string() ? Json(redact_url_credentials(endpoint.get_ref<const std::string&>())) : endpoint;
  for (const std::string_view key : {"timeout_ms", "queue_capacity", "buffer_events", "buffer_seconds",
                                     "deployment_mode", "on_prem_tenant"}) {
    emit[std::string(key)] = member(emit_form, key);
  }
  // Shows only that a token is present. An empty text counts as present here, unlike the network
  // shared secret, which goes by content.
  emit["auth_token"] = marker_if_present(member(emit_form, "auth_token"));
  doc["memory_emit"] = std::move(emit);
  doc["prompt_intelligence"] =
      pick(form_of(config.prompt_intelligence), {"enabled", "hash_prompts", "max_versions_per_radur"});
  doc["rate_limit"] = pick(form_of(config.rate_limit),
                           {"api_requests_per_minute", "retry_after_secs", "max_ws_per_ip", "ws_messages_per_minute",
                            "ws_terminal_messages_per_minute", "ws_idle_timeout_secs", "ws_ping_interval_secs",
                            "ws_debounce_ms", "ws_debounce_chars", "auth_rate_limit_per_ip"});
  doc["tool_invoke"] = pick(form_of(config.tool_invoke), {"enabled", "allowlist"});
  doc["parallel_tools"] =
      pick(form_of(config.parallel_tools), {"enabled", "max_concurrent", "mcp_default_safety", "mcp_readonly_allowlist"});
  doc["tool_results"] = pick(form_of(config.tool_results),
                             {"spill_threshold_bytes", "max_artifact_bytes", "max_bytes_per_turn",
                              "history_fold_after_turns", "fold_min_batch_size", "artifact_max_age_days"});
  doc["compaction"] = pick(form_of(config.compaction),
                           {"threshold_messages", "keep_recent", "max_summary_tokens", "token_threshold_ratio",
                            "max_chunk_chars", "max_retries", "aggregate_developer_loops",
                            "max_loop_steps_before_aggregate", "strip_reasoning_after_turns", "non_destructive",
                            "max_tool_result_chars"});
  doc["azure_openai"] = pick(form_of(config.azure_openai), {"endpoint", "api_version", "deployment"});

  const Json proxy_form = form_of(config.proxy);
  Json proxy = Json::object();
  for (const std::string_view key : {"http_proxy", "https_proxy"}) {
    const Json url = member(proxy_form, key);
    // Proxy addresses go through the proxy module's own mask instead of the two in this file, and
    // anything that is not text becomes null.
    proxy[std::string(key)] =
        url.is_string() ? Json(core::http::redact_proxy_url(url.get_ref<const std::string&>())) : Json();
  }
  proxy["no_proxy"] = member(proxy_form, "no_proxy");
  doc["proxy"] = std::move(proxy);
  // A form that is no list is shown as [], whereas the maps that follow are copied in whatever
  // form they serialise to.
  doc["taint_rules"] = array_or_empty(form_of(config.taint_rules));
  doc["provider_request_timeout_secs"] = form_of(config.provider_request_timeout_secs);
  doc["provider_max_retries"] = form_of(config.provider_max_retries);
  doc["tool_timeouts"] = form_of(config.tool_timeouts);
}

// `name` is the name of a variable, not a key. An empty name is turned away before the lookup, and
// a value that is blank or not valid UTF-8 counts as missing; the value itself never leaves this
// function.
bool env_holds_value(const std::string& name) {
  if (name.empty()) return false;
  const auto value = core::env_get(name);
  return value && core::is_valid_utf8(*value) && !core::trim_white_space(*value).empty();
}

}  // namespace

std::string redact_url_credentials(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t authority_start = scheme_end + 3;
  std::size_t authority_end = url.find_first_of("/?#", authority_start);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  const std::string_view authority = url.substr(authority_start, authority_end - authority_start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, scheme_end));
  out += "://***";
  // Starts at the '@' itself, not after it, so the separator is kept between the stars and the
  // host.
  out += url.substr(authority_start + at);
  return out;
}

std::string redact_url_secrets(std::string_view url) {
  std::string out = redact_url_credentials(url);
  if (const std::size_t query = out.find('?'); query != std::string::npos) return out.substr(0, query) + "?***";
  if (const std::size_t fragment = out.find('#'); fragment != std::string::npos) return out.substr(0, fragment) + "#***";
  return out;
}

// Returns a new map and leaves the configuration untouched; the names are kept, so an entry can
// still be matched with its stored address.
std::map<std::string, std::string> redact_url_map_credentials(const std::map<std::string, std::string>& urls) {
  std::map<std::string, std::string> out;
  for (const auto& [name, url] : urls) out.emplace(name, redact_url_credentials(url));
  return out;
}

// True when a searxng address is set or one of the four key variables holds a usable value. The
// environment is read on each call, so the answer can change while the configuration stays the
// same. The chosen search provider plays no part.
bool is_web_search_configured(const types::WebConfig& web) {
  if (!core::trim_white_space(web.searxng.url).empty()) return true;
  for (const std::string* env : {&web.tavily.api_key_env, &web.brave.api_key_env, &web.jina.api_key_env,
                                 &web.perplexity.api_key_env}) {
    if (env_holds_value(*env)) return true;
  }
  return false;
}

Json redacted_web(const types::WebConfig& web) {
  Json out = Json::object();
  out["enabled"] = web.enabled;
  out["search_provider"] = text_or(form_of(web.search_provider), "auto");
  out["cache_ttl_minutes"] = web.cache_ttl_minutes;
  out["timeout_secs"] = web.timeout_secs;
  // The one computed field among the copied ones: it tells a client whether search has a backend
  // without showing which variable supplied it.
  out["search_available"] = is_web_search_configured(web);
  out["brave"] = pick(form_of(web.brave), {"api_key_env", "max_results", "country", "search_lang", "freshness"});
  out["tavily"] = pick(form_of(web.tavily), {"api_key_env", "search_depth", "max_results", "include_answer"});
  out["perplexity"] = pick(form_of(web.perplexity), {"api_key_env", "model"});
  out["jina"] = pick(form_of(web.jina), {"api_key_env", "max_results", "country", "language", "use_eu_endpoint", "no_cache"});
  out["searxng"] = pick(form_of(web.searxng), {"url"});
  out["fetch"] = pick(form_of(web.fetch), {"max_chars", "max_response_bytes", "timeout_secs", "readability",
                                           "ssrf_allowed_hosts", "max_file_bytes"});
  return out;
}

// `budget` reaches only the second group. The groups write different top-level keys, so none
// overwrites another; a key added to one group must not already be used in the other two.
Json redacted_config_json(const types::KernelConfig& config, const Json& budget) {
  Json doc = Json::object();
  add_core_group(doc, config);
  add_integration_group(doc, config, budget);
  add_operations_group(doc, config);
  return doc;
}

}  // namespace corvexa::api::routes::system
