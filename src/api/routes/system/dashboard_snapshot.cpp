/*
 * Builds the dashboard home page's JSON document and keeps it for a short time per server. A
 * request takes the fresh cached document or computes and stores a new one, then copies it and
 * trims the agent list in the copy for the caller. The cache therefore holds the unfiltered
 * document, and filtering must stay after the copy. Handlers that change agents pass their answer
 * through refreshing_dashboard_snapshot, which drops the entry on success. The snapshot cache and
 * the skill count each have their own mutex, and neither is held while the document is built.
 */
#include "api/routes/system/dashboard_snapshot.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <system_error>

#include "api/http/json_body.h"
#include "api/routes/providers/provider_routes.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/routes/radur/radur_routes.h"
#include "api/routes/system/config_redaction.h"
#include "api/routes/system/system_routes.h"
#include "core/uuid.h"
#include "core/version.h"
#include "kernel/api/catalogue_port.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/radur_lookup_port.h"
#include "kernel/api/session_port.h"

namespace corvexa::api::routes::system {

namespace {

using Clock = std::chrono::steady_clock;

// The document is shared and const, so a reader can go on using it after the lock is released,
// even when the entry is replaced or erased meanwhile.
struct CachedSnapshot {
  std::shared_ptr<const Json> document;
  Clock::time_point stored_at;
};

// One entry per serving AppState (by address), so the servers of one
// process keep apart. Guarded by `mutex`.
struct SnapshotCache {
  // Shared for lookups and exclusive for stores, sweeps and drops, so concurrent readers do not
  // wait for one another.
  std::shared_mutex mutex;
  std::map<const AppState*, CachedSnapshot> entries;
};

SnapshotCache& snapshot_cache() {
  // Built on first use; the language makes that initialization happen once even when several
  // threads arrive together.
  static SnapshotCache cache;
  return cache;
}

// The skill count, shared by every server and refreshed at most every
// kSkillCountLifetime. Guarded by `mutex`.
struct SkillCountCache {
  std::mutex mutex;
  std::optional<std::pair<std::uint64_t, Clock::time_point>> count;
};

SkillCountCache& skill_count_cache() {
  static SkillCountCache cache;
  return cache;
}

// No skill registry is built into this daemon yet, so the count is zero;
// it is still cached as the registry's walk would be.
std::uint64_t skill_count() {
  auto& cache = skill_count_cache();
  const auto now = Clock::now();
  std::lock_guard lock(cache.mutex);
  // The age is measured from a time taken before the lock. If another thread has refreshed the
  // count since, the difference is negative, which still counts as fresh.
  if (cache.count && now - cache.count->second < kSkillCountLifetime) return cache.count->first;
  cache.count = std::make_pair(std::uint64_t{0}, now);
  return 0;
}

// An absent value becomes JSON null, so the key stays in the document and the reader can tell
// unknown from zero.
template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json();
}

// Counts leave hands out, while agent_list keeps them. With five entries of which two are hands
// and one of the other three is running, radur_count is 3 and active_radur_count is 1, yet the
// list shows five.
Json status_block(const AppState& state, const std::vector<std::shared_ptr<const types::RadurEntry>>& entries,
                  const types::KernelConfig& config) {
  std::uint64_t agents = 0;
  std::uint64_t active = 0;
  for (const auto& entry : entries) {
    if (entry->is_hand) continue;
    ++agents;
    if (entry->state == types::RadurState::Running) ++active;
  }
  const auto& sessions = state.kernel->ports().sessions;
  std::error_code ec;
  const auto config_status = std::filesystem::status(state.kernel->config_path(), ec);
  // Any error while examining the path reports the file as absent instead of throwing.
  const bool config_exists = !ec && std::filesystem::exists(config_status);
  const types::DefaultModelConfig model = radur::effective_default_model(config.default_model);
  const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - state.start_instant);
  Json out = Json::object();
  out["version"] = core::kReleaseVersion;
  out["radur_count"] = agents;
  out["active_radur_count"] = active;
  // A missing session port and a failed count both give 0, so the document is still built.
  out["session_count"] = sessions ? sessions->count_sessions().value_or(0) : 0;
  out["uptime_seconds"] = static_cast<std::uint64_t>(std::max<std::int64_t>(uptime.count(), 0));
  out["memory_used_mb"] = or_null(current_process_rss_mb());
  out["default_provider"] = model.provider;
  out["default_model"] = model.model;
  out["config_exists"] = config_exists;
  out["api_listen"] = config.api_listen;
  out["home_dir"] = state.kernel->home_dir().string();
  out["log_level"] = config.log_level;
  out["hostname"] = or_null(system_hostname());
  out["network_enabled"] = config.network_enabled;
  out["terminal_enabled"] = config.terminal.enabled;
  return out;
}

// Every agent, hands included, newest activity first (ties keep the
// registry's order), as the agent list shows each.
Json agent_list(const AppState& state, std::vector<std::shared_ptr<const types::RadurEntry>> entries,
                const types::KernelConfig& config) {
  Json out = Json::array();
  const auto& catalogue = state.kernel->ports().catalogue;
  // Without a catalogue port the list is empty, even when the status block has counted agents.
  if (!catalogue) return out;
  const radur::CatalogView catalog{catalogue->model_catalog(), catalogue->model_overrides()->snapshot()};
  const types::DefaultModelConfig model = radur::effective_default_model(config.default_model);
  // The comparison must stay strict: with >= two equal times would each come before the other,
  // which std::stable_sort does not allow. The vector is this function's own copy, so reordering
  // it disturbs nobody.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a->last_active > b->last_active; });
  for (const auto& entry : entries) out.push_back(radur::enrich_radur_json(*entry, model, nullptr, catalog));
  return out;
}

// The cached document of `state` while it is fresh.
std::shared_ptr<const Json> fresh_entry(const AppState& state) {
  auto& cache = snapshot_cache();
  std::shared_lock lock(cache.mutex);
  const auto it = cache.entries.find(&state);
  // With a lifetime of 900 ms, an entry aged 899 ms is served and one aged 900 ms is not. Stale
  // entries are left in place, since only the shared lock is held.
  if (it == cache.entries.end() || Clock::now() - it->second.stored_at >= kSnapshotLifetime) return nullptr;
  return it->second.document;
}

void store_entry(const AppState& state, std::shared_ptr<const Json> document) {
  auto& cache = snapshot_cache();
  const auto now = Clock::now();
  std::unique_lock lock(cache.mutex);
  cache.entries[&state] = CachedSnapshot{std::move(document), now};
  // The sweep age is 900 ms times 60, or 54 seconds. The entry just stored has age zero and
  // survives; what goes are entries of servers that have not stored a document for that long.
  std::erase_if(cache.entries, [now](const auto& entry) { return now - entry.second.stored_at >= kSnapshotSweepAge; });
}

// Callers below admin see only the agents they may reach.
void filter_for_caller(Json& document, const AppState& state, const HttpRequest& request) {
  // Requests without a user, and users of role Admin or above, keep the full list.
  if (!request.user || request.user->role >= types::UserRole::Admin) return;
  auto agents = document.find("agents");
  if (agents == document.end() || !agents->is_array()) return;
  const auto& lookup = state.kernel->ports().agents;
  Json kept = Json::array();
  for (auto& agent : *agents) {
    // An agent whose access cannot be checked is left out: no string id, an id that does not
    // parse, no lookup port, or an entry that has gone since the document was cached.
    if (!agent.is_object() || !agent.contains("id") || !agent["id"].is_string() || !lookup) continue;
    const auto id = core::Uuid::parse(agent["id"].get<std::string>());
    if (!id) continue;
    const auto entry = lookup->radur_entry(types::RadurId(*id));
    if (entry && radur::can_access_radur(*entry, request.user)) kept.push_back(std::move(agent));
  }
  *agents = std::move(kept);
}

HttpResponse dashboard_snapshot(const AppState& state, const HttpRequest& request) {
  std::shared_ptr<const Json> document = fresh_entry(state);
  if (!document) {
    // No lock is held while computing, so slow probes do not block other servers. Callers that
    // miss together each compute, and the last store stays.
    document = std::make_shared<const Json>(dashboard_snapshot_compute(state));
    store_entry(state, document);
  }
  // A deep copy, because the filter moves agents out of the document it is given and the cached
  // one is shared with other requests.
  Json answer = *document;
  filter_for_caller(answer, state, request);
  return json_response(answer);
}

}  // namespace

Json dashboard_snapshot_compute(const AppState& state) {
  const auto& lookup = state.kernel->ports().agents;
  std::vector<std::shared_ptr<const types::RadurEntry>> entries;
  if (lookup) entries = lookup->radur_entries();
  // One configuration serves the status block, the agent list and the web search flag, so these
  // agree even if a reload happens during the build.
  const auto config = state.kernel->config_ref();
  Json out = Json::object();
  out["health"] = health_json(state);
  out["status"] = status_block(state, entries, *config);
  // The entries are moved away here, so the status block has to read them first.
  out["agents"] = agent_list(state, std::move(entries), *config);
  out["providers"] = providers::providers_snapshot(state).value_or(Json::array());
  // No channel bridge runs in this daemon yet: it lists no channels.
  out["channels"] = Json::array();
  out["skillCount"] = skill_count();
  // Nor does a workflow engine.
  out["workflowCount"] = 0;
  out["webSearchAvailable"] = is_web_search_configured(config->web);
  return out;
}

void invalidate_dashboard_snapshot(const AppState& state) {
  auto& cache = snapshot_cache();
  std::unique_lock lock(cache.mutex);
  cache.entries.erase(&state);
}

// The answer is an argument, so the change it reports is done before the entry is dropped. Only
// 200 to 299 drops it: a 404 or 409 leaves the cached document in use.
HttpResponse refreshing_dashboard_snapshot(const AppState& state, HttpResponse answer) {
  if (answer.status >= 200 && answer.status < 300) invalidate_dashboard_snapshot(state);
  return answer;
}

void register_dashboard_snapshot_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/dashboard/snapshot", Method::Get,
            [state](HttpRequest& request) { return dashboard_snapshot(*state, request); });
}

}  // namespace corvexa::api::routes::system
