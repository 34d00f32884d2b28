#include "api/routes/users/pending_identity_routes.h"

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/identity_sections.h"
#include "api/routes/users/user_records.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "memory/channel_identity_store.h"
#include "types/identity/ids.h"

namespace corvexa::api::routes::users {
namespace {

using Kind = system::ConfigWriteError::Kind;

// Who an approval binds: an existing user, or a user created for it.
struct NewUserSpec {
  std::string name;
  std::string role;
};

struct ApproveIdentityRequest {
  std::string channel_type;
  std::string platform_id;
  std::optional<std::string> user_name;
  std::optional<NewUserSpec> new_user;
};

struct DenyIdentityRequest {
  std::string channel_type;
  std::string platform_id;
};

constexpr auto serde_describe(core::serde::Tag<NewUserSpec>) {
  using core::serde::field;
  using R = NewUserSpec;
  return core::serde::record<R>("NewUserSpec", field("name", &R::name), field("role", &R::role)).deny_unknown_keys();
}

constexpr auto serde_describe(core::serde::Tag<ApproveIdentityRequest>) {
  using core::serde::field;
  using R = ApproveIdentityRequest;
  return core::serde::record<R>("ApproveIdentityRequest", field("channel_type", &R::channel_type),
                                field("platform_id", &R::platform_id), field("user_name", &R::user_name),
                                field("new_user", &R::new_user))
      .deny_unknown_keys();
}

constexpr auto serde_describe(core::serde::Tag<DenyIdentityRequest>) {
  using core::serde::field;
  using R = DenyIdentityRequest;
  return core::serde::record<R>("DenyIdentityRequest", field("channel_type", &R::channel_type),
                                field("platform_id", &R::platform_id))
      .deny_unknown_keys();
}

Json view_of(const memory::ChannelIdentityRow& row) {
  const auto or_null = [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); };
  Json out = Json::object();
  out["channel_type"] = row.channel_type;
  out["platform_id"] = row.platform_id;
  out["status"] = row.status;
  out["user_id"] = or_null(row.user_id);
  out["first_seen"] = row.first_seen;
  out["last_seen"] = row.last_seen;
  out["attempt_count"] = row.attempt_count;
  out["bound_by"] = or_null(row.bound_by);
  return out;
}

std::optional<memory::ChannelIdentityStore> store_of(const AppState& state) {
  auto pool = state.kernel->connection_pool();
  if (!pool) return std::nullopt;
  return memory::ChannelIdentityStore(std::move(pool));
}

HttpResponse unavailable() { return to_response(internal_scrub_text("no database for the channel identities")); }

// The row as it stands after a decision.
HttpResponse answer_row(const memory::ChannelIdentityStore& store, const std::string& channel, const std::string& id) {
  auto row = store.get(channel, id);
  if (!row) return identity_err(row.error());
  if (!*row) return err_response(404, "channel identity not found");
  return json_response(view_of(**row));
}

HttpResponse list_pending_identities(const AppState& state, const HttpRequest&) {
  const auto store = store_of(state);
  if (!store) return unavailable();
  auto rows = store->list_undecided(kMaxListedIdentities);
  if (!rows) return identity_err(rows.error());
  Json out = Json::array();
  for (const auto& row : *rows) out.push_back(view_of(row));
  return json_response(out);
}

// Creates `name` with `role` through the identity-section write; the
// refusal answer otherwise.
std::optional<HttpResponse> create_user_for(const AppState& state, const HttpRequest& request, const std::string& name,
                                            const std::string& role) {
  const std::string conflict = fmt::format("user '{}' already exists", name);
  std::unique_lock lock(state.config_write_lock);
  auto written = radur::persist_identity_sections_locked(
      state, actor_of(request), "users updated",
      [&](std::vector<types::UserConfig>& users,
          std::vector<types::GroupConfig>&) -> std::expected<void, system::ConfigWriteError> {
        if (std::any_of(users.begin(), users.end(), [&](const auto& u) { return u.name == name; })) {
          return std::unexpected(system::ConfigWriteError{Kind::Conflict, conflict});
        }
        types::UserConfig row;
        row.name = name;
        row.role = role;
        users.push_back(std::move(row));
        return {};
      });
  if (!written) return user_write_error(written.error());
  clear_avatar_stem(state.kernel->config_ref()->effective_user_avatars_dir(), name);
  return std::nullopt;
}

HttpResponse approve_pending_identity(const AppState& state, const HttpRequest& request) {
  auto body = read_json_body<ApproveIdentityRequest>(request);
  if (!body) return std::move(body.error());
  const std::string channel(core::trim_white_space(body->channel_type));
  const std::string id(core::trim_white_space(body->platform_id));
  if (channel.empty() || id.empty()) return err_response(400, "channel_type and platform_id must not be empty");
  std::string bound;
  if (body->user_name) {
    if (body->new_user) return err_response(400, "provide either user_name or new_user, not both");
    bound = std::string(core::trim_white_space(*body->user_name));
    const auto config = state.kernel->config_ref();
    if (std::none_of(config->users.begin(), config->users.end(), [&](const auto& u) { return u.name == bound; })) {
      return err_response(400, fmt::format("user '{}' not found", bound));
    }
  } else if (body->new_user) {
    auto name = validate_name(body->new_user->name);
    if (!name) return err_response(400, name.error());
    auto role = validate_role(body->new_user->role);
    if (!role) return err_response(400, role.error());
    const auto config = state.kernel->config_ref();
    if (std::any_of(config->users.begin(), config->users.end(), [&](const auto& u) { return u.name == *name; })) {
      return err_response(409, fmt::format("user '{}' already exists", *name));
    }
    if (auto refused = create_user_for(state, request, *name, *role)) return std::move(*refused);
    bound = std::move(*name);
  } else {
    return err_response(400, "provide either user_name or new_user");
  }
  const auto store = store_of(state);
  if (!store) return unavailable();
  if (auto approved = store->approve(channel, id, types::UserId::from_name(bound).to_string(), "admin"); !approved) {
    return identity_err(approved.error());
  }
  return answer_row(*store, channel, id);
}

HttpResponse deny_pending_identity(const AppState& state, const HttpRequest& request) {
  auto body = read_json_body<DenyIdentityRequest>(request);
  if (!body) return std::move(body.error());
  const std::string channel(core::trim_white_space(body->channel_type));
  const std::string id(core::trim_white_space(body->platform_id));
  if (channel.empty() || id.empty()) return err_response(400, "channel_type and platform_id must not be empty");
  const auto store = store_of(state);
  if (!store) return unavailable();
  if (auto denied = store->deny(channel, id); !denied) return identity_err(denied.error());
  return answer_row(*store, channel, id);
}

}  // namespace

HttpResponse identity_err(const types::CorvexaError& error) {
  using K = types::CorvexaError::Kind;
  if (error.kind() == K::ResourceNotFound) return err_response(404, "channel identity not found");
  if (error.kind() == K::InvalidInput) return err_response(400, error.display());
  return to_response(internal_scrub_text(error.display()));
}

void register_pending_identity_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  const auto add = [&](std::string_view path, Method method, HttpResponse (*handler)(const AppState&, const HttpRequest&)) {
    table.add(path, method, [state, handler](HttpRequest& request) { return handler(*state, request); });
  };
  add("/users/pending-identities", Method::Get, list_pending_identities);
  add("/users/pending-identities/approve", Method::Post, approve_pending_identity);
  add("/users/pending-identities/deny", Method::Post, deny_pending_identity);
}

}  // namespace corvexa::api::routes::users
