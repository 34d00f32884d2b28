/*
 * Shows the MCP catalogue's templates as installable extensions and turns installing or removing
 * one into an edit of the configured servers. The read routes join three sources: a catalogue
 * entry leads by template id to a configured server, and that server's name leads to its health
 * record. The write routes refuse a managed configuration, read the name, edit and reload the
 * configuration under the shared write lock, and only then touch health records and connections.
 * Connecting happens outside the lock, so a slow server does not hold up other writers.
 */
#include "api/routes/system/extension_routes.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/routes/system/config_write_back.h"
#include "api/routes/system/mcp_routes.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/mcp_port.h"

namespace corvexa::api::routes::system {
namespace {

using Level = core::log::Level;

// The configured servers made from a template, by template id; of two with
// one template id the later in the list wins.
using TemplateMap = std::map<std::string, types::McpServerConfigEntry, std::less<>>;

// Entries are copied, not pointed at, because callers pass the list from a temporary configuration
// snapshot that may be gone after the call. Servers without a template id were not made from the
// catalogue and are skipped.
TemplateMap installed_servers_by_template(const std::vector<types::McpServerConfigEntry>& servers) {
  TemplateMap out;
  for (const auto& server : servers) {
    if (server.template_id) out.insert_or_assign(*server.template_id, server);
  }
  return out;
}

// Keyed by the record's id, which installed_of matches against the configured server's name. Of
// two records with one id the later wins.
std::map<std::string, kernel::McpHealth, std::less<>> health_by_server(kernel::McpPort& mcp) {
  std::map<std::string, kernel::McpHealth, std::less<>> out;
  for (auto& record : mcp.mcp_health()) out.insert_or_assign(record.id, std::move(record));
  return out;
}

// Both pointers borrow from the maps given to installed_of, so those maps must outlive it.
// `health` is only ever set together with `server`.
struct Installed {
  const types::McpServerConfigEntry* server = nullptr;  // none: not installed
  const kernel::McpHealth* health = nullptr;            // none: no record
};

// Takes two steps, since a server may be named differently from its template: template "github"
// can lead to a server called "gh", and the health record is then sought under "gh".
Installed installed_of(const std::string& id, const TemplateMap& templates,
                       const std::map<std::string, kernel::McpHealth, std::less<>>& health) {
  Installed out;
  const auto found = templates.find(id);
  if (found == templates.end()) return out;
  out.server = &found->second;
  // A server without a record keeps `health` null, which status_word reports as "installed".
  if (const auto record = health.find(found->second.name); record != health.end()) out.health = &record->second;
  return out;
}

// The order matters: each test relies on the pointer checked before it. Health states other than
// ready and error read as plain "installed".
std::string_view status_word(const Installed& installed) {
  if (installed.server == nullptr) return "available";
  if (installed.health == nullptr) return "installed";
  switch (installed.health->status) {
    case kernel::McpHealthStatus::Ready:
      return "ready";
    case kernel::McpHealthStatus::Error:
      return "error";
    default:
      return "installed";
  }
}

Json summary_json(const types::McpCatalogEntry& entry, const Installed& installed) {
  Json out = Json::object();
  // "name" carries the template id, which is what the routes accept as a name; the readable title
  // goes into "display_name".
  out["name"] = entry.id;
  out["display_name"] = entry.name;
  out["description"] = entry.description;
  out["icon"] = entry.icon;
  out["category"] = types::mcp_category_display_name(entry.category);
  out["status"] = status_word(installed);
  out["tags"] = entry.tags;
  out["installed"] = installed.server != nullptr;
  // Without a health record the count is 0, so 0 can also mean that nothing is known yet.
  out["tool_count"] = installed.health != nullptr ? installed.health->tool_count : 0;
  out["installed_at"] = nullptr;
  return out;
}

// Extends the summary, so a key added to summary_json shows up in both the list and the single
// view.
Json detail_json(const types::McpCatalogEntry& entry, const Installed& installed) {
  Json out = summary_json(entry, installed);
  out["required_env"] = required_env_json(entry);
  out["has_oauth"] = entry.oauth.has_value();
  out["setup_instructions"] = entry.setup_instructions;
  // The key is set to null first and stays so without a record, so clients can rely on it being
  // present.
  out["health"] = nullptr;
  if (installed.health != nullptr) {
    const kernel::McpHealth& h = *installed.health;
    Json health = Json::object();
    health["last_ok"] = h.last_ok ? Json(core::format_rfc3339(*h.last_ok)) : Json(nullptr);
    health["last_error"] = h.last_error ? Json(*h.last_error) : Json(nullptr);
    health["consecutive_failures"] = h.consecutive_failures;
    health["reconnecting"] = h.reconnecting;
    out["health"] = std::move(health);
  }
  return out;
}

HttpResponse list_extensions(kernel::McpPort& mcp) {
  const TemplateMap templates = installed_servers_by_template(mcp.config_snapshot()->mcp_servers);
  const auto health = health_by_server(mcp);
  Json extensions = Json::array();
  for (const auto& entry : mcp.mcp_catalog()->list()) {
    extensions.push_back(summary_json(entry, installed_of(entry.id, templates, health)));
  }
  // The size is read before the array is moved into the answer; afterwards it would no longer be
  // the list's length.
  const std::size_t total = extensions.size();
  return json_response(Json{{"extensions", std::move(extensions)}, {"total", total}});
}

HttpResponse get_extension(kernel::McpPort& mcp, const std::string& name) {
  const TemplateMap templates = installed_servers_by_template(mcp.config_snapshot()->mcp_servers);
  // `entry` points into the catalogue, so the handle is held in a local for as long as the entry
  // is used.
  const auto catalog = mcp.mcp_catalog();
  const types::McpCatalogEntry* entry = catalog->get(name);
  if (entry == nullptr) return to_response(ApiErrorResponse::not_found("Extension '" + name + "' not found"));
  // The health map is a temporary that lives until the end of this whole expression, and the
  // result of installed_of points into it. Storing that result in a variable first would leave its
  // health pointer dangling.
  return json_response(detail_json(*entry, installed_of(entry->id, templates, health_by_server(mcp))));
}

HttpResponse plain_error(unsigned status, std::string_view text) { return json_response(Json{{"error", text}}, status); }

// The logged 500 of a reload after an extension change.
HttpResponse extension_reload_error(std::string_view verb, std::string_view target, std::string_view error) {
  // For the verb "install" and the target "config" the text reads "failed to reload config after
  // extension install: " followed by the error.
  return to_response(internal_scrub_text("failed to reload " + std::string(target) + " after extension " +
                                         std::string(verb) + ": " + std::string(error)));
}

// The trimmed "name" of the body, or the answer refusing it.
std::expected<std::string, HttpResponse> body_name(const HttpRequest& request) {
  auto body = read_json_tree(request);
  if (!body) return std::unexpected(std::move(body.error()));
  // A body that is not an object gets its own end iterator, so an array or a bare string is
  // refused as a missing field.
  const auto name = body->is_object() ? body->find("name") : body->end();
  if (name == body->end()) return std::unexpected(json_shape_refusal("missing field `name`"));
  if (!name->is_string()) return std::unexpected(json_shape_refusal("invalid type for field `name`, expected a string"));
  // " github " is taken as "github"; a name of only white space ends up empty and gets the 400
  // below.
  const std::string trimmed(core::trim_white_space(name->get_ref<const std::string&>()));
  if (trimmed.empty()) return std::unexpected(to_response(ApiErrorResponse::bad_request("Missing or empty 'name' field")));
  return trimmed;
}

const types::McpServerConfigEntry* configured_as(const std::vector<types::McpServerConfigEntry>& servers,
                                                 std::string_view name) {
  // Matches the template id or the server's own name, first in list order. An absent template id
  // equals no name. The result points into `servers`, so the caller must keep that list alive
  // while using it.
  const auto found = std::ranges::find_if(
      servers, [&](const auto& server) { return server.template_id == name || server.name == name; });
  return found == servers.end() ? nullptr : &*found;
}

// Config.toml is edited and read back under `write_lock`, which every route
// that rewrites it holds, so no edit is lost between two writers.
HttpResponse install_extension(kernel::McpPort& mcp, std::mutex& write_lock, const HttpRequest& request) {
  // Checked before the body is read, so a managed deployment gives the same refusal whatever was
  // sent.
  if (auto managed = guard_config_write(mcp.config_path())) return std::move(*managed);
  auto name = body_name(request);
  if (!name) return std::move(name.error());
  // The temporary snapshot lives to the end of this condition, and the pointer is only compared
  // with null, so nothing dangles.
  if (configured_as(mcp.config_snapshot()->mcp_servers, *name) != nullptr) {
    return plain_error(409, "Extension '" + *name + "' already installed");
  }
  auto outcome = mcp.install_integration(*name, {});
  if (!outcome) {
    using Kind = types::IntegrationError::Kind;
    const Kind kind = outcome.error().kind();
    // These three kinds mean that something named was not found, and their text goes to the
    // caller. Other kinds are logged in full and answered with a general message.
    if (kind == Kind::CatalogEntryNotFound || kind == Kind::ServerNotConfigured || kind == Kind::CredentialNotFound) {
      return plain_error(404, outcome.error().display());
    }
    core::log::event(Level::Error, "extension install failed",
                     {{"error", outcome.error().display()}, {"extension", *name}});
    return plain_error(500, "Internal server error");
  }
  // Health and connections go by the server's configured name, which can differ from the name
  // requested; the answer echoes the requested one.
  const std::string server = outcome->server.name;
  {
    // Held over both the write and the reload, so what is read back includes this edit and no
    // other route writes in between.
    std::lock_guard lock(write_lock);
    if (auto written = mcp.upsert_mcp_server_config(outcome->server); !written) {
      core::log::event(Level::Error, "failed to write config after extension install", {{"error", written.error()}});
      return to_response(internal_scrub_text(written.error()));
    }
    // The file already holds the new entry at this point, and a failed reload does not take it out
    // again.
    if (auto reloaded = mcp.reload_config(); !reloaded) {
      return extension_reload_error("install", "config", reloaded.error());
    }
  }
  mcp.register_mcp_health(server);
  // The config watcher sees the edit too and may connect the server before
  // this reload does; the answer is whether it is connected now.
  const bool connected_here = mcp.reload_mcp_servers() > 0;
  const auto live = mcp.mcp_connections();
  const bool connected = connected_here || std::any_of(live.begin(), live.end(), [&](const kernel::McpConnectedServer& c) {
                           return c.name == server;
                         });
  return json_response(Json{{"status", "installed"}, {"name", *name}, {"connected", connected}});
}

HttpResponse uninstall_extension(kernel::McpPort& mcp, std::mutex& write_lock, const HttpRequest& request) {
  if (auto managed = guard_config_write(mcp.config_path())) return std::move(*managed);
  auto name = body_name(request);
  if (!name) return std::move(name.error());
  // The snapshot is held in a local because `found` points into it.
  const auto config = mcp.config_snapshot();
  const types::McpServerConfigEntry* found = configured_as(config->mcp_servers, *name);
  if (found == nullptr) return to_response(ApiErrorResponse::not_found("Extension '" + *name + "' not installed"));
  // The caller may have given the template id, while removal needs the server's name: "github" can
  // resolve to a server called "gh".
  const std::string server = found->name;
  {
    std::lock_guard lock(write_lock);
    if (auto removed = mcp.remove_mcp_server_config(server); !removed) {
      return to_response(internal_scrub_text(removed.error()));
    }
    if (auto reloaded = mcp.reload_config(); !reloaded) {
      return extension_reload_error("uninstall", "config", reloaded.error());
    }
  }
  // Runs only after the configuration no longer lists the server, so the reload below does not
  // find it there again. The results of the disconnect and reload are ignored: the removal is
  // already in the configuration.
  mcp.unregister_mcp_health(server);
  (void)mcp.disconnect_mcp_server(server);
  (void)mcp.reload_mcp_servers();
  return json_response(Json{{"status", "uninstalled"}, {"name", *name}});
}

}  // namespace

// Both write routes pass the state's one config_write_lock. A mutex of their own would not keep
// them apart from the other routes that rewrite the file.
void register_extension_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/extensions", Method::Get, [state](HttpRequest&) {
    return with_mcp_port(*state, [](kernel::McpPort& mcp) { return list_extensions(mcp); });
  });
  table.add("/extensions/{name}", Method::Get, [state](HttpRequest& request) {
    const std::string name(request.param("name").value_or(""));
    return with_mcp_port(*state, [&](kernel::McpPort& mcp) { return get_extension(mcp, name); });
  });
  table.add("/extensions/install", Method::Post, [state](HttpRequest& request) {
    return with_mcp_port(*state,
                     [&](kernel::McpPort& mcp) { return install_extension(mcp, state->config_write_lock, request); });
  });
  table.add("/extensions/uninstall", Method::Post, [state](HttpRequest& request) {
    return with_mcp_port(*state,
                     [&](kernel::McpPort& mcp) { return uninstall_extension(mcp, state->config_write_lock, request); });
  });
}

}  // namespace corvexa::api::routes::system
