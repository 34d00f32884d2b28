/*
 * Answers the HTTP calls that list, add, change, remove, reconnect and reload MCP servers, and
 * that read their health, the catalogue and the taint rules. register_mcp_routes ties each method
 * and path to a handler, which gets the kernel's McpPort through with_mcp_port and turns its
 * results into JSON. No state is kept here: handlers read the entries from the port, edit their
 * own copy and hand it back to be persisted. Updates, removals and taint patches are persisted
 * before a connection is dropped or the audit line is written, so a failed write stops the request
 * with both untouched.
 */
#include "api/routes/system/mcp_routes.h"

#include <algorithm>
#include <array>
#include <set>
#include <variant>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/env.h"
#include "core/json.h"
#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "core/time.h"
#include "types/l10n/error_translator.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/mcp_port.h"
#include "types/config/kernel_config.h"

namespace corvexa::api::routes::system {
namespace {

// An error answer with `status` and the message alone.
ApiErrorResponse error_with(std::uint16_t status, std::string message) {
  ApiErrorResponse error = ApiErrorResponse::bad_request(std::move(message));
  // Only the status is replaced here; whatever else bad_request fills in stays as it is for a 400.
  error.status = status;
  return error;
}

// A server with no recorded sign-in state is reported as not_required, so the answer has a state
// object for it instead of a null.
Json auth_state_json(std::optional<runtime::mcp::McpAuthState> state) {
  return state.value_or(runtime::mcp::McpAuthState::not_required()).to_json();
}

// Only the names of the entry's environment variables, never their values.
Json env_names(const std::vector<std::string>& env) {
  // The text up to the first '=' is kept: "TOKEN=a=b" gives "TOKEN". An entry without '=' is put
  // out whole, since substr takes npos as "to the end".
  Json out = Json::array();
  for (const std::string& entry : env) out.push_back(entry.substr(0, entry.find('=')));
  return out;
}

// The part of a server's JSON that the list and the single-server answer share. The entry's header
// lines are not written out, which is why update_server has to carry them over when a body comes
// back without them.
Json server_json(const types::McpServerConfigEntry& entry) {
  Json out = Json::object();
  out["name"] = entry.name;
  out["template_id"] = entry.template_id ? Json(*entry.template_id) : Json(nullptr);
  // Null is set first, so the key is present even when the entry has no transport or its
  // serialized form cannot be parsed back. The typed value goes through serde text because the
  // answer is built from Json values.
  out["transport"] = nullptr;
  if (entry.transport) {
    if (auto transport = core::serde::parse_json_value(core::serde::to_json(*entry.transport))) {
      out["transport"] = std::move(*transport);
    }
  }
  out["timeout_secs"] = entry.timeout_secs;
  out["env"] = env_names(entry.env);
  return out;
}

void add_taint(Json& out, const types::McpServerConfigEntry& entry) {
  out["taint_scanning"] = entry.taint_scanning;
  // Null stands for "no policy set". As with "transport", the key is there in either case, so a
  // reader need not test for it.
  out["taint_policy"] = nullptr;
  if (entry.taint_policy) {
    if (auto policy = core::serde::parse_json_value(core::serde::to_json(*entry.taint_policy))) {
      out["taint_policy"] = std::move(*policy);
    }
  }
}

Json tools_json(const std::vector<types::ToolDefinition>& tools) {
  Json out = Json::array();
  for (const auto& tool : tools) out.push_back(Json{{"name", tool.name}, {"description", tool.description}});
  return out;
}

// True when a health record has this id and is Ready. A connection without a health record counts
// as not ready.
bool ready(const std::vector<kernel::McpHealth>& health, const std::string& name) {
  return std::ranges::any_of(health, [&](const kernel::McpHealth& h) {
    return h.id == name && h.status == kernel::McpHealthStatus::Ready;
  });
}

// Joins three views of the port by server name: the configured entries with their sign-in states,
// the open connections, and the health records. "configured" and "connected" are built separately,
// so a server can stand in one and not in the other.
HttpResponse list_servers(kernel::McpPort& mcp) {
  const auto states = mcp.mcp_auth_states();
  Json configured = Json::array();
  for (const auto& entry : mcp.effective_mcp_servers()) {
    Json item = server_json(entry);
    const auto state = states.find(entry.name);
    item["auth_state"] = auth_state_json(state == states.end() ? std::nullopt : std::optional(state->second));
    add_taint(item, entry);
    configured.push_back(std::move(item));
  }
  const auto health = mcp.mcp_health();
  Json connected = Json::array();
  // Counts the Ready connections, not the length of "connected". With three connections of which
  // two are Ready, "connected" has three items and "total_connected" is 2.
  std::size_t live = 0;
  for (const auto& server : mcp.mcp_connections()) {
    const bool is_ready = ready(health, server.name);
    live += is_ready ? 1 : 0;
    connected.push_back(Json{{"name", server.name},
                             {"tools_count", server.tools.size()},
                             {"tools", tools_json(server.tools)},
                             {"connected", is_ready}});
  }
  Json body = Json::object();
  // The size is read before the array is moved into the body; the other way round it would be
  // taken from a moved-from value.
  body["total_configured"] = configured.size();
  body["configured"] = std::move(configured);
  body["total_connected"] = live;
  body["connected"] = std::move(connected);
  return json_response(body);
}

// The name has to be among the effective entries, otherwise the answer is 404 even if a connection
// of that name exists. "connected" here means that a connection is present; unlike in
// list_servers, health is not consulted.
HttpResponse get_server(kernel::McpPort& mcp, std::string_view name) {
  const auto entries = mcp.effective_mcp_servers();
  const auto entry = std::ranges::find_if(entries, [&](const auto& e) { return e.name == name; });
  if (entry == entries.end()) {
    return to_response(ApiErrorResponse::not_found("MCP server '" + std::string(name) + "' not found"));
  }
  Json out = server_json(*entry);
  // The default for a server without a connection. In that case "tools_count" and "tools" are left
  // out of the answer altogether.
  out["connected"] = false;
  add_taint(out, *entry);
  for (const auto& server : mcp.mcp_connections()) {
    if (server.name != name) continue;
    out["connected"] = true;
    out["tools_count"] = server.tools.size();
    out["tools"] = tools_json(server.tools);
    break;
  }
  return json_response(out);
}

// A time that was never set becomes null; a set one becomes an RFC 3339 string.
Json optional_time(const std::optional<core::Timestamp>& t) {
  return t ? Json(core::format_rfc3339(*t)) : Json(nullptr);
}

HttpResponse list_health(kernel::McpPort& mcp) {
  Json servers = Json::array();
  for (const auto& h : mcp.mcp_health()) {
    servers.push_back(Json{{"id", h.id},
                           {"status", kernel::mcp_health_status_name(h.status)},
                           {"tool_count", h.tool_count},
                           {"last_ok", optional_time(h.last_ok)},
                           {"last_error", h.last_error ? Json(*h.last_error) : Json(nullptr)},
                           {"consecutive_failures", h.consecutive_failures},
                           {"reconnecting", h.reconnecting},
                           {"reconnect_attempts", h.reconnect_attempts},
                           {"connected_since", optional_time(h.connected_since)}});
  }
  // Taken before servers is moved into the answer. Reading the size inside the initializer list
  // would come after the move, as its elements are evaluated from left to right.
  const std::size_t total = servers.size();
  return json_response(Json{{"health", std::move(servers)}, {"count", total}});
}

// Maps the kernel's reason to an HTTP status: 404 for an unknown server, 409 when the entry's own
// state stands in the way (no transport, or a sign-in is needed), and 502 when the remote end
// could not be connected. The 502 after the switch also catches a kind the switch does not list.
std::uint16_t reconnect_status(kernel::McpReconnectError::Kind kind) {
  using Kind = kernel::McpReconnectError::Kind;
  switch (kind) {
    case Kind::ServerNotConfigured:
      return 404;
    case Kind::TransportMissing:
    case Kind::NeedsAuth:
      return 409;
    case Kind::ConnectFailed:
      break;
  }
  return 502;
}

// Tries to connect one configured server again. On success the port returns the number of tools,
// which is answered as "tool_count"; on failure the error is logged and answered with its code,
// text and details.
HttpResponse reconnect(kernel::McpPort& mcp, std::string_view name) {
  const auto entries = mcp.effective_mcp_servers();
  // An unconfigured name is turned away before the port is asked to reconnect, so it is not logged
  // as a failed reconnect. The ServerNotConfigured case further down still matters if the entry
  // disappears between this check and the call.
  if (std::ranges::none_of(entries, [&](const auto& e) { return e.name == name; })) {
    return to_response(error_with(404, "MCP server '" + std::string(name) + "' not configured"));
  }
  auto done = mcp.reconnect_mcp_server(std::string(name));
  if (!done) {
    const kernel::McpReconnectError& error = done.error();
    core::log::event(core::log::Level::Error, "MCP reconnect failed",
                     {{"error", error.display()}, {"server", name}});
    Json details = Json{{"id", name}};
    // The transport and target are put out only for a failed connection attempt; for the other
    // kinds "details" holds the id alone.
    if (error.kind == kernel::McpReconnectError::Kind::ConnectFailed) {
      details["transport"] = error.transport;
      details["target"] = error.target;
    }
    return to_response(ApiErrorResponse::make(reconnect_status(error.kind),
                                              std::string(kernel::mcp_reconnect_error_code(error.kind)),
                                              error.display())
                           .with_details(std::move(details)));
  }
  Json out = Json::object();
  out["id"] = name;
  out["status"] = "connected";
  out["tool_count"] = *done;
  return json_response(out);
}

// The body of PATCH "/mcp/servers/{name}/taint": each field absent or null
// leaves the server's setting as it is.
struct PatchMcpTaintRequest {
  std::optional<bool> taint_scanning;
  std::optional<types::McpTaintPolicy> taint_policy;
};

// Describes the body for serde. A key not listed here is refused, so a misspelt setting gives an
// error instead of a silent no-op, and a field added to the struct must be added here too before
// clients can send it.
constexpr auto serde_describe(serde::Tag<PatchMcpTaintRequest>) {
  using serde::field;
  using R = PatchMcpTaintRequest;
  return serde::record<R>("PatchMcpTaintRequest", field("taint_scanning", &R::taint_scanning),
                          field("taint_policy", &R::taint_policy))
      .deny_unknown_keys();
}

// Names the background task that patch_taint starts. The text has static storage, so the view
// stays valid however long that task runs.
constexpr std::string_view kTaintReconnectTask = "connect_mcp_servers_after_taint_patch";

// Reads the configuration again first and then brings the servers in line with it. If the first
// step fails, the servers are not reloaded and the error goes out through internal_scrub_text.
HttpResponse reload_servers(kernel::McpPort& mcp) {
  if (auto reloaded = mcp.reload_config(); !reloaded) return to_response(internal_scrub_text(reloaded.error()));
  const std::size_t connected = mcp.reload_mcp_servers();
  Json out = Json::object();
  out["status"] = "reloaded";
  out["new_connections"] = connected;
  return json_response(out);
}

HttpResponse list_taint_rules(kernel::McpPort& mcp) {
  Json out = Json::array();
  for (const auto& set : mcp.config_snapshot()->taint_rules) {
    Json item = Json::object();
    item["name"] = set.name;
    item["action"] = serde::name_of(set.action);
    item["rule_count"] = set.rules.size();
    out.push_back(std::move(item));
  }
  return json_response(out);
}

// The ids of the catalogue templates the configured servers came from, and
// the servers' names.
std::set<std::string, std::less<>> installed_ids(kernel::McpPort& mcp) {
  std::set<std::string, std::less<>> out;
  for (const auto& entry : mcp.effective_mcp_servers()) {
    // Both keys go into one set. A server installed as "work-files" from template "files" marks
    // the catalogue entry "files" as installed, although the names differ.
    if (entry.template_id) out.insert(*entry.template_id);
    // The name counts as well, so a manual entry named like a catalogue id shows that entry as
    // installed. This agrees with install_from_catalog, which refuses an id already used as a
    // server name.
    out.insert(entry.name);
  }
  return out;
}

// Builds one catalogue entry with its texts in the caller's language and "installed" looked up by
// id. The set is passed in so that list_catalog collects it once for the whole list.
Json catalog_json(const types::McpCatalogEntry& entry, std::string_view language,
                  const std::set<std::string, std::less<>>& installed) {
  std::string_view tag = language;
  // The full tag is used when the entry has texts for it. Otherwise a regional tag is cut at its
  // first '-': "de-AT" without its own texts becomes "de". A tag without '-' goes to translate
  // unchanged.
  if (!entry.i18n.contains(std::string(tag)) && tag.find('-') != std::string_view::npos) tag = tag.substr(0, tag.find('-'));
  const types::McpCatalogTexts texts = types::translate(entry, tag);
  // Each transport alternative gets its own shape: a command with arguments for stdio, a url for
  // the others. The last branch takes whatever is neither Stdio nor Sse, so a newly added
  // alternative would be reported as "http" unless it gets a branch here.
  Json transport = std::visit(
      [](const auto& t) -> Json {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, types::McpCatalogTransport::Stdio>) {
          return Json{{"type", "stdio"}, {"command", t.command}, {"args", t.args}};
        } else if constexpr (std::is_same_v<T, types::McpCatalogTransport::Sse>) {
          return Json{{"type", "sse"}, {"url", t.url}};
        } else {
          return Json{{"type", "http"}, {"url", t.url}};
        }
      },
      entry.transport.value);
  Json out = Json::object();
  out["id"] = entry.id;
  out["name"] = texts.name;
  out["description"] = texts.description;
  out["icon"] = entry.icon;
  out["category"] = types::mcp_category_display_name(entry.category);
  out["installed"] = installed.contains(entry.id);
  out["tags"] = entry.tags;
  out["transport"] = std::move(transport);
  out["required_env"] = required_env_json(entry);
  out["has_oauth"] = entry.oauth.has_value();
  out["setup_instructions"] = texts.setup_instructions;
  return out;
}

HttpResponse list_catalog(kernel::McpPort& mcp, std::string_view language) {
  const auto installed = installed_ids(mcp);
  Json entries = Json::array();
  for (const auto& entry : mcp.mcp_catalog()->list()) entries.push_back(catalog_json(entry, language, installed));
  const std::size_t count = entries.size();
  return json_response(Json{{"entries", std::move(entries)}, {"count", count}});
}

HttpResponse get_catalog_entry(kernel::McpPort& mcp, std::string_view id, std::string_view language) {
  // Held in a local for as long as entry is used, because get returns a raw pointer into the
  // catalogue.
  const auto catalog = mcp.mcp_catalog();
  const types::McpCatalogEntry* entry = catalog->get(id);
  if (entry == nullptr) {
    return to_response(ApiErrorResponse::not_found("MCP catalog entry '" + std::string(id) + "' not found"));
  }
  return json_response(catalog_json(*entry, language, installed_ids(mcp)));
}

// An error whose text is looked up by message id in the request's language, with one named
// argument filled in. The argument is passed as views, so arg and value need to live only until
// the call returns.
HttpResponse translated_error(std::uint16_t status, const HttpRequest& request, std::string_view id,
                              std::string_view arg, std::string_view value) {
  const types::l10n::ErrorTranslator translator(request.language);
  const std::array<std::pair<std::string_view, std::string_view>, 1> args{{{arg, value}}};
  return to_response(error_with(status, translator.t_args(id, args)));
}

// Gives the caller an entry of its own, or none when no name matches exactly. Edits to it take
// effect only once it is handed to persist_mcp_upsert.
std::optional<types::McpServerConfigEntry> find_entry(kernel::McpPort& mcp, std::string_view name) {
  for (auto& entry : mcp.effective_mcp_servers()) {
    if (entry.name == name) return std::move(entry);
  }
  return std::nullopt;
}

// The common answer of add, update, delete and taint patch. "reload" repeats the text the persist
// call returned.
Json change_answer(std::string_view status, std::string_view name, const std::string& reload) {
  Json out = Json::object();
  out["status"] = status;
  out["name"] = name;
  out["reload"] = reload;
  return out;
}

// The stored entry's secrets that an update body cannot see, kept: the
// values of environment entries the body names bare, and the header lines
// when the body has no "headers".
void keep_hidden_values(types::McpServerConfigEntry& next, const types::McpServerConfigEntry& stored,
                        bool body_has_headers) {
  for (std::string& entry : next.env) {
    // An entry with '=' carries its own value and wins, even an empty one: "TOKEN=" clears the
    // value, while a bare "TOKEN" keeps the stored one.
    if (entry.find('=') != std::string::npos) continue;
    // The '=' is part of the prefix, so a bare "API" does not pick up the stored "API_KEY=x". A
    // bare name with no stored value stays bare.
    const auto old = std::ranges::find_if(stored.env, [&](const std::string& e) { return e.starts_with(entry + "="); });
    if (old != stored.env.end()) entry = *old;
  }
  if (!body_has_headers) next.headers = stored.headers;
}

// The template id of a body that installs from the catalogue: a string
// "template_id" that is not blank (trimmed); none for a manual entry.
std::optional<std::string> template_id_of(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  const auto found = body.find("template_id");
  // A "template_id" of another type, such as null or a number, is not an error here; the body is
  // then read as a manual entry.
  if (found == body.end() || !found->is_string()) return std::nullopt;
  const std::string_view id = core::trim_white_space(found->get_ref<const std::string&>());
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

// The string members of the body's "credentials" object.
kernel::IntegrationCredentials credentials_of(const Json& body) {
  kernel::IntegrationCredentials out;
  const auto found = body.find("credentials");
  if (found == body.end() || !found->is_object()) return out;
  for (const auto& [name, value] : found->items()) {
    // Members that are not strings are dropped without an error, so a credential sent as a number
    // counts as not supplied.
    if (value.is_string()) out.insert_or_assign(name, value.get<std::string>());
  }
  return out;
}

// The entry a catalogue install makes, or the answer why not. The supplied
// credentials the template requires are also laid over the environment, so
// the server started next finds them.
std::expected<types::McpServerConfigEntry, HttpResponse> install_from_catalog(kernel::McpPort& mcp, const Json& body,
                                                                            const std::string& id) {
  const kernel::IntegrationCredentials credentials = credentials_of(body);
  const auto catalog = mcp.mcp_catalog();
  const types::McpCatalogEntry* entry = catalog->get(id);
  if (entry == nullptr) {
    return std::unexpected(to_response(ApiErrorResponse::not_found("MCP catalog entry '" + id + "' not found")));
  }
  // The server is looked up under the catalogue id, and before install_integration runs, so a
  // duplicate is refused without starting an install.
  if (find_entry(mcp, entry->id)) {
    return std::unexpected(to_response(ApiErrorResponse::conflict("MCP server '" + entry->id + "' already exists")));
  }
  auto outcome = mcp.install_integration(entry->id, credentials);
  if (!outcome) {
    return std::unexpected(to_response(ApiErrorResponse::bad_request("Install failed: " + outcome.error().display())));
  }
  // Runs only after a successful install, so a refused one leaves the process environment as it
  // was. Just the names the template requires are set; other supplied credentials do not reach the
  // environment here.
  for (const auto& required : entry->required_env) {
    const auto supplied = credentials.find(required.name);
    // A blank credential is skipped, so it cannot overwrite a value the environment already has.
    if (supplied == credentials.end() || core::is_blank(supplied->second)) continue;
    core::env_set(required.name, supplied->second);
  }
  return std::move(outcome->server);
}

// Adds a server in one of two ways: from the catalogue when the body has a usable "template_id",
// otherwise from the body itself as a full entry. Both ways meet at the duplicate check, then the
// entry is persisted, audited and answered with 201.
HttpResponse add_server(kernel::McpPort& mcp, const HttpRequest& request) {
  auto body = core::serde::parse_json_value(request.body);
  if (!body) return to_response(ApiErrorResponse::bad_request("Invalid MCP server config: " + body.error().display()));
  std::optional<types::McpServerConfigEntry> entry;
  if (const auto template_id = template_id_of(*body)) {
    auto installed = install_from_catalog(mcp, *body, *template_id);
    if (!installed) return std::move(installed.error());
    entry = std::move(*installed);
  } else {
    // For a body that is not an object, end() stands in for "not found", so arrays and plain
    // values get the same missing-name answer.
    const auto name = body->is_object() ? body->find("name") : body->end();
    if (name == body->end() || !name->is_string() || core::is_blank(name->get<std::string>())) {
      return to_response(ApiErrorResponse::bad_request("Missing or empty 'name' field"));
    }
    if (!body->contains("transport")) return to_response(ApiErrorResponse::bad_request("Missing 'transport' field"));
    auto read = core::serde::from_json_value<types::McpServerConfigEntry>(*body);
    if (!read) return to_response(ApiErrorResponse::bad_request("Invalid MCP server config: " + read.error().display()));
    entry = std::move(*read);
    // Trimmed before the duplicate check and the write, so " files " is compared with and stored
    // as "files".
    entry->name = std::string(core::trim_white_space(entry->name));
  }
  if (find_entry(mcp, entry->name)) {
    return to_response(ApiErrorResponse::conflict("MCP server '" + entry->name + "' already exists"));
  }
  auto reload = mcp.persist_mcp_upsert(*entry);
  if (!reload) return to_response(ApiErrorResponse::internal(reload.error()));
  mcp.audit_config_change("mcp_server added: " + entry->name);
  Json out = change_answer("added", entry->name, *reload);
  // "reload" is taken out and set again after "template_id". This matters only for the order of
  // the keys, where Json keeps them as inserted.
  out.erase("reload");
  out["template_id"] = entry->template_id ? Json(*entry->template_id) : Json(nullptr);
  out["reload"] = *reload;
  HttpResponse response = json_response(out);
  response.status = 201;
  return response;
}

// Replaces a stored entry with the body's. The name in the path overrides any "name" in the body,
// so this call cannot rename a server. Fields the body leaves out are not merged from the stored
// entry, apart from what keep_hidden_values restores.
HttpResponse update_server(kernel::McpPort& mcp, const HttpRequest& request, const std::string& name) {
  const auto stored = find_entry(mcp, name);
  if (!stored) return translated_error(404, request, "api-error-mcp-not-found", "name", name);
  auto body = core::serde::parse_json_value(request.body);
  // Unparsable JSON, a body that is not an object and an absent "transport" all get the same
  // translated 400.
  if (!body || !body->is_object() || !body->contains("transport")) {
    return to_response(ApiErrorResponse::bad_request(
        types::l10n::ErrorTranslator(request.language).t_args("api-error-mcp-missing-transport")));
  }
  (*body)["name"] = name;
  // Noted from the raw JSON, because the typed entry no longer tells an absent "headers" from an
  // empty one. Absent keeps the stored lines; an empty one removes them.
  const bool has_headers = body->contains("headers");
  auto entry = core::serde::from_json_value<types::McpServerConfigEntry>(*body);
  if (!entry) return translated_error(400, request, "api-error-mcp-invalid-config", "error", entry.error().display());
  keep_hidden_values(*entry, *stored, has_headers);
  auto reload = mcp.persist_mcp_upsert(*entry);
  if (!reload) return to_response(ApiErrorResponse::internal(reload.error()));
  mcp.audit_config_change("mcp_server updated: " + name);
  return json_response(change_answer("updated", name, *reload));
}

// The removal is persisted first and the connection closed after it, so a failed write leaves the
// server connected. The result of the disconnect is ignored, as the server may have had no
// connection.
HttpResponse delete_server(kernel::McpPort& mcp, const HttpRequest& request, const std::string& name) {
  if (!find_entry(mcp, name)) return translated_error(404, request, "api-error-mcp-not-found", "name", name);
  auto reload = mcp.persist_mcp_delete(name);
  if (!reload) return to_response(ApiErrorResponse::internal(reload.error()));
  (void)mcp.disconnect_mcp_server(name);
  mcp.audit_config_change("mcp_server removed: " + name);
  return json_response(change_answer("removed", name, *reload));
}

// Changes only the taint settings and leaves the rest of the entry as stored. The body is checked
// before the name, so a malformed body is answered as such even for an unknown server.
HttpResponse patch_taint(kernel::McpPort& mcp, const HttpRequest& request, const std::string& name) {
  auto body = read_json_body<PatchMcpTaintRequest>(request);
  if (!body) return std::move(body.error());
  auto entry = find_entry(mcp, name);
  if (!entry) return translated_error(404, request, "api-error-mcp-not-found", "name", name);
  // Tests whether the field was sent, not its value: an explicit false switches scanning off,
  // while an absent field changes nothing.
  if (body->taint_scanning) entry->taint_scanning = *body->taint_scanning;
  if (body->taint_policy) entry->taint_policy = std::move(body->taint_policy);
  auto reload = mcp.persist_mcp_upsert(*entry);
  if (!reload) return to_response(ApiErrorResponse::internal(reload.error()));
  // The reload keeps a changed server's connection open; the server is
  // connected again with its new taint settings in the background.
  (void)mcp.disconnect_mcp_server(name);
  // The answer does not wait for this, so "updated" means that the settings are stored, not that
  // the server is connected again.
  mcp.connect_mcp_servers_in_background(kTaintReconnectTask);
  // Stays empty for a request without a signed-in user; the change is then audited without one.
  std::optional<core::Uuid> user;
  if (request.user) user = request.user->user_id.uuid();
  mcp.audit_config_change("mcp_server taint updated: " + name, user);
  return json_response(change_answer("updated", name, *reload));
}

}  // namespace

// Describes the variables a template asks for, not their current values. "get_url" is null when
// the template has none. Defined outside the anonymous namespace, so other source files can call
// it too.
Json required_env_json(const types::McpCatalogEntry& entry) {
  Json required = Json::array();
  for (const auto& env : entry.required_env) {
    required.push_back(Json{{"name", env.name},
                            {"label", env.label},
                            {"help", env.help},
                            {"is_secret", env.is_secret},
                            {"get_url", env.get_url ? Json(*env.get_url) : Json(nullptr)}});
  }
  return required;
}

// Each handler holds its own shared_ptr copy, so the AppState lives at least as long as the
// table's handlers. The inner lambdas take the request and name by reference and must therefore
// run before the handler returns.
void register_mcp_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/mcp/servers", Method::Get,
            [state](HttpRequest&) { return with_mcp_port(*state, [](kernel::McpPort& mcp) { return list_servers(mcp); }); });
  table.add("/mcp/servers/{name}", Method::Get, [state](HttpRequest& request) {
    // Copied into a string of the handler's own. A missing parameter becomes "", which then goes
    // through the usual name lookup.
    const std::string name(request.param("name").value_or(""));
    return with_mcp_port(*state, [&](kernel::McpPort& mcp) { return get_server(mcp, name); });
  });
  table.add("/mcp/health", Method::Get,
            [state](HttpRequest&) { return with_mcp_port(*state, [](kernel::McpPort& mcp) { return list_health(mcp); }); });
  table.add("/mcp/servers", Method::Post, [state](HttpRequest& request) {
    return with_mcp_port(*state, [&](kernel::McpPort& mcp) { return add_server(mcp, request); });
  });
  table.add("/mcp/servers/{name}", Method::Put, [state](HttpRequest& request) {
    const std::string name(request.param("name").value_or(""));
    return with_mcp_port(*state, [&](kernel::McpPort& mcp) { return update_server(mcp, request, name); });
  });
  table.add("/mcp/servers/{name}", Method::Delete, [state](HttpRequest& request) {
    const std::string name(request.param("name").value_or(""));
    return with_mcp_port(*state, [&](kernel::McpPort& mcp) { return delete_server(mcp, request, name); });
  });
  table.add("/mcp/catalog", Method::Get, [state](HttpRequest& request) {
    const std::string language = request.language;
    return with_mcp_port(*state, [&](kernel::McpPort& mcp) { return list_catalog(mcp, language); });
  });
  table.add("/mcp/catalog/{id}", Method::Get, [state](HttpRequest& request) {
    const std::string id(request.param("id").value_or(""));
    const std::string language = request.language;
    return with_mcp_port(*state, [&](kernel::McpPort& mcp) { return get_catalog_entry(mcp, id, language); });
  });
  table.add("/mcp/servers/{name}/reconnect", Method::Post, [state](HttpRequest& request) {
    const std::string name(request.param("name").value_or(""));
    return with_mcp_port(*state, [&](kernel::McpPort& mcp) { return reconnect(mcp, name); });
  });
  table.add("/mcp/servers/{name}/taint", Method::Patch, [state](HttpRequest& request) {
    const std::string name(request.param("name").value_or(""));
    return with_mcp_port(*state, [&](kernel::McpPort& mcp) { return patch_taint(mcp, request, name); });
  });
  table.add("/mcp/reload", Method::Post,
            [state](HttpRequest&) { return with_mcp_port(*state, [](kernel::McpPort& mcp) { return reload_servers(mcp); }); });
  table.add("/mcp/taint-rules", Method::Get, [state](HttpRequest&) {
    return with_mcp_port(*state, [](kernel::McpPort& mcp) { return list_taint_rules(mcp); });
  });
}

}  // namespace corvexa::api::routes::system
