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
#include "api/routes/media/media_helpers.h"
#include "api/routes/users/user_records.h"
#include "core/digest.h"
#include "core/fs.h"
#include "core/text.h"
#include "types/identity/avatar_files.h"
#include "types/identity/ids.h"

namespace corvexa::api::routes::users {
namespace {

constexpr std::string_view kNotAnImage =
    "An avatar must be a PNG, JPEG, GIF or WebP image. SVG is not accepted: it is a document that can carry script, "
    "and this daemon serves avatars back to a browser.";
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

// True when one comma-separated tag of `header` is `etag` exactly.
bool etag_matches(std::string_view header, std::string_view etag) {
  if (!is_visible_ascii(header)) return false;
  for (;;) {
    const std::size_t comma = header.find(',');
    if (core::trim_white_space(header.substr(0, comma)) == etag) return true;
    if (comma == std::string_view::npos) return false;
    header.remove_prefix(comma + 1);
  }
}

HttpResponse serve_avatar_of(const AppState& state, const HttpRequest& request, std::string_view name) {
  auto user = resolve_user(state, name);
  if (!user) return std::move(user.error());
  const auto path = types::find_avatar(avatars_dir(state), types::avatar_id(*user));
  if (!path) return err_response(404, kNoAvatar);
  auto bytes = core::read_file(*path);
  if (!bytes) return err_response(404, kNoAvatar);
  const auto type = media::image_content_type(*bytes);
  if (!type) return err_response(404, kNoAvatar);
  const std::string etag = "\"" + core::sha256_hex(*bytes) + "\"";
  HttpResponse out;
  out.headers.set("etag", etag);
  out.headers.set("cache-control", "no-cache");
  if (const auto header = request.headers.get("if-none-match"); header && etag_matches(*header, etag)) {
    out.status = 304;
    return out;
  }
  out.headers.set("content-type", type->first);
  out.headers.set("x-content-type-options", "nosniff");
  out.body = std::move(*bytes);
  return out;
}

HttpResponse upload_user_avatar(const AppState& state, const HttpRequest& request) {
  std::unique_lock lock(state.config_write_lock);
  auto user = resolve_user(state, path_name(request, "name"));
  if (!user) return std::move(user.error());
  if (request.body.size() > kMaxUserAvatarBytes) {
    return err_response(413, fmt::format("An avatar may be at most {} bytes; this one is {}.", kMaxUserAvatarBytes,
                                         request.body.size()));
  }
  const auto type = media::image_content_type(request.body);
  if (!type) return err_response(415, kNotAnImage);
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
