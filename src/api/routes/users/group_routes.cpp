#include "api/routes/users/group_routes.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/identity_sections.h"
#include "api/routes/users/user_records.h"
#include "core/text.h"
#include "kernel/api/kernel_ports.h"

namespace corvexa::api::routes::users {
namespace {

using Kind = system::ConfigWriteError::Kind;
using WriteResult = std::expected<void, system::ConfigWriteError>;

std::unexpected<system::ConfigWriteError> refuse(Kind kind, std::string message) {
  return std::unexpected(system::ConfigWriteError{kind, std::move(message)});
}

HttpResponse error(std::uint16_t status, std::string message) {
  return to_response(ApiErrorResponse::bad_request(std::move(message)).with_status(status));
}

std::string not_found_text(std::string_view name) { return fmt::format("group '{}' not found", name); }

// A group or member name trimmed, or why not: empty, or longer than
// kMaxNameChars bytes. No character is refused.
std::expected<std::string, std::string> validate_group_name(std::string_view name) {
  const std::string_view trimmed = core::trim_white_space(name);
  if (trimmed.empty()) return std::unexpected(std::string("name must not be empty"));
  if (trimmed.size() > kMaxNameChars) {
    return std::unexpected("name too long (max " + std::to_string(kMaxNameChars) + " chars)");
  }
  return std::string(trimmed);
}

// The entries trimmed, blanks dropped, sorted by byte and de-duplicated;
// refused when more than `maximum` were sent.
std::expected<std::vector<std::string>, std::string> normalize_list(const std::vector<std::string>& entries,
                                                                    std::size_t maximum, std::string_view label) {
  if (entries.size() > maximum) {
    return std::unexpected(fmt::format("too many {} ({} supplied, max {})", label, entries.size(), maximum));
  }
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    const std::string_view trimmed = core::trim_white_space(entry);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The row a create or replace body asks for, or the 400 answer.
std::expected<types::GroupConfig, HttpResponse> checked_row(const HttpRequest& request) {
  auto body = read_json_body<GroupUpsert>(request);
  if (!body) return std::unexpected(std::move(body.error()));
  auto name = validate_group_name(body->name);
  if (!name) return std::unexpected(error(400, name.error()));
  auto members = normalize_list(body->members, kMaxGroupMembers, "members");
  if (!members) return std::unexpected(error(400, members.error()));
  auto roles = normalize_list(body->roles, kMaxGroupRoles, "roles");
  if (!roles) return std::unexpected(error(400, roles.error()));
  return types::GroupConfig{std::move(*name), std::string(core::trim_white_space(body->description)),
                            std::move(*members), std::move(*roles)};
}

std::vector<types::GroupConfig>::iterator find_group(std::vector<types::GroupConfig>& groups, std::string_view name) {
  return std::find_if(groups.begin(), groups.end(), [&](const types::GroupConfig& g) { return g.name == name; });
}

HttpResponse live_answer(const AppState& state, std::string_view name, unsigned status) {
  if (auto view = view_from_live(state, name)) return json_response(*view, status);
  return to_response(internal_scrub_text(fmt::format("group '{}' vanished between write and reload", name)));
}

HttpResponse list_groups(const AppState& state) {
  const auto config = state.kernel->config_ref();
  const auto names = user_names(config->users);
  std::vector<const types::GroupConfig*> rows;
  for (const auto& group : config->groups) rows.push_back(&group);
  std::stable_sort(rows.begin(), rows.end(), [](const auto* a, const auto* b) { return a->name < b->name; });
  Json out = Json::array();
  for (const auto* group : rows) out.push_back(group_view(*group, names));
  return json_response(out);
}

HttpResponse get_group(const AppState& state, const HttpRequest& request) {
  const std::string name = path_name(request, "name");
  if (auto view = view_from_live(state, name)) return json_response(*view);
  return to_response(ApiErrorResponse::not_found(not_found_text(name)));
}

HttpResponse create_group(const AppState& state, const HttpRequest& request) {
  auto row = checked_row(request);
  if (!row) return std::move(row.error());
  const std::string conflict = fmt::format("group '{}' already exists", row->name);
  if (state.kernel->config_ref()->group(row->name) != nullptr) return error(409, conflict);
  auto written = radur::persist_identity_sections(
      state, actor_of(request), "groups updated",
      [&](std::vector<types::UserConfig>&, std::vector<types::GroupConfig>& groups) -> WriteResult {
        if (find_group(groups, row->name) != groups.end()) return refuse(Kind::Conflict, conflict);
        groups.push_back(*row);
        return {};
      });
  if (!written) return group_write_error(written.error());
  return live_answer(state, row->name, 201);
}

HttpResponse update_group(const AppState& state, const HttpRequest& request) {
  const std::string from = path_name(request, "name");
  auto row = checked_row(request);
  if (!row) return std::move(row.error());
  auto written = radur::persist_identity_sections(
      state, actor_of(request), "groups updated",
      [&](std::vector<types::UserConfig>&, std::vector<types::GroupConfig>& groups) -> WriteResult {
        const auto found = find_group(groups, from);
        if (found == groups.end()) return refuse(Kind::NotFound, not_found_text(from));
        if (row->name != from && find_group(groups, row->name) != groups.end()) {
          return refuse(Kind::Conflict, fmt::format("another group named '{}' already exists", row->name));
        }
        *found = *row;
        return {};
      });
  if (!written) return group_write_error(written.error());
  return live_answer(state, row->name, 200);
}

HttpResponse delete_group(const AppState& state, const HttpRequest& request) {
  const std::string name = path_name(request, "name");
  auto written = radur::persist_identity_sections(
      state, actor_of(request), "groups updated",
      [&](std::vector<types::UserConfig>&, std::vector<types::GroupConfig>& groups) -> WriteResult {
        if (std::erase_if(groups, [&](const types::GroupConfig& g) { return g.name == name; }) == 0) {
          return refuse(Kind::NotFound, not_found_text(name));
        }
        return {};
      });
  if (!written) return group_write_error(written.error());
  HttpResponse out;
  out.status = 204;
  return out;
}

HttpResponse change_member(const AppState& state, const HttpRequest& request, bool add) {
  const std::string name = path_name(request, "name");
  std::string user(core::trim_white_space(path_name(request, "user")));
  if (add) {
    auto checked = validate_group_name(user);
    if (!checked) return error(400, checked.error());
  }
  auto written = radur::persist_identity_sections(
      state, actor_of(request), "groups updated",
      [&](std::vector<types::UserConfig>&, std::vector<types::GroupConfig>& groups) -> WriteResult {
        const auto group = find_group(groups, name);
        if (group == groups.end()) return refuse(Kind::NotFound, not_found_text(name));
        if (!add) {
          std::erase(group->members, user);
          return {};
        }
        if (group->has_member(user)) return {};
        if (group->members.size() >= kMaxGroupMembers) {
          return refuse(Kind::Invalid,
                        fmt::format("group '{}' already has the maximum of {} members", name, kMaxGroupMembers));
        }
        group->members.push_back(user);
        std::sort(group->members.begin(), group->members.end());
        return {};
      });
  if (!written) return group_write_error(written.error());
  if (auto view = view_from_live(state, name)) return json_response(*view);
  return to_response(ApiErrorResponse::not_found(not_found_text(name)));
}

HttpResponse user_groups(const AppState& state, const HttpRequest& request) {
  const std::string name = path_name(request, "name");
  const auto config = state.kernel->config_ref();
  std::vector<std::string> groups;
  std::set<std::string> roles;
  for (const auto& group : config->groups) {
    if (!group.has_member(name)) continue;
    groups.push_back(group.name);
    roles.insert(group.name);
    roles.insert(group.roles.begin(), group.roles.end());
  }
  std::stable_sort(groups.begin(), groups.end());
  Json out = Json::object();
  out["name"] = name;
  out["groups"] = groups;
  out["roles"] = std::vector<std::string>(roles.begin(), roles.end());
  return json_response(out);
}

}  // namespace

std::optional<Json> view_from_live(const AppState& state, std::string_view name) {
  const auto config = state.kernel->config_ref();
  const types::GroupConfig* group = config->group(name);
  if (group == nullptr) return std::nullopt;
  return group_view(*group, user_names(config->users));
}

void register_group_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  const auto add = [&](std::string_view path, Method method, auto handler) {
    table.add(path, method, [state, handler](HttpRequest& request) { return handler(*state, request); });
  };
  table.add("/groups", Method::Get, [state](HttpRequest&) { return list_groups(*state); });
  add("/groups", Method::Post, create_group);
  add("/groups/{name}", Method::Get, get_group);
  add("/groups/{name}", Method::Put, update_group);
  add("/groups/{name}", Method::Delete, delete_group);
  add("/groups/{name}/members/{user}", Method::Put,
      [](const AppState& s, const HttpRequest& r) { return change_member(s, r, true); });
  add("/groups/{name}/members/{user}", Method::Delete,
      [](const AppState& s, const HttpRequest& r) { return change_member(s, r, false); });
  add("/users/{name}/groups", Method::Get, user_groups);
}

}  // namespace corvexa::api::routes::users
