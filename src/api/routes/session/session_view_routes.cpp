/*
 * Answers read requests about sessions and agents (detail, lookup by label, 24-hour statistics,
 * search) and imports an exported session. Each handler parses its input, checks that the ports it
 * uses are present, applies the visibility rule for the caller and then shapes the port's result.
 * Hidden agents get the same answer as missing ones, so a reply does not reveal that they exist.
 * Unexpected kernel errors are scrubbed or replaced by a fixed text before they reach the client.
 */
#include "api/routes/session/session_view_routes.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/http/query_string.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/server/api_files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/radur_lookup_port.h"
#include "kernel/api/session_ops_port.h"
#include "kernel/api/session_port.h"
#include "kernel/api/session_view_port.h"
#include "memory/session/session_export.h"
#include "types/l10n/error_translator.h"

namespace corvexa::api::routes::session {

namespace {

using types::l10n::ErrorTranslator;

// The plain texts of the statistics route, which answers {"error": text}.
constexpr std::string_view kStatsInvalidId = "invalid agent id";
constexpr std::string_view kStatsNotFound = "radur not found";
constexpr std::string_view kInvalidExportFormat = "Invalid export format: ";

// The session search's page: 50 hits unless asked, never more than 500.
constexpr std::uint64_t kDefaultSearchLimit = 50;
// A larger limit is lowered to this value without an error.
constexpr std::uint64_t kMaxSearchLimit = 500;
constexpr std::string_view kMissingSearchQuery = "missing or empty 'q' parameter";
constexpr std::string_view kSearchFailed = "Failed to search sessions";

// The uniform error body with a translated text; request logging adds the
// default code of the status.
HttpResponse uniform_error(std::uint16_t status, const ErrorTranslator& translator, std::string_view message_id) {
  // The not_found builder only supplies the body's shape; with_status then sets the real status,
  // which is how a 400 is also made here.
  return to_response(ApiErrorResponse::not_found(translator.t_args(message_id)).with_status(status));
}

// Whether `caller` may see what belongs to agent `radur`. An agent that is
// no longer registered belongs to nobody a viewer or user could be.
bool radur_visible(kernel::RadurLookupPort& agents, const types::RadurId& radur,
                   const std::optional<AuthenticatedApiUser>& caller) {
  // A request without a caller, or a caller of at least Admin role, passes without a registry
  // lookup. They can therefore still read sessions whose agent is gone, while lower roles need a
  // registered entry that grants them access.
  if (!caller || caller->role >= types::UserRole::Admin) return true;
  const auto entry = agents.radur_entry(radur);
  return entry && radur::can_access_radur(*entry, caller);
}

// The agent a label lookup names: a UUID as it is (registered or not), else
// the exact name of a registered agent.
std::optional<types::RadurId> resolve_radur(kernel::RadurLookupPort& agents, std::string_view reference) {
  // The UUID reading comes first, so an agent whose name is itself a UUID cannot be reached by
  // that name.
  if (auto id = types::RadurId::parse(reference)) return *id;
  // Names are compared exactly, letter case included, and the first match wins if several agents
  // share a name.
  for (const auto& entry : agents.radur_entries()) {
    if (entry->name == reference) return entry->id;
  }
  return std::nullopt;
}

// Absent text becomes JSON null, so the key stays in the body.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

}  // namespace

// Collects everything from the ports before building the body, so a failure in any lookup gives an
// error and not a partly filled document.
HttpResponse get_session_detail(const AppState& state, HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  const auto id = types::SessionId::parse(request.param("id").value_or(""));
  if (!id) return uniform_error(400, translator, "api-error-session-invalid-id");
  const auto& ports = radur::ports_of(state);
  if (!ports.agents || !ports.sessions || !ports.session_views) return radur::kernel_unavailable();
  auto& views = *ports.session_views;

  auto found = views.session_with_created_at(*id);
  if (!found) return to_response(internal_scrub(found.error()));
  // The outer result was tested above; the inner optional is empty for an unknown session. That
  // test must come first, because the visibility check reads the owner from the session.
  if (!*found || !radur_visible(*ports.agents, (*found)->first.radur_id, request.user)) {
    return uniform_error(404, translator, "api-error-session-not-found");
  }
  // These names refer into `found`, which has to stay alive and unmoved until the body is
  // complete.
  const auto& [session, created_at] = **found;
  auto running = ports.sessions->running_session_ids(session.radur_id);
  if (!running) return to_response(internal_scrub(running.error()));
  auto spend = views.session_spend(*id);
  if (!spend) return to_response(internal_scrub(spend.error()));
  auto workspace = views.session_workspace_id(*id);
  if (!workspace) return to_response(internal_scrub(workspace.error()));

  Json messages = Json::array();
  for (const auto& message : session.messages) messages.push_back(serde::to_json_value(message));
  // A stored label wins; only a session without one gets a label derived from its messages, and
  // that may still be absent and show as null.
  const auto label = session.label ? session.label : memory::derive_session_label(session.messages);
  const auto duration = memory::session_duration_ms(session.messages);
  Json body = Json::object();
  body["session_id"] = id->to_string();
  body["radur_id"] = session.radur_id.to_string();
  body["message_count"] = session.messages.size();
  body["messages"] = std::move(messages);
  body["context_window_tokens"] = session.context_window_tokens;
  body["label"] = optional_text(label);
  body["model_override"] = optional_text(session.model_override);
  body["workspace_id"] = workspace->to_string();
  body["created_at"] = created_at;
  // A session is active when its id is among the running ones of its own agent, as read a moment
  // ago.
  body["active"] = std::ranges::find(*running, *id) != running->end();
  body["duration_ms"] = duration ? Json(*duration) : Json();
  // JSON has no notation for NaN or infinity, so a cost that is not finite is sent as null.
  body["cost_usd"] = finite_or_null(std::optional<double>(spend->cost_usd));
  body["total_tokens"] = spend->total_tokens;
  return json_response(body);
}

// Finds a session of one agent by its label, where the agent may be given by id or by name.
HttpResponse find_session_by_label(const AppState& state, HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  const auto& ports = radur::ports_of(state);
  if (!ports.agents || !ports.session_views) return radur::kernel_unavailable();
  const std::string_view reference = request.param("id").value_or("");
  const auto radur = resolve_radur(*ports.agents, reference);
  // Remembers how the agent was named, because that alone picks the text of the 404: an id, even
  // an unregistered one, reads as a missing label, a name as a missing agent.
  const bool by_id = types::RadurId::parse(reference).has_value();
  // An agent the caller may not see answers as if it had no such session
  // (by id) or did not exist (by name).
  if (!radur || !radur_visible(*ports.agents, *radur, request.user)) {
    return uniform_error(404, translator, by_id ? "api-error-session-no-label" : "api-error-agent-not-found");
  }
  // The path carries the label percent-encoded; "nightly%20run" has to become "nightly run" before
  // it can match.
  const std::string label = percent_decode(request.param("label").value_or(""));
  auto found = ports.session_views->session_by_label(*radur, label);
  if (!found) return to_response(internal_scrub(found.error()));
  if (!*found) return uniform_error(404, translator, "api-error-session-no-label");
  Json body = Json::object();
  body["session_id"] = (*found)->id.to_string();
  body["radur_id"] = radur->to_string();
  body["label"] = optional_text((*found)->label);
  body["message_count"] = (*found)->messages.size();
  return json_response(body);
}

// Uses plain error bodies, unlike most handlers here. The registry entry is required from every
// caller, administrators included, so an unregistered agent has no statistics to show.
HttpResponse get_radur_stats(const AppState& state, HttpRequest& request) {
  const auto id = types::RadurId::parse(request.param("id").value_or(""));
  if (!id) return radur::plain_error(400, kStatsInvalidId);
  const auto& ports = radur::ports_of(state);
  if (!ports.agents || !ports.session_views) return radur::kernel_unavailable();
  const auto entry = ports.agents->radur_entry(*id);
  if (!entry || !radur::can_access_radur(*entry, request.user)) return radur::plain_error(404, kStatsNotFound);
  // Bound as the canonical lower-case text the tables store, whatever case
  // the path was written in.
  auto stats = ports.session_views->radur_stats_24h(*id);
  if (!stats) return to_response(internal_scrub(stats.error()));
  return json_response(memory::to_json(*stats));
}

// Refuses an unsuitable body first, then a bad agent id, then a document that does not parse; the
// ports are touched only after all three have passed.
HttpResponse import_session(const AppState& state, HttpRequest& request) {
  if (auto refusal = json_body_refusal(request)) return std::move(*refusal);
  const ErrorTranslator translator(request.language);
  const auto id = types::RadurId::parse(request.param("id").value_or(""));
  if (!id) return radur::plain_error(400, translator.t_args("api-error-agent-invalid-id"));
  auto document = serde::from_json<memory::SessionExport>(request.body);
  if (!document) return radur::plain_error(400, std::string(kInvalidExportFormat) + document.error().display());
  const auto& ports = radur::ports_of(state);
  if (!ports.agents || !ports.session_ops) return radur::kernel_unavailable();
  // Importing into an agent the caller may not see fails as an import into
  // a missing agent does.
  std::expected<types::SessionId, kernel::KernelError> imported =
      std::unexpected(kernel::KernelError(types::CorvexaError::radur_not_found(id->to_string())));
  // `imported` starts as the not-found error and is overwritten only for a visible agent, so a
  // refused caller falls into the failure branch below and nothing is written. The document is
  // moved away here and must not be read afterwards.
  if (radur_visible(*ports.agents, *id, request.user)) imported = ports.session_ops->import_session(*id, std::move(*document));
  // Every failure gives the same 500, and only the log tells the causes apart.
  if (!imported) {
    core::log::event(core::log::Level::Error, "internal error scrubbed before response",
                     {{"error", imported.error().display()}});
    return radur::plain_error(500, translator.t_args("api-error-internal"));
  }
  Json body = Json::object();
  body["status"] = "ok";
  body["session_id"] = imported->to_string();
  body["message"] = "Session imported successfully";
  HttpResponse response = json_response(body);
  response.radur_id = id->to_string();
  return response;
}

// Validates the query string, the paging and the search text in that order, lets the store cut one
// page of hits, then filters that page by what the caller may see.
HttpResponse search_sessions(const AppState& state, HttpRequest& request) {
  auto query = QueryString::parse(request.query);
  if (!query) return plain_bad_request(std::move(query.error()));
  auto paging = read_pagination(*query);
  if (!paging) return std::move(paging.error());
  const auto text = query->text("q");
  if (!text || text->empty()) return to_response(ApiErrorResponse::bad_request(std::string(kMissingSearchQuery)));
  // An agent id that does not read searches every agent.
  std::optional<types::RadurId> agent;
  if (const auto filter = query->text("radur_id")) {
    if (auto id = types::RadurId::parse(*filter)) agent = *id;
  }
  // No limit gives 50, a limit of 20 stays 20, and 1000 becomes 500.
  const std::uint64_t page = std::min(paging->limit.value_or(kDefaultSearchLimit), kMaxSearchLimit);
  const std::uint64_t skip = paging->offset.value_or(0);

  const auto& ports = radur::ports_of(state);
  if (!ports.agents || !ports.sessions || !ports.session_views) return radur::kernel_unavailable();
  auto hits = ports.session_views->search_sessions(*text, agent, page, skip);
  if (!hits) {
    // A query of more words than the store takes is the client's to fix.
    if (const auto* refused = hits.error().corvexa();
        refused != nullptr && refused->kind() == types::CorvexaError::Kind::InvalidInput) {
      return to_response(ApiErrorResponse::bad_request(refused->display()));
    }
    core::log::event(core::log::Level::Error, "failed to search sessions", {{"error", hits.error().display()}});
    return to_response(ApiErrorResponse::internal(std::string(kSearchFailed)));
  }

  // A viewer or user finds only the sessions of agents they may see; the
  // total still follows the page as the store cut it, so paging goes on.
  std::map<std::string, bool> visible;
  // Running ids per agent, kept for this request only; like `visible`, it spares a repeated port
  // call when many hits belong to one agent.
  std::map<std::string, std::vector<types::SessionId>> running;
  Json items = Json::array();
  for (const auto& hit : *hits) {
    const auto owner = types::RadurId::parse(hit.radur_id);
    // The entry goes in as false and is computed only when it is new. An owner id that does not
    // parse leaves it false, which hides the hit.
    auto [seen, fresh] = visible.try_emplace(hit.radur_id, false);
    if (fresh) seen->second = owner && radur_visible(*ports.agents, *owner, request.user);
    // Beyond this point the owner id is known to have parsed, since `seen` is true only then; the
    // dereference of `owner` below relies on it.
    if (!seen->second) continue;
    auto [turns, first] = running.try_emplace(hit.radur_id);
    if (first) {
      // A failed lookup leaves the list empty, so that agent's sessions show as inactive and the
      // search still succeeds.
      if (auto ids = ports.sessions->running_session_ids(*owner)) turns->second = std::move(*ids);
    }
    const auto session = types::SessionId::parse(hit.session_id);
    Json item = serde::to_json_value(hit);
    item["active"] = session && std::ranges::find(turns->second, *session) != turns->second.end();
    items.push_back(std::move(item));
  }
  const std::uint64_t found = hits->size();
  Json body = Json::object();
  body["items"] = std::move(items);
  // This is a lower bound, not an exact count: a full page adds one to signal that more may
  // follow. With offset 50 and limit 50, 50 hits give 101, while 12 hits give 62 and end the
  // paging. Hits hidden from the caller are counted, so "items" can be shorter than the total
  // suggests.
  body["total"] = skip + found + (found >= page ? 1 : 0);
  body["offset"] = skip;
  body["limit"] = page;
  return json_response(body);
}

// Each lambda holds its own copy of the shared pointer, which keeps the application state alive
// for as long as the table keeps the handler.
void register_session_view_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/sessions/{id}", Method::Get, [state](HttpRequest& request) { return get_session_detail(*state, request); });
  table.add("/sessions/search", Method::Get, [state](HttpRequest& request) { return search_sessions(*state, request); });
  table.add("/agents/{id}/sessions/by-label/{label}", Method::Get,
            [state](HttpRequest& request) { return find_session_by_label(*state, request); });
  table.add("/agents/{id}/stats", Method::Get, [state](HttpRequest& request) { return get_radur_stats(*state, request); });
  table.add("/agents/{id}/sessions/import", Method::Post,
            [state](HttpRequest& request) { return import_session(*state, request); });
}

}  // namespace corvexa::api::routes::session
