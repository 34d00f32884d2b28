/*
 * Answers the requests that read or change single parts of an agent's configuration: tools,
 * channels, skills, MCP servers, model, model routing and stored manifest versions. Each handler
 * first resolves the agent from the path, and the reads also hide it from callers who may not see
 * it. The tool, channel, skill and MCP server writes then refuse a provisioned agent and compare
 * the caller's expected version with the current manifest before a setter of the settings port
 * runs. Typed bodies refuse unknown keys, while the skill, model and routing bodies are read as
 * loose JSON that forgives some wrong types. Restoring a version parses its stored TOML before the
 * live agent is touched.
 */
#include "api/routes/radur/radur_config_routes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "runtime/mcp/mcp_names.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/mcp_port.h"
#include "kernel/api/radur_lookup_port.h"
#include "kernel/api/radur_settings_port.h"
#include "types/identity/capability.h"
#include "types/l10n/error_translator.h"
#include "types/manifest/forms/radur_manifest_toml.h"
#include "types/model/model_profile.h"

namespace corvexa::api::routes::radur {

namespace {

using types::l10n::ErrorTranslator;
using Level = core::log::Level;

// The body of PUT "/agents/{id}/tools": each tool field absent (kept) or
// present (written as given).
struct SetRadurToolsRequest {
  // An empty list differs from an absent one: it is a value and replaces the stored list.
  std::optional<std::vector<std::string>> capabilities_tools;
  std::optional<std::vector<std::string>> tool_allowlist;
  std::optional<std::vector<std::string>> tool_blocklist;
  std::optional<bool> disabled;
  // Only used for the version check and not passed to the kernel as part of the change.
  std::optional<std::string> expected_version;
};

// Unknown keys are denied so that a misspelt list name is refused, where it would otherwise look
// like an absent field and be ignored.
constexpr auto serde_describe(serde::Tag<SetRadurToolsRequest>) {
  using serde::field;
  using R = SetRadurToolsRequest;
  return serde::record<R>("SetRadurToolsRequest", field("capabilities_tools", &R::capabilities_tools),
                          field("tool_allowlist", &R::tool_allowlist), field("tool_blocklist", &R::tool_blocklist),
                          field("disabled", &R::disabled), field("expected_version", &R::expected_version))
      .deny_unknown_keys();
}

// The body of PUT "/agents/{id}/channels".
struct SetRadurChannelsRequest {
  // Not optional, unlike the tool lists: this request exists to replace the one list, and an empty
  // list is accepted as the new value.
  std::vector<std::string> channels;
  std::optional<std::string> expected_version;
};

constexpr auto serde_describe(serde::Tag<SetRadurChannelsRequest>) {
  using serde::field;
  using R = SetRadurChannelsRequest;
  return serde::record<R>("SetRadurChannelsRequest", field("channels", &R::channels),
                          field("expected_version", &R::expected_version))
      .deny_unknown_keys();
}

// The body of PUT "/agents/{id}/mcp_servers".
struct SetRadurMcpServersRequest {
  // An entry "*" stands for every server; `get_radur_mcp_servers` reports such a list as mode
  // "all".
  std::vector<std::string> mcp_servers;
  std::optional<std::string> expected_version;
};

constexpr auto serde_describe(serde::Tag<SetRadurMcpServersRequest>) {
  using serde::field;
  using R = SetRadurMcpServersRequest;
  return serde::record<R>("SetRadurMcpServersRequest", field("mcp_servers", &R::mcp_servers),
                          field("expected_version", &R::expected_version))
      .deny_unknown_keys();
}

// Shared by the tool, channel, skill, MCP server and profile lists, so that one limit gives one
// message.
constexpr std::string_view kListTooLong = "a list holds more entries than allowed";

// Used for the answers of both GET and PUT, so a client can read them with the same code.
Json tools_view(const types::RadurManifest& manifest) {
  return Json{{"capabilities_tools", manifest.capabilities.tools},
              {"tool_allowlist", manifest.tool_allowlist},
              {"tool_blocklist", manifest.tool_blocklist},
              {"disabled", manifest.tools_disabled}};
}

// An absent list is not too long, and a list of exactly `kMaxConfigListEntries` entries passes.
bool too_long(const std::optional<std::vector<std::string>>& list) {
  return list && list->size() > kMaxConfigListEntries;
}

Json routing_view(types::ModelMode mode, const std::optional<types::RadurRouterOverride>& override_,
                  const types::RadurManifest& manifest, const types::KernelConfig& config) {
  // Every key is set to a default first, so an agent without an override still answers with an
  // empty list, nulls and false, and no key is missing.
  Json out = Json::object();
  out["mode"] = mode == types::ModelMode::Flexible ? "flexible" : "fixed";
  out["allowed_profiles"] = Json::array();
  out["cost_budget"] = nullptr;
  out["default_profile"] = nullptr;
  out["fixed"] = false;
  if (override_) {
    for (const auto& profile : override_->allowed_profiles) out["allowed_profiles"].push_back(profile);
    if (override_->cost_budget) out["cost_budget"] = serde::to_json_value(*override_->cost_budget);
    if (override_->default_profile) out["default_profile"] = *override_->default_profile;
    out["fixed"] = override_->fixed;
  }
  // The stored routing is shown even in stable mode; this key carries the reason, and is null in
  // the other modes.
  out["routing_inert_reason"] = config.mode == types::KernelMode::Stable ? Json("stable_mode") : Json(nullptr);
  out["pinned_model"] = manifest.pinned_model ? Json(*manifest.pinned_model) : Json(nullptr);
  return out;
}

// The router override a flexible routing body asks for, built over the
// agent's current one; else the refusal text.
std::expected<types::RadurRouterOverride, std::string> flexible_override(
    const Json& body, const std::optional<types::RadurRouterOverride>& current) {
  // Starts empty and not as a copy of `current`, so the fields differ when the body leaves them
  // out: the allowed profiles and the cost budget are dropped, while `fixed` and the default
  // profile are taken over from `current` further down.
  types::RadurRouterOverride out;
  if (const auto profiles = body.find("allowed_profiles"); profiles != body.end() && profiles->is_array()) {
    // Counts the raw array, before items that are not strings are skipped.
    if (profiles->size() > kMaxConfigListEntries) return std::unexpected(std::string(kListTooLong));
    for (const Json& item : *profiles) {
      if (item.is_string()) out.allowed_profiles.insert(item.get<std::string>());
    }
  }
  // An absent budget and a null one both leave the budget unset.
  if (const auto budget = body.find("cost_budget"); budget != body.end() && !budget->is_null()) {
    // A budget of the wrong type is refused, whereas the other three fields ignore a value they
    // cannot use.
    if (!budget->is_string()) {
      return std::unexpected(
          fmt::format("cost_budget must be 'cheap', 'medium', 'expensive' or null, got {}", budget->dump()));
    }
    const auto& text = budget->get_ref<const std::string&>();
    out.cost_budget = types::parse_cost_tier(text);
    if (!out.cost_budget) {
      return std::unexpected(
          fmt::format("unknown cost budget '{}' (expected 'cheap', 'medium', 'expensive' or null)", text));
    }
  }
  const auto fixed = body.find("fixed");
  // Reads as: the body's boolean if there is one, else the current flag, else false. A `fixed`
  // sent as "yes" is not a boolean and so keeps the current flag.
  out.fixed = fixed != body.end() && fixed->is_boolean() ? fixed->get<bool>() : current && current->fixed;
  const auto profile = body.find("default_profile");
  if (profile != body.end() && profile->is_string()) {
    const auto& text = profile->get_ref<const std::string&>();
    // Three outcomes: a non-empty string sets the profile, "" clears it because `out` began
    // without one, and an absent or non-string value (null too) keeps the current one.
    if (!text.empty()) out.default_profile = text;
  } else if (current) {
    out.default_profile = current->default_profile;
  }
  return out;
}

// The "limit" of a history query: absent 30, 0 is 1, at most 200; none
// when it is not an unsigned 32-bit decimal or is given twice.
std::optional<std::size_t> history_limit(std::string_view query) {
  std::optional<std::size_t> limit;
  bool seen = false;
  for (const auto& [key, value] : query_pairs(query)) {
    if (key != "limit") continue;
    std::uint32_t parsed = 0;
    // `from_chars` takes no leading space or plus sign, and no minus for an unsigned type. It
    // stops at the first character that is not a digit, so "10x" parses as 10, and only the
    // comparison of `end` with the end of the text refuses it.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    // `seen` is still false on the first "limit", so "limit=5&limit=6" fails at the second one.
    if (seen || error != std::errc() || end != value.data() + value.size() || value.empty()) return std::nullopt;
    seen = true;
    limit = parsed;
  }
  if (!seen) return kDefaultHistoryLimit;
  // Clamping comes after parsing, so a large number that fits in 32 bits is lowered, not refused:
  // 500 becomes 200, while 4294967296 overflows and gives none.
  return std::clamp<std::size_t>(*limit, 1, kMaxHistoryLimit);
}

// The agent's id is passed in as text, so that the caller converts it once for the whole list. The
// name is the one kept with the version, which can differ from the agent's present name.
Json version_json(const memory::ManifestVersion& version, const std::string& radur_id) {
  return Json{{"id", version.id},
              {"radur_id", radur_id},
              {"radur_name", version.radur_name},
              {"timestamp", version.timestamp},
              {"manifest_toml", version.manifest_toml},
              {"change_source", version.change_source}};
}

// The addressed agent when the caller may see it; else 400 for an id that
// does not parse and the same 404 for an agent that is missing or hidden.
std::expected<AddressedRadur, HttpResponse> visible_radur(const AppState& state, const HttpRequest& request,
                                                          const ErrorTranslator& translator) {
  auto agent = addressed_radur(state, request, translator, IdErrorForm::Plain);
  if (!agent) return agent;
  // Needs the entry that `addressed_radur` found, so the access check can only follow the lookup.
  if (!can_access_radur(*agent->entry, request.user)) {
    return std::unexpected(plain_error(404, translator.t_args("api-error-agent-not-found")));
  }
  return agent;
}

}  // namespace

// Finds the allowlist entries that do nothing because the grant does not cover them, in allowlist
// order. With the grant {"file_*"} and the allowlist {"file_read", "shell", "web_*", "mcp_x"} the
// result is {"shell"}: the first is covered, and the last two are not judged.
std::vector<std::string> inert_tool_allowlist_entries(const std::vector<std::string>& grant,
                                                      const std::vector<std::string>& allowlist) {
  std::vector<std::string> out;
  // An empty grant yields no entries, just as one holding "*" does; it is not taken as admitting
  // nothing.
  if (grant.empty() || std::find(grant.begin(), grant.end(), "*") != grant.end()) return out;
  for (const auto& entry : allowlist) {
    // Only plain names can be matched against the grant's patterns, so an entry that is itself a
    // pattern is passed over, as are names starting with "mcp_".
    if (entry.find('*') != std::string::npos || entry.starts_with("mcp_")) continue;
    const bool admitted =
        std::any_of(grant.begin(), grant.end(), [&](const std::string& p) { return types::glob_matches(p, entry); });
    if (!admitted) out.push_back(entry);
  }
  return out;
}

HttpResponse get_radur_tools(const AppState& state, HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto agent = visible_radur(state, request, translator);
  if (!agent) return std::move(agent.error());
  return json_response(tools_view(agent->entry->manifest));
}

HttpResponse set_radur_tools(const AppState& state, HttpRequest& request) {
  auto body = read_json_body<SetRadurToolsRequest>(request);
  if (!body) return std::move(body.error());
  const ErrorTranslator translator(request.language);
  auto target = radur_target(state, request, translator, IdErrorForm::Plain);
  if (!target) return std::move(target.error());
  // Comes before the version check and the body checks, so a provisioned agent gets this refusal
  // whatever the body holds.
  if (auto refused = guard_provisioned_radur(state, target->id)) return std::move(*refused);
  const auto& ports = *target->ports;
  // A missing entry is not refused here but at the second lookup below, after the checks of the
  // change itself.
  if (const auto entry = ports.agents->radur_entry(target->id)) {
    if (auto stale = stale_version(body->expected_version, entry->manifest, translator)) return std::move(*stale);
  }
  kernel::ToolFilterChange change{body->capabilities_tools, body->tool_allowlist, body->tool_blocklist,
                                  body->disabled};
  // Refuses a body that names none of the four tool fields, for instance one with only
  // `expected_version`.
  if (change.empty()) return plain_error(400, translator.t_args("api-error-agent-missing-tools"));
  if (too_long(change.capabilities_tools) || too_long(change.allowlist) || too_long(change.blocklist)) {
    return generic_error(400, kListTooLong, translator);
  }
  if (!ports.agents->radur_entry(target->id)) return plain_error(404, translator.t_args("api-error-agent-not-found"));
  // Worked out before the call below, which moves `change` away.
  const bool check_inert = change.capabilities_tools.has_value() || change.allowlist.has_value();
  if (auto set = ports.settings->set_radur_tool_filters(target->id, std::move(change)); !set) {
    // The detail goes to the log only; the caller gets a general text with the 500.
    core::log::event(Level::Error, "internal error scrubbed before response", {{"error", set.error().display()}});
    return plain_error(500, translator.t_args("api-error-internal"));
  }
  // Read again so that the answer shows the manifest after the write. If the agent has gone by
  // now, the write itself still succeeded, so the answer is a bare "ok".
  const auto entry = ports.agents->radur_entry(target->id);
  if (!entry) return json_response(Json{{"status", "ok"}});
  Json view = tools_view(entry->manifest);
  // Only a new grant or allowlist can make an entry inert, so a change of the blocklist alone
  // brings no warnings; nor does an agent whose tools are disabled.
  if (check_inert && !entry->manifest.tools_disabled) {
    // Uses the stored lists and not the request, so an allowlist sent alone is measured against
    // the grant the agent already has.
    const auto inert = inert_tool_allowlist_entries(entry->manifest.capabilities.tools, entry->manifest.tool_allowlist);
    if (!inert.empty()) {
      Json warnings = Json::array();
      for (const auto& name : inert) {
        warnings.push_back(fmt::format(
            "tool_allowlist entry '{}' cannot take effect: capabilities_tools does not admit it, and tool_allowlist "
            "only narrows that set — it never grants. Add '{}' to capabilities_tools to grant it.",
            name, name));
      }
      // The key is added only when there is something to warn about, so clients must accept an
      // answer without it.
      view["warnings"] = std::move(warnings);
    }
  }
  return json_response(view);
}

namespace {

using ListSetter = std::expected<void, kernel::KernelError> (kernel::RadurSettingsPort::*)(const types::RadurId&,
                                                                                  std::vector<std::string>);

// A PUT that replaces one list of the agent's manifest: the body read as
// `Request` (every refusal 400), a provisioned agent refused, the version
// checked, then `setter`; the
// answer {"status": "ok", key: the list as sent}.
template <class Request>
HttpResponse replace_list(const AppState& state, HttpRequest& request, std::vector<std::string> Request::*list,
                          std::string_view key, ListSetter setter) {
  // `Request` must have an `expected_version` and the list that `list` points to; both are used
  // below.
  auto body = read_json_body<Request>(request);
  if (!body) {
    // Every refusal of this body is the caller's to mend: 400.
    HttpResponse refusal = std::move(body.error());
    refusal.status = 400;
    return refusal;
  }
  const ErrorTranslator translator(request.language);
  auto target = radur_target(state, request, translator, IdErrorForm::Plain);
  if (!target) return std::move(target.error());
  if (auto refused = guard_provisioned_radur(state, target->id)) return std::move(*refused);
  const auto& ports = *target->ports;
  // A reference into the body, which the setter call below empties by moving from it.
  std::vector<std::string>& names = (*body).*list;
  // The size is judged before the version here, so a list that is too long is refused as such even
  // when the version is stale as well.
  if (names.size() > kMaxConfigListEntries) return generic_error(400, kListTooLong, translator);
  if (const auto entry = ports.agents->radur_entry(target->id)) {
    if (auto stale = stale_version(body->expected_version, entry->manifest, translator)) return std::move(*stale);
  }
  // Copied before the move because the answer repeats the list as the caller sent it.
  const std::vector<std::string> sent = names;
  // The brackets around the member access are needed: a call binds tighter than `.*`, so without
  // them the code would try to call `setter` by itself.
  if (auto set = ((*ports.settings).*setter)(target->id, std::move(names)); !set) {
    return generic_error(400, set.error().display(), translator);
  }
  Json answer = Json{{"status", "ok"}};
  answer[std::string(key)] = sent;
  return json_response(answer);
}

}  // namespace

HttpResponse set_radur_channels(const AppState& state, HttpRequest& request) {
  // `Request` is deduced from the member pointer, so the pointer, the key and the setter have to
  // belong to the same list.
  return replace_list(state, request, &SetRadurChannelsRequest::channels, "channels",
                      &kernel::RadurSettingsPort::set_radur_channels);
}

// Does not go through `replace_list`, because that one insists on a typed body while this one
// accepts JSON of any shape.
HttpResponse set_radur_skills(const AppState& state, HttpRequest& request) {
  auto read = read_json_tree(request);
  if (!read) return std::move(read.error());
  const ErrorTranslator translator(request.language);
  auto target = radur_target(state, request, translator, IdErrorForm::Plain);
  if (!target) return std::move(target.error());
  if (auto refused = guard_provisioned_radur(state, target->id)) return std::move(*refused);
  // Any body is read: the string items of "skills" form the list, and a
  // missing or unusable "skills" is the empty list (every skill).
  std::optional<std::string> expected;
  std::vector<std::string> skills;
  // A body that is not an object leaves both values at their defaults, so it sets the empty list.
  if (read->is_object()) {
    // A version that is not a string counts as not sent.
    if (const auto version = read->find("expected_version"); version != read->end() && version->is_string()) {
      expected = version->get<std::string>();
    }
    if (const auto list = read->find("skills"); list != read->end() && list->is_array()) {
      // The limit applies to the array as sent, including items the loop below drops.
      if (list->size() > kMaxConfigListEntries) return generic_error(400, kListTooLong, translator);
      for (const Json& item : *list) {
        // ["a", 5, "b"] is stored as ["a", "b"], without an error for the number.
        if (item.is_string()) skills.push_back(item.get<std::string>());
      }
    }
  }
  const auto& ports = *target->ports;
  if (const auto entry = ports.agents->radur_entry(target->id)) {
    if (auto stale = stale_version(expected, entry->manifest, translator)) return std::move(*stale);
  }
  // Holds the filtered list, so the answer shows which items were kept.
  const std::vector<std::string> sent = skills;
  if (auto set = ports.settings->set_radur_skills(target->id, std::move(skills)); !set) {
    return generic_error(400, set.error().display(), translator);
  }
  return json_response(Json{{"status", "ok"}, {"skills", sent}});
}

// Lists the servers that offer at least one tool at present, in the order they are first met. The
// owner is worked out from the tool's name against the configured servers, not from the connection
// that carries it, and a tool with no known owner is left out.
std::vector<std::string> mcp_servers_with_tools(kernel::McpPort& mcp) {
  std::vector<std::string> known;
  // The complete list of names is needed before the first tool is resolved, so it is built in a
  // pass of its own.
  for (const auto& entry : mcp.effective_mcp_servers()) known.push_back(entry.name);
  std::vector<std::string> out;
  for (const auto& server : mcp.mcp_connections()) {
    for (const auto& tool : server.tools) {
      const auto owner = runtime::mcp::resolve_mcp_server_from_known(tool.name, known);
      // A server with several tools is met once for each, so the search of `out` keeps its name
      // from repeating. A set would do that too but would lose the order.
      if (owner && std::ranges::find(out, *owner) == out.end()) out.emplace_back(*owner);
    }
  }
  return out;
}

std::vector<std::string> pending_mcp_servers(kernel::McpPort& mcp, const types::RadurManifest& manifest) {
  const auto& declared = manifest.mcp_servers;
  // With MCP disabled, no servers declared or "*" among them, there are no particular names to
  // wait for, so the result is empty.
  if (manifest.mcp_disabled || declared.empty() || std::ranges::find(declared, "*") != declared.end()) return {};
  const auto health = mcp.mcp_health();
  std::set<std::string, std::less<>> live;
  for (const auto& server : mcp.mcp_connections()) {
    // A connection counts as failed only when a health record with its name shows an error; one
    // without a record counts as live.
    const bool failed = std::ranges::any_of(health, [&](const kernel::McpHealth& h) {
      return h.id == server.name && h.status == kernel::McpHealthStatus::Error;
    });
    // Both sides are normalized before they are compared, so a difference in spelling that
    // `normalize_name` removes does not make a connected server look pending.
    if (!failed) live.insert(runtime::mcp::normalize_name(server.name));
  }
  // The set sorts the names and drops repeats, and it keeps them as declared, not normalized:
  // {"b", "a", "b"} with nothing live gives {"a", "b"}.
  std::set<std::string> pending;
  for (const auto& name : declared) {
    if (!live.contains(runtime::mcp::normalize_name(name))) pending.insert(name);
  }
  return {pending.begin(), pending.end()};
}

HttpResponse get_radur_mcp_servers(const AppState& state, HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto agent = visible_radur(state, request, translator);
  if (!agent) return std::move(agent.error());
  const auto& manifest = agent->entry->manifest;
  const auto& servers = manifest.mcp_servers;
  std::vector<std::string> available;
  std::vector<std::string> pending;
  // Without an MCP port both lists stay empty and the request still succeeds with the assigned
  // servers.
  if (const auto& mcp = agent->target.ports->mcp) {
    available = mcp_servers_with_tools(*mcp);
    pending = pending_mcp_servers(*mcp, manifest);
  }
  Json view = Json::object();
  view["assigned"] = servers;
  view["available"] = available;
  // "*" wins over names listed beside it: ["a", "*"] is "all". `pending_mcp_servers` uses the same
  // rule, so "pending" is empty in the modes "none" and "all".
  view["mode"] = servers.empty() ? "none" : std::ranges::find(servers, "*") != servers.end() ? "all" : "allowlist";
  view["pending"] = pending;
  return json_response(view);
}

HttpResponse set_radur_mcp_servers(const AppState& state, HttpRequest& request) {
  // The version check, the size limit and the echo of the list come from `replace_list`; only the
  // field, the key and the setter are chosen here.
  return replace_list(state, request, &SetRadurMcpServersRequest::mcp_servers, "mcp_servers",
                      &kernel::RadurSettingsPort::set_radur_mcp_servers);
}

HttpResponse set_model(const AppState& state, HttpRequest& request) {
  auto read = read_json_tree(request);
  if (!read) return std::move(read.error());
  // A body that is not an object is treated as an empty one, so it ends in the refusal for a
  // missing model below.
  const Json body = read->is_object() ? std::move(*read) : Json::object();
  const ErrorTranslator translator(request.language);
  auto target = radur_target(state, request, translator, IdErrorForm::Plain);
  if (!target) return std::move(target.error());
  const auto model = body.find("model");
  // The order of the tests matters: `get_ref` throws when the value is not a string, so the type
  // has to be settled first.
  if (model == body.end() || !model->is_string() || model->get_ref<const std::string&>().empty()) {
    return plain_error(400, translator.t_args("api-error-agent-missing-model"));
  }
  const std::string wanted = model->get<std::string>();
  std::optional<std::string> provider;
  // A provider of another type is ignored. An empty string is passed on as given, unlike in the
  // PATCH route, which turns it into none.
  if (const auto given = body.find("provider"); given != body.end() && given->is_string()) {
    provider = given->get<std::string>();
  }
  const auto& ports = *target->ports;
  // Checked before the setter so that a missing agent gets this 404 and not whatever status the
  // kernel's error would map to.
  if (!ports.agents->radur_entry(target->id)) return plain_error(404, translator.t_args("api-error-agent-not-found"));
  if (auto set = ports.settings->set_radur_model(target->id, wanted, std::move(provider)); !set) {
    const auto status = kernel_err_to_status(set.error());
    return plain_error(status, kernel_err_body(status, set.error(), translator));
  }
  // Read again so that the answer names the model and provider as they are stored. If the agent
  // has gone, the requested model and an empty provider are returned.
  const auto entry = ports.agents->radur_entry(target->id);
  return json_response(Json{{"status", "ok"},
                            {"model", entry ? entry->manifest.model.model : wanted},
                            {"provider", entry ? entry->manifest.model.provider : std::string()}});
}

HttpResponse get_radur_model_routing(const AppState& state, HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto agent = visible_radur(state, request, translator);
  if (!agent) return std::move(agent.error());
  const auto& model = agent->entry->manifest.model;
  // `routing_view` copies what it needs into the JSON, so the configuration has to stay valid only
  // for this one expression.
  return json_response(routing_view(model.mode, model.router_override, agent->entry->manifest,
                                    *state.kernel->config_ref()));
}

HttpResponse set_radur_model_routing(const AppState& state, HttpRequest& request) {
  auto read = read_json_tree(request);
  if (!read) return std::move(read.error());
  const Json body = read->is_object() ? std::move(*read) : Json::object();
  const ErrorTranslator translator(request.language);
  // Uses `visible_radur`, though this is a write: the current override is needed as a base, and
  // the caller must be allowed to see the agent.
  auto agent = visible_radur(state, request, translator);
  if (!agent) return std::move(agent.error());
  const auto mode_field = body.find("mode");
  // A missing mode, or one that is not a string, reads as "fixed". An empty body therefore selects
  // the fixed mode with no override.
  const std::string mode =
      mode_field != body.end() && mode_field->is_string() ? mode_field->get<std::string>() : std::string("fixed");
  std::optional<types::RadurRouterOverride> override_;
  if (mode == "flexible") {
    // The current override is passed in because the body may leave out the flag and the default
    // profile, which then carry over.
    auto built = flexible_override(body, agent->entry->manifest.model.router_override);
    if (!built) return generic_error(400, built.error(), translator);
    override_ = std::move(*built);
  } else if (mode != "fixed") {
    return generic_error(400, fmt::format("unknown model routing mode '{}' (expected 'fixed' or 'flexible')", mode),
                         translator);
  }
  const auto chosen = mode == "flexible" ? types::ModelMode::Flexible : types::ModelMode::Fixed;
  // `override_` is not moved, because the answer below is built from it too.
  if (auto set = agent->target.ports->settings->set_radur_model_routing(agent->target.id, chosen, override_); !set) {
    return generic_error(400, set.error().display(), translator);
  }
  Json answer = Json{{"status", "ok"}};
  // The entry dates from before the write, but only the pinned model is read from it; the mode and
  // the override are the values just set.
  answer.update(routing_view(chosen, override_, agent->entry->manifest, *state.kernel->config_ref()));
  return json_response(answer);
}

HttpResponse list_radur_manifest_history(const AppState& state, HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  // Judged before the agent is looked up, so a bad limit gets 400 even when the id is unknown.
  const auto limit = history_limit(request.query);
  if (!limit) {
    const std::array<std::pair<std::string_view, std::string_view>, 1> args{
        {{"reason", "Failed to deserialize query string: limit must be an unsigned 32-bit integer"}}};
    return to_response(ApiErrorResponse::bad_request(translator.t_args("api-error-bad-request", args)));
  }
  // Called directly and not through `visible_radur`, because that helper reports errors in the
  // plain form and the two history routes use the uniform one. The access check therefore has to
  // be repeated here.
  auto agent = addressed_radur(state, request, translator, IdErrorForm::Uniform);
  if (!agent) return std::move(agent.error());
  if (!can_access_radur(*agent->entry, request.user)) return radur_not_found(translator);
  auto versions = agent->target.ports->settings->manifest_versions(agent->target.id, *limit);
  if (!versions) return to_response(internal_scrub(versions.error()));
  Json list = Json::array();
  const std::string id = agent->target.id.to_string();
  for (const auto& version : *versions) list.push_back(version_json(version, id));
  return json_response(Json{{"versions", std::move(list)}});
}

HttpResponse restore_radur_manifest_version(const AppState& state, HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  // A missing parameter becomes an empty text, which the checks below refuse like any other bad
  // number.
  const std::string version_text(request.param("version_id").value_or(""));
  std::int64_t version_id = 0;
  const auto [end, error] =
      std::from_chars(version_text.data(), version_text.data() + version_text.size(), version_id);
  // The type is signed, so "-5" passes and goes on to the lookup, while "+5", "5x" and
  // 9223372036854775808 are refused.
  if (error != std::errc() || end != version_text.data() + version_text.size() || version_text.empty()) {
    return make_response(400, "Invalid URL: Cannot parse `version_id` as a 64-bit signed integer", "text/plain");
  }
  auto agent = addressed_radur(state, request, translator, IdErrorForm::Uniform);
  if (!agent) return std::move(agent.error());
  if (!can_access_radur(*agent->entry, request.user)) return radur_not_found(translator);
  const auto& ports = *agent->target.ports;
  // The agent's id goes into the lookup beside the version number. The result has two layers: the
  // outer one is a failure to read, the inner one says whether there is such a version.
  auto found = ports.settings->manifest_version(agent->target.id, version_id);
  if (!found) return to_response(internal_scrub(found.error()));
  if (!*found) return to_response(ApiErrorResponse::make(404, "version_not_found", "version not found"));
  // The text is parsed in full before anything is restored, so a snapshot that does not parse
  // leaves the agent as it was.
  auto manifest = types::manifest_from_toml_text((*found)->manifest_toml);
  if (!manifest) {
    core::log::event(Level::Warn, "Stored manifest version is unparseable: " + manifest.error().display(),
                     {{"radur", agent->target.id_text}, {"version_id", version_id}});
    return to_response(
        ApiErrorResponse::make(500, "version_corrupt", "stored version is corrupt and cannot be restored"));
  }
  // Passes its own change source, which tells a restore from an edit made through the API.
  auto restored = ports.settings->restore_manifest_snapshot(agent->target.id, std::move(*manifest), kernel::kChangeSourceRestore);
  if (!restored) {
    // An error that carries a `corvexa` failure is turned into its own answer; any other goes
    // through `internal_scrub`.
    if (const auto* failure = restored.error().corvexa()) return to_response(from_corvexa_error(*failure));
    return to_response(internal_scrub(restored.error()));
  }
  return json_response(Json{{"status", "ok"}, {"radur_id", agent->target.id_text}, {"restored_version_id", version_id}});
}

void register_radur_config_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  // Each handler captures a copy of the shared pointer, so the state lives at least as long as the
  // table's handlers. Paths that can be both read and written are added once for each method.
  table.add("/agents/{id}/tools", Method::Get, [state](HttpRequest& request) { return get_radur_tools(*state, request); });
  table.add("/agents/{id}/tools", Method::Put, [state](HttpRequest& request) { return set_radur_tools(*state, request); });
  table.add("/agents/{id}/channels", Method::Put,
            [state](HttpRequest& request) { return set_radur_channels(*state, request); });
  table.add("/agents/{id}/skills", Method::Put,
            [state](HttpRequest& request) { return set_radur_skills(*state, request); });
  table.add("/agents/{id}/mcp_servers", Method::Get,
            [state](HttpRequest& request) { return get_radur_mcp_servers(*state, request); });
  table.add("/agents/{id}/mcp_servers", Method::Put,
            [state](HttpRequest& request) { return set_radur_mcp_servers(*state, request); });
  table.add("/agents/{id}/model", Method::Put, [state](HttpRequest& request) { return set_model(*state, request); });
  table.add("/agents/{id}/model_routing", Method::Get,
            [state](HttpRequest& request) { return get_radur_model_routing(*state, request); });
  table.add("/agents/{id}/model_routing", Method::Put,
            [state](HttpRequest& request) { return set_radur_model_routing(*state, request); });
  table.add("/agents/{id}/manifest-history", Method::Get,
            [state](HttpRequest& request) { return list_radur_manifest_history(*state, request); });
  table.add("/agents/{id}/manifest-history/{version_id}/restore", Method::Post,
            [state](HttpRequest& request) { return restore_radur_manifest_version(*state, request); });
}

}  // namespace corvexa::api::routes::radur
