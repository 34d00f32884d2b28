/*
 * Turns constant tables into two JSON documents. ui_sections_overlay walks the two key arrays into
 * an ordered list of section entries, and ui_options_overlay files choice lists and number ranges
 * in one object keyed by option path. The helpers range and choices each shape a single entry,
 * while add_ranges files a batch of ranges under their paths. Only the provider and model choices
 * come from the caller. Keys and paths are plain strings that the compiler cannot check against
 * the configuration types, so a renamed setting has to be renamed here too.
 */
#include "api/routes/system/config_ui_overlay.h"

#include <array>
#include <string_view>

namespace corvexa::api::routes::system {

namespace {


// The array order is the order the fields are emitted in. The size is written out by hand: a
// fortieth name does not compile until it is raised, while removing a name without lowering it
// leaves an empty string at the end, which ui_sections_overlay would emit as a field.
constexpr std::array<std::string_view, 39> kGeneralFields = {
    "api_listen", "api_key", "log_level", "network_enabled", "mode", "language", "usage_footer",
    "stable_prefix_mode", "prompt_caching", "max_cron_jobs", "radur_max_iterations", "workspaces_dir",
    "update_channel", "max_history_messages", "max_upload_size_bytes", "default_owner", "max_concurrent_bg_llm",
    "max_radur_call_depth", "max_request_body_bytes", "max_concurrent_uploads", "workflow_stale_timeout_minutes",
    "workflow_default_total_timeout_secs", "tool_timeout_secs", "local_probe_interval_secs",
    "require_auth_for_reads", "external_auth_proxy", "dashboard_user", "log_dir", "data_dir", "home_dir",
    "cors_origin", "trust_forwarded_for", "cron_session_max_tokens", "cron_session_max_messages",
    "cron_session_warn_fraction", "cron_session_warn_total_tokens", "cron_session_compaction_mode",
    "cron_session_compaction_keep_recent", "strict_config"};

// Sections after "general" and "default_model", in the editor's order.
constexpr std::array<std::string_view, 77> kSectionKeys = {
    "memory", "memory_wiki", "reasoning", "proactive_memory", "auto_dream", "web", "browser", "network",
    "extensions", "vault", "a2a", "channels", "approval", "exec_policy", "oauth", "external_auth", "terminal",
    "docker", "session", "queue", "webhook_triggers", "vertex_ai", "tts", "canvas", "media", "links", "reload",
    "budget", "fx", "usage", "thinking", "pairing", "broadcast", "auto_reply", "llm", "skills", "triggers",
    "notification", "task_board", "tool_policy", "context_engine", "audit", "health_check", "heartbeat",
    "plugins", "registry", "hands", "privacy", "sanitize", "inbox", "telemetry", "memory_emit", "rl_export",
    "prompt_intelligence", "rate_limit", "tool_invoke", "parallel_tools", "tool_results", "compaction",
    "gateway_compression", "prompt_cache", "azure_openai", "proxy", "tool_exec", "taint_rules",
    "fallback_providers", "credential_pools", "sidecar_channels", "provider_urls", "provider_proxy_urls",
    "provider_regions", "provider_request_timeout_secs", "provider_max_retries", "tool_timeouts", "background",
    "providers", "model_router"};

struct Range {
  std::string_view path;
  // The bounds are whole numbers even where the step is not: a ratio runs from 0 to 1 in steps of
  // 0.01.
  long long min;
  long long max;
  double step;
  // Chooses how the step is written, not its size. It must be true for a step such as 0.5, which
  // would otherwise be cut to 0.
  bool fractional_step;
};

struct Language {
  std::string_view value;
  std::string_view label;
};

// Each value is a language code and each label the language's name in its own script. The outer
// braces open the std::array and the inner ones the built-in array it wraps. The size has to
// follow the list, or an empty pair is offered at the end.
constexpr std::array<Language, 18> kLanguages = {{
    {"en", "English"},     {"zh", "中文"},         {"ja", "日本語"},    {"ko", "한국어"},
    {"es", "Español"},     {"fr", "Français"},     {"de", "Deutsch"},   {"it", "Italiano"},
    {"pt", "Português"},   {"ru", "Русский"},      {"ar", "العربية"},   {"hi", "हिन्दी"},
    {"tr", "Türkçe"},      {"pl", "Polski"},       {"nl", "Nederlands"}, {"vi", "Tiếng Việt"},
    {"th", "ภาษาไทย"},     {"id", "Bahasa Indonesia"},
}};

// Builds one range entry. For "/memory/decay_rate" the result is min 0, max 1, step 0.01; for
// "/max_cron_jobs" it is min 0, max 100, step 1.
Json range(long long min, long long max, double step, bool fractional) {
  Json out = Json::object();
  out["min"] = min;
  out["max"] = max;
  if (fractional) {
    out["step"] = step;
  } else {
    // The cast makes a whole step a JSON integer, like min and max, instead of a floating-point
    // number. It truncates, so only whole steps may come this way.
    out["step"] = static_cast<long long>(step);
  }
  return out;
}

// Wraps plain strings in a "select" list, keeping the order given. Choices that need a separate
// label, such as the languages, are built by hand instead.
Json choices(std::initializer_list<std::string_view> values) {
  Json list = Json::array();
  for (const auto value : values) list.push_back(value);
  Json out = Json::object();
  out["select"] = std::move(list);
  return out;
}

void add_ranges(Json& out, std::initializer_list<Range> ranges) {
  for (const auto& r : ranges) out[std::string(r.path)] = range(r.min, r.max, r.step, r.fractional_step);
}

}  // namespace

// Emits 79 entries: "general", "default_model", then the 77 section keys. Array order is the
// display order, so a new section is placed by its position in kSectionKeys.
Json ui_sections_overlay() {
  Json out = Json::array();
  Json general = Json::object();
  general["key"] = "general";
  // These fields sit at the top level of the configuration, so the entry lists them by name and
  // has no "struct_field" to point at.
  general["root_level"] = true;
  Json fields = Json::array();
  for (const auto field : kGeneralFields) fields.push_back(field);
  general["fields"] = std::move(fields);
  out.push_back(std::move(general));
  Json model = Json::object();
  model["key"] = "default_model";
  model["struct_field"] = "default_model";
  // Only this entry carries the flag; the sections added by the loop below leave it out.
  model["hot_reloadable"] = true;
  out.push_back(std::move(model));
  for (const auto key : kSectionKeys) {
    Json entry = Json::object();
    entry["key"] = key;
    entry["struct_field"] = key;
    out.push_back(std::move(entry));
  }
  return out;
}

// Both arguments are taken by value, so their elements can be moved into the result without
// touching the caller's lists. The bounds and choices written here only describe the input fields;
// no configuration value is read or checked.
Json ui_options_overlay(std::vector<std::string> providers, std::vector<Json> models) {
  Json out = Json::object();
  out["/log_level"] = choices({"trace", "debug", "info", "warn", "error"});
  out["/mode"] = choices({"stable", "default", "dev"});
  Json languages = Json::array();
  for (const auto& language : kLanguages) {
    Json choice = Json::object();
    choice["value"] = language.value;
    choice["label"] = language.label;
    languages.push_back(std::move(choice));
  }
  // Here "select" holds value and label objects, whereas the lists made by choices hold bare
  // strings, so a reader of "select" has to accept both shapes.
  out["/language"] = Json::object({{"select", std::move(languages)}});
  out["/usage_footer"] = choices({"off", "tokens", "cost", "full"});
  add_ranges(out, {{"/max_cron_jobs", 0, 100, 1, false}, {"/radur_max_iterations", 1, 500, 1, false}});
  Json provider_list = Json::array();
  for (auto& provider : providers) provider_list.push_back(std::move(provider));
  // With no providers the entry is still present, holding an empty "select" list.
  out["/default_model/provider"] = Json::object({{"select", std::move(provider_list)}});
  Json model_list = Json::array();
  for (auto& model : models) model_list.push_back(std::move(model));
  // Models arrive as ready-made JSON values and go under "select_objects", not "select", with
  // their contents passed through unchanged.
  out["/default_model/model"] = Json::object({{"select_objects", std::move(model_list)}});
  add_ranges(out, {{"/memory/consolidation_threshold", 1, 1000000, 1, false}, {"/memory/decay_rate", 0, 1, 0.01, true}});
  out["/memory/embedding_provider"] = choices({"auto", "openai", "openrouter", "groq", "mistral", "together",
                                               "fireworks", "cohere", "ollama", "bedrock", "vllm", "lmstudio"});
  // The hours are strings, not numbers, and go under "number_select". They are uneven stops, from
  // 0 up to 168 hours (seven days), which a min, max and step could not express.
  Json hours = Json::array({"0", "1", "6", "12", "24", "48", "168"});
  out["/memory/consolidation_interval_hours"] = Json::object({{"number_select", std::move(hours)}});
  // Each row reads path, min, max, step, fractional flag. The unit is the one in the path: 8760
  // hours is 365 days, and 60 to 86400 seconds is one minute to one day. Only rows with a step
  // below 1 set the flag.
  add_ranges(out, {
                      {"/proactive_memory/max_retrieve", 1, 100, 1, false},
                      {"/proactive_memory/extraction_threshold", 0, 1, 0.01, true},
                      {"/proactive_memory/session_ttl_hours", 1, 8760, 1, false},
                      {"/proactive_memory/confidence_decay_rate", 0, 1, 0.001, true},
                      {"/proactive_memory/duplicate_threshold", 0, 1, 0.01, true},
                      {"/proactive_memory/max_memories_per_radur", 0, 100000, 100, false},
                      {"/auto_dream/min_hours", 0, 168, 0.5, true},
                      {"/auto_dream/min_sessions", 0, 1000, 1, false},
                      {"/auto_dream/check_interval_secs", 60, 86400, 60, false},
                      {"/auto_dream/timeout_secs", 30, 3600, 30, false},
                  });
  out["/web/search_provider"] = choices({"brave", "tavily", "perplexity", "jina", "searxng", "duck_duck_go", "auto"});
  // The same row layout. Upper bounds follow the path's unit: 10080 minutes and 604800 seconds are
  // both seven days, and 10485760 bytes is 10240 steps of 1024.
  add_ranges(out, {
                      {"/web/cache_ttl_minutes", 0, 10080, 1, false},
                      {"/browser/viewport_width", 320, 3840, 1, false},
                      {"/browser/viewport_height", 240, 2160, 1, false},
                      {"/browser/timeout_secs", 5, 300, 1, false},
                      {"/browser/idle_timeout_secs", 0, 3600, 1, false},
                      {"/browser/max_sessions", 1, 20, 1, false},
                      {"/browser/max_content_chars", 1000, 1000000, 1000, false},
                      {"/network/max_peers", 1, 1000, 1, false},
                      {"/extensions/reconnect_max_attempts", 0, 100, 1, false},
                      {"/extensions/reconnect_max_backoff_secs", 1, 3600, 1, false},
                      {"/extensions/health_check_interval_secs", 5, 3600, 1, false},
                      {"/terminal/max_windows", 1, 64, 1, false},
                      {"/rate_limit/api_requests_per_minute", 0, 100000, 100, false},
                      {"/rate_limit/retry_after_secs", 1, 3600, 1, false},
                      {"/rate_limit/max_ws_per_ip", 1, 100, 1, false},
                      {"/triggers/cooldown_secs", 0, 3600, 1, false},
                      {"/triggers/max_per_event", 1, 1000, 1, false},
                      {"/triggers/max_depth", 1, 50, 1, false},
                      {"/compaction/threshold_messages", 5, 1000, 1, false},
                      {"/compaction/keep_recent", 1, 100, 1, false},
                      {"/compaction/max_summary_tokens", 100, 16000, 100, false},
                      {"/compaction/token_threshold_ratio", 0, 1, 0.05, true},
                      {"/registry/cache_ttl_secs", 60, 604800, 60, false},
                      {"/health_check/health_check_interval_secs", 5, 3600, 1, false},
                      {"/heartbeat/check_interval_secs", 5, 3600, 1, false},
                      {"/inbox/poll_interval_secs", 1, 600, 1, false},
                      {"/audit/retention_days", 1, 3650, 1, false},
                      {"/telemetry/sample_rate", 0, 1, 0.01, true},
                      {"/parallel_tools/max_concurrent", 1, 64, 1, false},
                      {"/tool_results/spill_threshold_bytes", 1024, 10485760, 1024, false},
                  });
  return out;
}

}  // namespace corvexa::api::routes::system
