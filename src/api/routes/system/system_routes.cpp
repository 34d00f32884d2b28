/*
 * Answers the daemon's questions about itself, such as health, readiness, version, status and
 * configuration source, and takes the shutdown request. The handlers read the kernel and its ports
 * on each request and build JSON by hand from small helpers; only the LLM call statistics are kept
 * between requests, in a process-wide cache behind a mutex. Ports can be absent, and a handler
 * that cannot do without one answers 503. What status reveals depends on the caller: agents are
 * filtered by access, and host details go to an owner only.
 */
#include "api/routes/system/system_routes.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <charconv>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/middleware/headers.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/routes/radur/radur_routes.h"
#include "api/routes/system/build_info.h"
#include "core/env.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "core/time.h"
#include "core/version.h"
#include "kernel/api/audit_port.h"
#include "kernel/api/books_port.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/radur_lookup_port.h"
#include "kernel/api/session_port.h"
#include "kernel/api/system_port.h"
#include "kernel/config/config_provenance.h"
#include "kernel/metering/metering_engine.h"

namespace corvexa::api::routes::system {

namespace {

constexpr std::string_view kVersionMediaPattern = "application/vnd.corvexa.<version>+json";
// The length passed to gethostname; the buffer in system_hostname is one byte longer.
constexpr std::size_t kMaxHostnameBytes = 255;

// The API versions this build serves, each with its status word.
struct ApiVersionRow {
  std::string_view label;
  std::string_view status;
};
// Both version answers take their supported list from this table, and api_versions its details as
// well, so a row added here shows up in all of them.
constexpr std::array<ApiVersionRow, 1> kApiVersionTable = {{{kApiVersion, "stable"}}};

Json supported_versions() {
  Json out = Json::array();
  for (const auto& row : kApiVersionTable) out.push_back(row.label);
  return out;
}

// One entry of a "checks" array; ready adds a "required" member to the result.
Json check(std::string_view name, std::string_view status) {
  Json out = Json::object();
  out["name"] = name;
  out["status"] = status;
  return out;
}

// Search set to full text only needs no embedding provider, so its absence is then no cause for a
// warning.
bool embedding_check_ok(const AppState& state) {
  const auto config = state.kernel->config_ref();
  return config->memory.fts_only.value_or(false) || state.kernel->embedding_available();
}

// Measured on the steady clock, so setting the system time does not change it; the cast drops
// fractions of a second.
std::uint64_t uptime_seconds(const AppState& state) {
  const auto elapsed = std::chrono::steady_clock::now() - state.start_instant;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

// The short form of an agent in the status list; "profile" is present even when unset, as null.
Json radur_summary(const types::RadurEntry& entry) {
  Json out = Json::object();
  out["id"] = entry.id.to_string();
  out["name"] = entry.name;
  out["state"] = radur::state_label(entry.state);
  out["mode"] = serde::to_json_value(entry.mode);
  out["created_at"] = core::format_rfc3339(entry.created_at);
  out["model_provider"] = entry.manifest.model.provider;
  out["model_name"] = entry.manifest.model.model;
  out["profile"] = entry.manifest.profile ? serde::to_json_value(*entry.manifest.profile) : Json(nullptr);
  return out;
}

template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// JSON has no notation for NaN or infinity, so such a figure is sent as null.
Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// The LLM call statistics of the detail answer, shared by every request of
// the process and reused while younger than kLlmStatsTtl.
struct LlmStats {
  std::uint64_t total_calls = 0;
  double avg_latency_ms = 0.0;
  std::uint64_t max_latency_ms = 0;
  std::uint64_t model_count = 0;
};
// Bounds how often repeated detail requests run the performance query.
constexpr auto kLlmStatsTtl = std::chrono::seconds(5);
struct LlmStatsCache {
  std::mutex mutex;
  std::optional<std::pair<std::chrono::steady_clock::time_point, LlmStats>> entry;  // guarded by mutex
};
// A function-local static is built on first use, and the language makes that construction
// thread-safe.
LlmStatsCache& llm_health_cache() {
  static LlmStatsCache cache;
  return cache;
}

// The mutex is held only to look at or replace the entry, not during the query, so a slow query
// does not block other readers. Requests that find the entry stale at the same moment may each run
// the query, and the last to finish sets the entry.
LlmStats llm_stats(kernel::BooksPort& books) {
  auto& cache = llm_health_cache();
  // Taken before the query, so the entry's age includes the time the query took.
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(cache.mutex);
    if (cache.entry && now - cache.entry->first < kLlmStatsTtl) return cache.entry->second;
  }
  LlmStats stats;
  if (auto rows = books.model_performance()) {
    double latency_sum = 0.0;
    for (const auto& row : *rows) {
      stats.total_calls += row.call_count;
      // Each row's average is weighted by its calls: 10 calls at 100 ms and 30 at 200 ms give 7000
      // / 40 = 175 ms, where a plain mean of the rows would give 150.
      latency_sum += static_cast<double>(row.call_count) * row.avg_latency_ms;
      stats.max_latency_ms = std::max(stats.max_latency_ms, row.max_latency_ms);
    }
    stats.model_count = rows->size();
    // With no calls the average stays 0 instead of dividing by zero.
    if (stats.total_calls > 0) stats.avg_latency_ms = latency_sum / static_cast<double>(stats.total_calls);
  }
  std::lock_guard lock(cache.mutex);
  cache.entry = std::make_pair(now, stats);
  return stats;
}

// Adds three members named after the period: a spend of 2.5 against a limit of 10 gives
// "hourly_spend_percent" 25. A limit of zero or less has no meaningful share, so the percentage is
// null.
void add_budget_period(Json& out, std::string_view period, double spend, double limit) {
  const std::string name(period);
  out[name + "_spend_usd"] = finite_or_null(spend);
  out[name + "_limit_usd"] = finite_or_null(limit);
  out[name + "_spend_percent"] = limit > 0 ? finite_or_null(spend / limit * 100.0) : Json(nullptr);
}

}  // namespace

// Only the database decides the overall status; a missing embedding provider shows as "warn" in
// its own check and leaves the status "ok".
Json health_json(const AppState& state) {
  const bool database_ok = state.kernel->database_probe_ok();
  Json body = Json::object();
  body["status"] = database_ok ? "ok" : "degraded";
  body["version"] = core::kReleaseVersion;
  body["checks"] = Json::array({check("database", database_ok ? "ok" : "error"),
                                check("embedding", embedding_check_ok(state) ? "ok" : "warn")});
  return body;
}

HttpResponse health(const AppState& state) { return json_response(health_json(state)); }

// Unlike health, this puts the verdict in the HTTP status too, so a probe need not read the body.
// The database is always required, embedding only when the state expects it.
HttpResponse ready(const AppState& state) {
  const bool database_ok = state.kernel->database_probe_ok();
  const bool embedding_present = state.kernel->embedding_available();
  const bool required = state.embedding_expected;
  const bool is_ready = database_ok && (!required || embedding_present);
  Json database = check("database", database_ok ? "ok" : "error");
  database["required"] = true;
  // A missing provider is an "error" when required and merely "skipped" when not; one that is
  // present is "ok" in both cases.
  Json embedding = check("embedding", embedding_present ? "ok" : (required ? "error" : "skipped"));
  embedding["required"] = required;
  Json body = Json::object();
  body["status"] = is_ready ? "ready" : "not_ready";
  body["checks"] = Json::array({std::move(database), std::move(embedding)});
  return json_response(body, is_ready ? 200 : 503);
}

HttpResponse health_detail(const AppState& state) {
  const auto& books = state.kernel->ports().books;
  // The budget and call figures come from the books port, so without it there is no partial
  // answer, only the 503.
  if (!books) return to_response(ApiErrorResponse::make(503, "service_unavailable", std::string(kServiceUnavailable)));
  const KernelGauges gauges = state.kernel->gauges();
  const bool database_ok = state.kernel->database_probe_ok();
  // Held for the whole function, so the warnings and the memory section describe the same
  // configuration.
  const auto config = state.kernel->config_ref();
  const std::vector<std::string> warnings = config->validate();
  const auto budget = books->budget_status();
  // A failed budget read ends the request before the LLM statistics are fetched.
  if (!budget) return to_response(internal_scrub_text(budget.error().display()));
  const LlmStats llm = llm_stats(*books);

  Json memory = Json::object();
  memory["embedding_available"] = state.kernel->embedding_available();
  memory["embedding_provider"] = or_null(config->memory.embedding_provider);
  memory["embedding_model"] = config->memory.embedding_model;
  memory["proactive_memory_enabled"] = config->proactive_memory.enabled;
  memory["extraction_model"] = or_null(config->proactive_memory.extraction_model);
  Json budget_json = Json::object();
  add_budget_period(budget_json, "hourly", budget->hourly_spend, budget->hourly_limit);
  add_budget_period(budget_json, "daily", budget->daily_spend, budget->daily_limit);
  add_budget_period(budget_json, "monthly", budget->monthly_spend, budget->monthly_limit);
  budget_json["alert_threshold"] = finite_or_null(budget->alert_threshold);
  Json llm_json = Json::object();
  llm_json["total_calls"] = llm.total_calls;
  llm_json["avg_latency_ms"] = llm.avg_latency_ms;
  llm_json["max_latency_ms"] = llm.max_latency_ms;
  llm_json["model_count"] = llm.model_count;
  // No event bus drops events in this build.
  Json event_bus = Json::object();
  event_bus["dropped_events"] = 0;

  Json body = Json::object();
  body["status"] = database_ok ? "ok" : "degraded";
  body["version"] = core::kReleaseVersion;
  body["uptime_seconds"] = uptime_seconds(state);
  body["panic_count"] = gauges.panics_total;
  body["restart_count"] = gauges.restarts_total;
  body["radur_count"] = gauges.agents_total;
  body["database"] = database_ok ? "connected" : "error";
  body["memory"] = std::move(memory);
  body["config_warnings"] = warnings;
  body["event_bus"] = std::move(event_bus);
  body["budget"] = std::move(budget_json);
  body["llm"] = std::move(llm_json);
  return json_response(body);
}

// Needs no state: every value is a constant or comes from the build.
HttpResponse version() {
  Json api = Json::object();
  api["current"] = kApiVersion;
  api["supported"] = supported_versions();
  api["deprecated"] = Json::array();
  Json body = Json::object();
  body["name"] = kProgramName;
  body["version"] = core::kReleaseVersion;
  body["build_date"] = build_date();
  body["git_sha"] = git_sha();
  body["compiler"] = compiler_version();
  body["platform"] = kTargetPlatform;
  body["arch"] = kTargetArch;
  body["api"] = std::move(api);
  return json_response(body);
}

HttpResponse api_versions() {
  Json details = Json::array();
  for (const auto& row : kApiVersionTable) {
    Json item = Json::object();
    item["version"] = row.label;
    item["status"] = row.status;
    // The label is also the path segment, so each version's prefix follows from its row.
    item["url_prefix"] = "/api/" + std::string(row.label);
    details.push_back(std::move(item));
  }
  Json negotiation = Json::object();
  negotiation["header"] = "Accept";
  negotiation["media_type_pattern"] = kVersionMediaPattern;
  negotiation["example"] = "application/vnd.corvexa." + std::string(kApiVersion) + "+json";
  Json body = Json::object();
  body["current"] = kApiVersion;
  body["supported"] = supported_versions();
  body["deprecated"] = Json::array();
  body["details"] = std::move(details);
  body["negotiation"] = std::move(negotiation);
  return json_response(body);
}

std::optional<std::uint64_t> current_process_rss_mb() {
  // The kernel's own account of this process: "VmRSS:   12345 kB".
  std::ifstream status("/proc/self/status");
  // When the file cannot be opened, the loop body does not run and the result is none.
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("VmRSS:")) continue;
    // from_chars does not skip leading blanks, hence the trim. "VmRSS:   12345 kB" leaves "12345
    // kB"; parsing stops at the blank with 12345, and 12345 / 1024 gives 12, rounded down.
    const std::string_view rest = core::trim_white_space(std::string_view(line).substr(6));
    std::uint64_t kib = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), kib);
    if (error != std::errc()) return std::nullopt;
    return kib / 1024;
  }
  return std::nullopt;
}

// The HOSTNAME variable wins over the system's own name, unless it is unset or blank.
std::optional<std::string> system_hostname() {
  if (const auto from_env = core::env_get("HOSTNAME")) {
    const std::string_view trimmed = core::trim_white_space(*from_env);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  // Zero-filled and one byte longer than the length passed on, so the text ends in a zero byte
  // even if gethostname cuts a long name without ending it.
  std::array<char, kMaxHostnameBytes + 1> buffer{};
  if (::gethostname(buffer.data(), kMaxHostnameBytes) != 0) return std::nullopt;
  const std::string_view name = core::trim_white_space(std::string_view(buffer.data()));
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

namespace {

// A request without a user is not an owner's.
bool is_owner(const HttpRequest& request) { return request.user && request.user->role == types::UserRole::Owner; }

// The owner's share of the status: where and as what the daemon runs.
void add_host_details(Json& body, const AppState& state, const types::KernelConfig& config,
                      std::uint64_t sessions) {
  std::error_code code;
  // The error_code overload does not throw; a path that cannot be examined is reported as not
  // existing.
  const bool config_exists = std::filesystem::exists(state.kernel->config_path(), code) && !code;
  body["session_count"] = sessions;
  body["memory_used_mb"] = or_null(current_process_rss_mb());
  body["api_listen"] = config.api_listen;
  body["home_dir"] = state.kernel->home_dir().string();
  body["hostname"] = or_null(system_hostname());
  body["config_exists"] = config_exists;
}

}  // namespace

// Both counts are taken after the access check, so they cover only the agents this caller may see,
// in line with the list itself.
HttpResponse status(const AppState& state, const HttpRequest& request) {
  const auto& ports = state.kernel->ports();
  Json agents = Json::array();
  std::uint64_t total = 0;
  std::uint64_t running = 0;
  // Without the agents port the answer still goes out, with an empty list and zero counts.
  if (ports.agents) {
    for (const auto& entry : ports.agents->radur_entries()) {
      if (!radur::can_access_radur(*entry, request.user)) continue;
      ++total;
      if (entry->state == types::RadurState::Running) ++running;
      agents.push_back(radur_summary(*entry));
    }
  }
  const auto config = state.kernel->config_ref();
  // What is reported is the effective default model, which need not equal the one in the
  // configuration.
  const types::DefaultModelConfig default_model = radur::effective_default_model(config->default_model);

  Json body = Json::object();
  body["status"] = "running";
  body["version"] = core::kReleaseVersion;
  body["radur_count"] = total;
  body["active_radur_count"] = running;
  // Sessions are counted only for an owner, as the call sits inside the condition; a missing port
  // or a failed count gives 0.
  if (is_owner(request)) add_host_details(body, state, *config, ports.sessions ? ports.sessions->count_sessions().value_or(0) : 0);
  body["default_provider"] = default_model.provider;
  body["default_model"] = default_model.model;
  body["uptime_seconds"] = uptime_seconds(state);
  body["log_level"] = config->log_level;
  body["network_enabled"] = config->network_enabled;
  body["terminal_enabled"] = config->terminal.enabled;
  body["agents"] = std::move(agents);
  return json_response(body);
}

// The audit entry is recorded before the kernel is told to stop, and the shutdown notification is
// requested only after kernel->shutdown() has returned. The user id is left out when the request
// has no user.
HttpResponse shutdown(const AppState& state, const HttpRequest& request) {
  core::log::event(core::log::Level::Info, "Shutdown requested via API");
  if (const auto& audit = state.kernel->ports().audit) {
    audit->record_audit("system", memory::AuditAction::ConfigChange, "shutdown requested via API", "ok",
                        request.user ? std::optional<core::Uuid>(request.user->user_id.uuid()) : std::nullopt,
                        std::string("api"));
  }
  state.kernel->shutdown();
  state.shutdown_notify->request();
  Json body = Json::object();
  body["status"] = "shutting_down";
  return json_response(body);
}

HttpResponse inbox_status(const AppState& state) {
  const auto& system = state.kernel->ports().system;
  if (!system) return to_response(ApiErrorResponse::make(503, "service_unavailable", std::string(kServiceUnavailable)));
  return json_response(serde::to_json_value(system->inbox_status()));
}

// Where the running configuration comes from and whether the daemon may
// write it, so the dashboard offers write controls only when a save can
// succeed. Paths and a checksum only, never a value from the files.
HttpResponse config_status(const AppState& state) {
  return json_response(core::serde::to_json_value(kernel::config_provenance(state.kernel->config_path())));
}

// Paths are registered without the "/api" prefix except "/api/versions", which spells it out.
// Handlers that need the state share ownership of it; version and api_versions capture nothing.
// Shutdown is the only POST, so a plain GET cannot trigger it.
void register_system_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/health", Method::Get, [state](HttpRequest&) { return health(*state); });
  table.add("/health/detail", Method::Get, [state](HttpRequest&) { return health_detail(*state); });
  table.add("/ready", Method::Get, [state](HttpRequest&) { return ready(*state); });
  table.add("/version", Method::Get, [](HttpRequest&) { return version(); });
  table.add("/api/versions", Method::Get, [](HttpRequest&) { return api_versions(); });
  table.add("/status", Method::Get, [state](HttpRequest& request) { return status(*state, request); });
  table.add("/shutdown", Method::Post, [state](HttpRequest& request) { return shutdown(*state, request); });
  table.add("/inbox/status", Method::Get, [state](HttpRequest&) { return inbox_status(*state); });
  table.add("/config/status", Method::Get, [state](HttpRequest&) { return config_status(*state); });
}

}  // namespace corvexa::api::routes::system
