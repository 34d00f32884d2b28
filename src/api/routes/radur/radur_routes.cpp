/*
 * Serves the two reads of agents: the list, filtered, sorted and cut to a page, and the detail of
 * one agent. Both resolve the model against the configured default and share the helpers for state
 * names, schedule text, identity and execution policy, so a change in one of these shows in both
 * answers. The list takes the default model, catalogue and activity figures once before its loop
 * and builds each row with enrich_radur_json, then adds the provisioned field itself. The detail
 * reads the entry directly and applies the access check, where the list narrows by owner. Neither
 * changes an agent.
 */
#include "api/routes/radur/radur_routes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/radur_config_routes.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/server/api_files.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "core/time.h"
#include "kernel/api/catalogue_port.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/mcp_port.h"
#include "kernel/api/radur_lookup_port.h"
#include "runtime/context/token_estimate.h"
#include "types/l10n/error_translator.h"

namespace corvexa::api::routes::radur {

namespace {

using types::l10n::ErrorTranslator;

constexpr std::string_view kDefaultName = "default";
constexpr std::string_view kUnknown = "unknown";
// The list handler refuses other names. A field added here also needs its own comparison in that
// handler, or it would silently sort by name, and the refusal text there spells the names out
// again.
constexpr std::array<std::string_view, 4> kSortFields = {"name", "created_at", "last_active", "state"};

// Takes the wire name from the type's own serialisation, so enum names in these answers follow the
// serde definitions and are not spelled here.
template <class E>
Json name_of(const E& value) {
  return serde::to_json_value(value);
}

// For values that JSON can always hold. Optional floating-point settings go through finite_or_null
// in the detail answer.
template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json identity_json(const types::RadurIdentity& identity) {
  Json out = Json::object();
  out["emoji"] = or_null(identity.emoji);
  out["avatar_url"] = or_null(identity.avatar_url);
  out["color"] = or_null(identity.color);
  return out;
}

// A null mode means that the manifest sets no policy; the inherited flag is sent in either case.
Json exec_policy_json(const types::RadurManifest& manifest) {
  Json out = Json::object();
  out["mode"] = manifest.exec_policy ? name_of(manifest.exec_policy->mode) : Json(nullptr);
  out["inherited"] = manifest.exec_policy_inherited;
  return out;
}

std::string id_text(const types::RadurId& id) { return id.to_string(); }

// The query of GET "/agents", as read from the request's query text.
struct ListQuery {
  // Matched without regard to case against name and description, where one hit is enough.
  std::optional<std::string> q;
  std::optional<std::string> status;
  // Without a value the list uses kMaxRadurListLimit, which also caps a larger one.
  std::optional<std::size_t> limit;
  std::size_t offset = 0;
  std::string sort = "name";
  bool descending = false;
  bool include_hands = false;
  // Compared with the manifest's author. For callers of low role the handler overwrites what the
  // query gave.
  std::optional<std::string> owner;
};

// Nineteen digits at most keep the sum inside 64 bits, since 9999999999999999999 is below 2^64, so
// the loop needs no overflow test. Leading zeros count towards the length, and a sign is refused.
// "42" is built as 4, then 4 * 10 + 2.
std::optional<std::size_t> read_count(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::size_t out = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    out = out * 10 + static_cast<std::size_t>(c - '0');
  }
  return out;
}

// Unknown keys are ignored, and when a key is repeated the last one wins. The first bad value ends
// the reading, so later errors are not reported.
std::expected<ListQuery, std::string> read_list_query(std::string_view query) {
  ListQuery out;
  for (const auto& [key, value] : query_pairs(query)) {
    if (key == "q") {
      out.q = value;
    } else if (key == "status") {
      out.status = value;
    } else if (key == "owner") {
      out.owner = value;
    } else if (key == "sort") {
      out.sort = value;
    } else if (key == "order") {
      // Any text other than "desc", in whatever case, means ascending; a misspelt order is not
      // refused.
      out.descending = core::ascii_lower(value) == "desc";
    } else if (key == "limit" || key == "offset") {
      const auto count = read_count(value);
      // An empty "limit=" ends here as well, as do signs and numbers of more than nineteen digits.
      if (!count) return std::unexpected(key + ": invalid digit found in string");
      if (key == "limit") out.limit = *count;
      else out.offset = *count;
    } else if (key == "include_hands") {
      // Only the exact lower-case words pass, so "True" and "1" are refused.
      if (value != "true" && value != "false") return std::unexpected("include_hands: provided string was not `true` or `false`");
      out.include_hands = value == "true";
    }
  }
  return out;
}

}  // namespace

// A periodic schedule shows its bare cron text, and a continuous one its interval, as in
// "continuous · 60s" for 60. Whatever is none of the three tested kinds is shown as "manual", so a
// new kind needs a branch here to be seen.
std::string format_schedule_mode(const types::ScheduleMode& schedule) {
  using S = types::ScheduleMode;
  if (const auto* periodic = schedule.get_if<S::Periodic>()) return periodic->cron;
  if (schedule.get_if<S::Proactive>()) return "proactive";
  if (const auto* continuous = schedule.get_if<S::Continuous>()) {
    return fmt::format("continuous · {}s", continuous->check_interval_secs);
  }
  return "manual";
}

// Both handlers ask here for the default model, so the list and the detail resolve against the
// same values.
types::DefaultModelConfig effective_default_model(const types::DefaultModelConfig& configured) { return configured; }

// Provider and model are resolved independently. With the defaults p2 and m2, a manifest with
// provider "default" and model "m1" gives p2 and m1. Only an empty text or exactly "default" falls
// back.
std::pair<std::string, std::string> resolved_model(const types::RadurManifest& manifest,
                                                   const types::DefaultModelConfig& default_model) {
  const auto pick = [](const std::string& own, const std::string& fallback) {
    return own.empty() || own == kDefaultName ? fallback : own;
  };
  return {pick(manifest.model.provider, default_model.provider), pick(manifest.model.model, default_model.model)};
}

// Also serves the list's status filter and its sort by state, so changing a label changes what
// clients can filter for and the order they get. The return after the switch covers a value
// outside the named ones.
std::string_view state_label(types::RadurState state) {
  switch (state) {
    case types::RadurState::Created: return "Created";
    case types::RadurState::Running: return "Running";
    case types::RadurState::Suspended: return "Suspended";
    case types::RadurState::Terminated: return "Terminated";
    case types::RadurState::Crashed: return "Crashed";
  }
  return "Created";
}

// Builds one list row from data the caller has already fetched, so it makes no port calls of its
// own. A null stats pointer and empty catalogue pointers are allowed and lead to default figures
// and "unknown".
Json enrich_radur_json(const types::RadurEntry& entry, const types::DefaultModelConfig& default_model,
                       const memory::RadurActivityMap* stats_24h, const CatalogView& catalog) {
  const auto& manifest = entry.manifest;
  const auto [provider, model] = resolved_model(manifest, default_model);
  const std::string id = id_text(entry.id);
  memory::RadurActivity activity;
  if (stats_24h != nullptr) {
    // The map is keyed by the id's text. An agent without an entry keeps the default-made
    // activity, just as when the statistics are missing altogether.
    if (const auto it = stats_24h->find(id); it != stats_24h->end()) activity = it->second;
  }
  Json out = Json::object();
  out["id"] = id;
  out["name"] = entry.name;
  out["is_hand"] = entry.is_hand;
  out["state"] = state_label(entry.state);
  out["mode"] = name_of(entry.mode);
  out["created_at"] = core::format_rfc3339(entry.created_at);
  out["last_active"] = core::format_rfc3339(entry.last_active);
  out["model_provider"] = provider;
  out["model_name"] = model;
  // The lookup uses the resolved names, so an agent on the default model is shown with the tier
  // and abilities of the model that default stands for.
  const auto* known_model = catalog.catalog ? catalog.catalog->find_model(model) : nullptr;
  const auto* known_provider = catalog.catalog ? catalog.catalog->get_provider(provider) : nullptr;
  out["model_tier"] = known_model ? name_of(known_model->tier) : Json(kUnknown);
  out["auth_status"] = known_provider ? types::to_json(known_provider->auth_status) : Json(kUnknown);
  // The test of known_model comes first because the call dereferences it; an unknown model is
  // shown as not supporting thinking.
  out["supports_thinking"] =
      known_model &&
      runtime::catalog::ModelCatalog::effective_capabilities(*known_model, catalog.overrides.get()).supports_thinking;
  // Only a known provider whose key status is Missing blocks a running agent. A provider the
  // catalogue does not know leaves ready true, while "auth_status" says "unknown".
  out["ready"] = entry.state == types::RadurState::Running &&
                 !(known_provider && known_provider->auth_status == types::AuthStatus::Missing);
  out["profile"] = manifest.profile ? name_of(*manifest.profile) : Json(nullptr);
  out["source_template"] = or_null(manifest.source_template);
  out["schedule"] = format_schedule_mode(manifest.schedule);
  out["sessions_24h"] = activity.sessions;
  out["cost_24h"] = std::isfinite(activity.cost) ? Json(activity.cost) : Json(nullptr);
  out["identity"] = identity_json(entry.identity);
  out["web_search_augmentation"] = name_of(manifest.web_search_augmentation);
  out["exec_policy"] = exec_policy_json(manifest);
  out["parent_radur_id"] = entry.parent ? Json(id_text(*entry.parent)) : Json(nullptr);
  out["parent_unknown"] = entry.parent_unknown;
  Json children = Json::array();
  for (const auto& child : entry.children) children.push_back(id_text(child));
  out["children"] = std::move(children);
  out["session_id"] = entry.session_id.to_string();
  out["tags"] = entry.tags;
  out["onboarding_completed"] = entry.onboarding_completed;
  out["onboarding_completed_at"] =
      entry.onboarding_completed_at ? Json(core::format_rfc3339(*entry.onboarding_completed_at)) : Json(nullptr);
  out["force_session_wipe"] = entry.force_session_wipe;
  out["resume_pending"] = entry.resume_pending;
  out["reset_reason"] = entry.reset_reason ? name_of(*entry.reset_reason) : Json(nullptr);
  out["has_processed_message"] = entry.has_processed_message;
  out["provisioned"] = nullptr;  // filled by the caller, which holds the state
  return out;
}

// Works in the order query, filter, sort, page. Rows are held as shared pointers until the page is
// cut, so only agents on the page are turned into JSON.
HttpResponse list_agents(const AppState& state, HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto query = read_list_query(request.query);
  if (!query) return to_response(ApiErrorResponse::make(400, "invalid_query", "Failed to deserialize query string: " + query.error()));
  // A caller whose role is User or below gets the owner filter set to their own name, whatever the
  // query asked for. The comparison relies on the role enum being ordered from low to high, so a
  // new role must be placed with care.
  if (request.user && request.user->role <= types::UserRole::User) query->owner = request.user->name;
  const auto& ports = ports_of(state);
  if (!ports.agents || !ports.catalogue) return kernel_unavailable();

  std::optional<memory::RadurActivityMap> stats;
  // A failed statistics query costs only the 24-hour figures: it is logged and the list is still
  // answered.
  if (auto activity = ports.agents->radur_activity_24h()) {
    stats = std::move(*activity);
  } else {
    core::log::event(core::log::Level::Warn, "radur list: 24h stats query failed; rows omit KPI",
                     {{"error", activity.error().display()}});
  }
  const auto default_model = effective_default_model(state.kernel->config_ref()->default_model);
  // Taken once for the whole list, so the rows are judged by the same catalogue and overrides.
  const CatalogView catalog{ports.catalogue->model_catalog(), ports.catalogue->model_overrides()->snapshot()};

  // The search texts are lowered once here, outside the loop; the agents' own texts are lowered as
  // each is tested.
  const std::string q = query->q ? core::to_lower(*query->q) : std::string();
  const std::string status = query->status ? core::to_lower(*query->status) : std::string();
  const std::string owner = query->owner ? core::to_lower(*query->owner) : std::string();
  std::vector<std::shared_ptr<const types::RadurEntry>> rows;
  for (auto& entry : ports.agents->radur_entries()) {
    if (entry->is_hand && !query->include_hands) continue;
    // An empty "q=" is found at position 0 of any text and so keeps each row.
    if (query->q && core::to_lower(entry->name).find(q) == std::string::npos &&
        core::to_lower(entry->manifest.description).find(q) == std::string::npos) {
      continue;
    }
    // The whole label has to match: "running" fits Running, "run" does not, and an empty "status="
    // leaves no rows.
    if (query->status && core::to_lower(state_label(entry->state)) != status) continue;
    if (query->owner && core::to_lower(entry->manifest.author) != owner) continue;
    rows.push_back(std::move(entry));
  }
  // Counted after the filters and before the page is cut, so clients can work out how many pages
  // there are.
  const std::size_t total = rows.size();

  // Has to come before the sort, because the comparison below treats any unlisted field as name.
  if (std::find(kSortFields.begin(), kSortFields.end(), query->sort) == kSortFields.end()) {
    const std::array<std::pair<std::string_view, std::string_view>, 2> args{
        {{"field", query->sort}, {"valid", R"(["name", "created_at", "last_active", "state"])"}}};
    return plain_error(400, translator.t_args("api-error-agent-invalid-sort", args));
  }
  // States compare by label and not by enum order, so ascending gives Crashed, Created, Running,
  // Suspended, Terminated.
  const auto less = [&](const auto& a, const auto& b) {
    if (query->sort == "created_at") return a->created_at < b->created_at;
    if (query->sort == "last_active") return a->last_active < b->last_active;
    if (query->sort == "state") return state_label(a->state) < state_label(b->state);
    return core::to_lower(a->name) < core::to_lower(b->name);
  };
  // Descending swaps the arguments and does not negate the result: a negated test would call equal
  // rows less than each other, which the sort does not allow. Being stable, it keeps rows with
  // equal keys in the order they had, in both directions.
  std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
    return query->descending ? less(b, a) : less(a, b);
  });

  const std::size_t limit = std::min(query->limit.value_or(kMaxRadurListLimit), kMaxRadurListLimit);
  Json items = Json::array();
  // With 25 rows, offset 20 and limit 10 the loop adds rows 20 to 24 and stops at the end. An
  // offset past the end gives an empty page, and so does a limit of 0, while the total stays 25.
  for (std::size_t i = query->offset; i < rows.size() && items.size() < limit; ++i) {
    items.push_back(enrich_radur_json(*rows[i], default_model, stats ? &*stats : nullptr, catalog));
    // Replaces the null that enrich_radur_json leaves in this field, since that function has no
    // access to the state.
    items.back()["provisioned"] = provisioned_json(state, rows[i]->name);
  }
  Json body = Json::object();
  body["items"] = std::move(items);
  body["total"] = total;
  body["offset"] = query->offset;
  // This is the limit applied, after default and cap, and may differ from the one asked for.
  body["limit"] = limit;
  return json_response(body);
}

HttpResponse get_radur(const AppState& state, HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto target = radur_target(state, request, translator);
  if (!target) return std::move(target.error());
  const auto& id = target->id;
  const auto entry = target->ports->agents->radur_entry(id);
  // Closed and missing agents share this one answer. The entry is tested first because the access
  // check dereferences it.
  if (!entry || !can_access_radur(*entry, request.user)) return radur_not_found(translator);
  // Held for the whole handler, so the default model and the kernel mode further down come from
  // the same configuration.
  const auto config = state.kernel->config_ref();
  const auto& manifest = entry->manifest;
  const auto [provider, model_name] = resolved_model(manifest, effective_default_model(config->default_model));
  const auto& sampling = manifest.model.sampling;

  Json model = Json::object();
  model["provider"] = provider;
  model["model"] = model_name;
  model["max_tokens"] = or_null(sampling.max_tokens);
  model["temperature"] = finite_or_null(sampling.temperature);
  model["top_p"] = finite_or_null(sampling.top_p);
  model["frequency_penalty"] = finite_or_null(sampling.frequency_penalty);
  model["presence_penalty"] = finite_or_null(sampling.presence_penalty);
  model["top_k"] = or_null(sampling.top_k);
  model["min_p"] = finite_or_null(sampling.min_p);
  model["repeat_penalty"] = finite_or_null(sampling.repeat_penalty);
  model["context_window"] = or_null(manifest.model.context_window);
  model["max_output_tokens"] = or_null(manifest.model.max_output_tokens);

  Json capabilities = Json::object();
  capabilities["tools"] = manifest.capabilities.tools;
  capabilities["network"] = manifest.capabilities.network;

  Json out = Json::object();
  out["id"] = id.to_string();
  out["name"] = entry->name;
  out["is_hand"] = entry->is_hand;
  out["state"] = state_label(entry->state);
  out["mode"] = name_of(entry->mode);
  out["profile"] = manifest.profile ? name_of(*manifest.profile) : Json(nullptr);
  out["created_at"] = core::format_rfc3339_offset(entry->created_at);
  out["last_active"] = core::format_rfc3339_offset(entry->last_active);
  out["session_id"] = entry->session_id.to_string();
  out["model"] = std::move(model);
  out["capabilities"] = std::move(capabilities);
  out["exec_policy"] = exec_policy_json(manifest);
  out["system_prompt"] = manifest.model.system_prompt;
  out["description"] = manifest.description;
  out["source_template"] = or_null(manifest.source_template);
  out["tags"] = manifest.tags;
  out["provisioned"] = provisioned_json(state, entry->name);
  out["identity"] = identity_json(entry->identity);
  out["skills"] = manifest.skills;
  // Disabled wins over any list. An empty list means all skills, the reverse of the MCP rule
  // below, where an empty list means none.
  out["skills_mode"] = manifest.skills_disabled ? "none" : manifest.skills.empty() ? "all" : "allowlist";
  // No skill registry runs, so no declared skill can be told apart as
  // missing; MCP servers are known.
  out["pending_skills"] = Json::array();
  out["pending_mcp_servers"] = Json::array();
  // Without an MCP port the empty array set above stays, so the field is a list in either case.
  if (const auto& mcp = ports_of(state).mcp) out["pending_mcp_servers"] = pending_mcp_servers(*mcp, manifest);
  out["schedule"] = format_schedule_mode(manifest.schedule);
  out["skills_disabled"] = manifest.skills_disabled;
  out["tools_disabled"] = manifest.tools_disabled;
  out["mcp_servers"] = manifest.mcp_servers;
  // A "*" anywhere in the list opens all servers: ["a", "*"] is "all", ["a"] is "allowlist". The
  // mcp_disabled switch does not enter into this mode and is sent as a field of its own.
  const bool any_server = std::find(manifest.mcp_servers.begin(), manifest.mcp_servers.end(), "*") !=
                          manifest.mcp_servers.end();
  out["mcp_servers_mode"] = manifest.mcp_servers.empty() ? "none" : any_server ? "all" : "allowlist";
  out["mcp_disabled"] = manifest.mcp_disabled;
  out["fallback_models"] = manifest.fallback_models ? serde::to_json_value(*manifest.fallback_models) : Json(nullptr);
  // Null means that nothing is reported against routing; the one reason given here is a kernel in
  // Stable mode.
  out["routing_inert_reason"] =
      config->mode == types::KernelMode::Stable ? Json("stable_mode") : Json(nullptr);
  out["auto_evolve"] = manifest.auto_evolve;
  out["web_search_augmentation"] = name_of(manifest.web_search_augmentation);
  // The tool definitions the agent is offered are not known to the facade
  // yet: the footprint counts the system prompt alone.
  out["injected_footprint_tokens"] = runtime::context::estimate_token_count({}, manifest.model.system_prompt, {});
  HttpResponse response = json_response(out);
  // The id is also set on the response object itself, beside the body, where code that handles the
  // response can read it without parsing JSON.
  response.radur_id = id.to_string();
  return response;
}

// The lambdas copy the shared pointer, so the state lives at least as long as the registered
// handlers.
void register_radur_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/agents", Method::Get, [state](HttpRequest& request) { return list_agents(*state, request); });
  table.add("/agents/{id}", Method::Get, [state](HttpRequest& request) { return get_radur(*state, request); });
}

}  // namespace corvexa::api::routes::radur
