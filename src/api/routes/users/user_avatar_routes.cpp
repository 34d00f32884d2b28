#include "api/routes/users/user_avatar_routes.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/media/avatar_http.h"
#include "api/routes/media/media_helpers.h"
#include "api/routes/users/user_records.h"
#include "core/fs.h"
#include "core/text.h"
#include "types/identity/avatar_files.h"
#include "types/identity/ids.h"

namespace corvexa::api::routes::users {
namespace {

constexpr std::string_view kNoAvatar = "This user has no avatar.";

// The configured name `name` exactly, or the 404 answer.
std::expected<std::string, HttpResponse> resolve_user(const AppState& state, std::string_view name) {
  const auto config = state.kernel->config_ref();
  for (const auto& user : config->users) {
    if (user.name == name) return user.name;
  }
  return std::unexpected(err_response(404, fmt::format("user '{}' not found", name)));
}

std::filesystem::path avatars_dir(const AppState& state) {
  return state.kernel->config_ref()->effective_user_avatars_dir();
}

HttpResponse serve_avatar_of(const AppState& state, const HttpRequest& request, std::string_view name) {
  auto user = resolve_user(state, name);
  if (!user) return std::move(user.error());
  auto served = media::serve_avatar_file(request, types::find_avatar(avatars_dir(state), types::avatar_id(*user)));
  return served ? std::move(*served) : err_response(404, kNoAvatar);
}

HttpResponse upload_user_avatar(const AppState& state, const HttpRequest& request) {
  std::unique_lock lock(state.config_write_lock);
  auto user = resolve_user(state, path_name(request, "name"));
  if (!user) return std::move(user.error());
  if (request.body.size() > kMaxUserAvatarBytes) {
    return err_response(413, media::avatar_too_large_text(request.body.size()));
  }
  const auto type = media::image_content_type(request.body);
  if (!type) return err_response(415, media::kAvatarNotAnImage);
  const auto dir = avatars_dir(state);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return err_response(500, "Could not create the avatar directory: " + ec.message());
  const std::string stem = types::avatar_id(*user);
  const std::string extension(type->second);
  if (auto written = core::atomic_write(dir / (stem + "." + extension), request.body); !written) {
    return err_response(500, "Could not store the avatar: " + written.error().display());
  }
  // One file per user: the other extensions go.
  for (const std::string_view other : types::kAvatarExtensions) {
    if (other != extension) std::filesystem::remove(dir / (stem + "." + std::string(other)), ec);
  }
  Json body = Json::object();
  body["status"] = "ok";
  body["content_type"] = type->first;
  body["bytes"] = request.body.size();
  return json_response(body);
}

HttpResponse delete_user_avatar(const AppState& state, const HttpRequest& request) {
  std::unique_lock lock(state.config_write_lock);
  auto user = resolve_user(state, path_name(request, "name"));
  if (!user) return std::move(user.error());
  const auto dir = avatars_dir(state);
  const std::string stem = types::avatar_id(*user);
  std::size_t removed = 0;
  std::vector<std::string> failures;
  for (const std::string_view extension : types::kAvatarExtensions) {
    const auto path = dir / (stem + "." + std::string(extension));
    std::error_code ec;
    if (std::filesystem::remove(path, ec)) ++removed;
    if (ec && ec != std::errc::no_such_file_or_directory) failures.push_back(path.string() + ": " + ec.message());
  }
  if (!failures.empty()) {
    return to_response(internal_scrub_text(fmt::format("could not remove {} of the stored avatar file(s) for user '{}': {}",
                                                       failures.size(), *user, fmt::join(failures, ", "))));
  }
  Json body = Json::object();
  body["status"] = "ok";
  body["removed"] = removed;
  return json_response(body);
}

HttpResponse serve_my_avatar(const AppState& state, const HttpRequest& request) {
  const std::string name = request.user ? request.user->name : std::string("root");
  const auto config = state.kernel->config_ref();
  const bool known = std::any_of(config->users.begin(), config->users.end(),
                                 [&](const types::UserConfig& user) { return user.name == name; });
  HttpResponse out = known ? serve_avatar_of(state, request, name)
                           : err_response(404, "This credential names no user, so it has no avatar.");
  out.headers.set("cache-control", "no-cache, private");
  out.headers.add("vary", "Authorization");
  return out;
}

}  // namespace

void register_user_avatar_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  const auto add = [&](std::string_view path, Method method, HttpResponse (*handler)(const AppState&, const HttpRequest&)) {
    table.add(path, method, [state, handler](HttpRequest& request) { return handler(*state, request); });
  };
  add("/users/{name}/avatar", Method::Post, upload_user_avatar);
  table.add("/users/{name}/avatar", Method::Get,
            [state](HttpRequest& request) { return serve_avatar_of(*state, request, path_name(request, "name")); });
  add("/users/{name}/avatar", Method::Delete, delete_user_avatar);
  add("/users/me/avatar", Method::Get, serve_my_avatar);
}

}  // namespace corvexa::api::routes::users
