/*
 * Stores, serves and deletes one image file per agent and keeps the agent's avatar URL in step
 * with it. Upload takes a permit, checks the agent and the bytes, and then, under that agent's
 * mutex, writes the file, updates the record and removes files of other types. Delete takes the
 * same mutex, removes the files and clears the URL. Files and record cannot change in one step, so
 * when the record write fails, reference_failed reports the half-finished state. Serving takes no
 * mutex.
 */
#include "api/routes/radur/radur_avatar_routes.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "api/http/json_body.h"
#include "api/middleware/request_guards.h"
#include "api/routes/media/avatar_http.h"
#include "api/routes/media/media_helpers.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/routes/system/dashboard_snapshot.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/log.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/radur_identity_port.h"
#include "kernel/api/radur_lookup_port.h"
#include "types/identity/avatar_files.h"
#include "types/l10n/error_translator.h"

namespace corvexa::api::routes::radur {

namespace {

namespace fs = std::filesystem;
using types::l10n::ErrorTranslator;

constexpr std::size_t kAvatarUploadPermits = 8;
constexpr std::string_view kNoAvatar = "This agent has no avatar.";

UploadPermits& avatar_upload_permits() {
  // A function-local static gives all requests one shared counter, built on first use.
  static UploadPermits permits(kAvatarUploadPermits);
  return permits;
}

// One mutex per agent, made on first use; entries nobody holds or waits for
// are dropped on the next call, so the map does not grow with every agent
// ever touched.
std::shared_ptr<std::mutex> avatar_lock_for(const std::string& radur) {
  static std::mutex map_mutex;
  static std::map<std::string, std::shared_ptr<std::mutex>> locks;
  // Guards only the map and is released on return, so waiting for one agent's mutex does not block
  // requests for another.
  std::lock_guard guard(map_mutex);
  // A count of 1 means only the map holds the mutex. A holder or waiter keeps its own copy, which
  // makes the count at least 2, and new copies are handed out only under map_mutex, so an entry
  // cannot come into use while it is being erased.
  std::erase_if(locks, [](const auto& entry) { return entry.second.use_count() == 1; });
  auto& slot = locks[radur];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

fs::path avatar_dir(const AppState& state) { return state.kernel->config_ref()->home_dir / "avatars"; }

// The extension comes without its dot: id "x" with "png" gives "x.png" in the avatar folder.
fs::path avatar_path(const fs::path& dir, const std::string& radur, std::string_view extension) {
  return dir / (radur + "." + std::string(extension));
}

std::string avatar_url_of(const std::string& radur) { return "/api/agents/" + radur + "/avatar"; }

// Points the agent's appearance record at `url` (or at nothing), persisting
// it; false when the agent is gone or the record could not be written.
bool store_avatar_url(const AppState& state, const kernel::KernelPorts& ports, const types::RadurId& radur,
                      std::optional<std::string> url) {
  const auto entry = ports.agents->radur_entry(radur);
  if (!entry || !ports.identity) return false;
  // The whole record is copied and one field changed, because the port takes a full identity and
  // the other fields must survive.
  types::RadurIdentity identity = entry->identity;
  identity.avatar_url = std::move(url);
  if (!ports.identity->set_radur_identity(radur, std::move(identity))) return false;
  // Only after the record is saved, so that the dashboard is rebuilt with the new URL.
  system::invalidate_dashboard_snapshot(state);
  return true;
}

// The answer when the reference could not be written: 404 when the agent
// went meanwhile, else the 500 of the partial state (logged).
HttpResponse reference_failed(const kernel::KernelPorts& ports, const types::RadurId& radur,
                              const ErrorTranslator& translator, std::string_view log_text,
                              std::string_view answer_text) {
  if (!ports.agents->radur_entry(radur)) return plain_error(404, translator.t_args("api-error-agent-not-found"));
  core::log::event(core::log::Level::Warn, std::string(log_text), {{"radur_id", radur.to_string()}});
  return plain_error(500, answer_text);
}

// Removes the agent's avatar files except the one of `keep`; the count of
// files removed.
std::size_t remove_avatars_except(const fs::path& dir, const std::string& radur, std::string_view keep) {
  std::size_t removed = 0;
  for (const std::string_view extension : types::kAvatarExtensions) {
    // The delete handler passes an empty `keep`, which matches no extension as long as none in the
    // list is empty, so no file is spared.
    if (extension == keep) continue;
    std::error_code ec;
    // The error-code form does not throw. It returns false both for a file that was not there and
    // for one that could not be removed, so the count holds real removals only.
    if (fs::remove(avatar_path(dir, radur, extension), ec)) ++removed;
  }
  return removed;
}

}  // namespace

HttpResponse upload_radur_avatar(const AppState& state, const HttpRequest& request) {
  UploadPermits& permits = avatar_upload_permits();
  // Taken before any other work, so a surplus upload is turned away without a lookup or a look at
  // its bytes.
  if (!permits.try_take()) {
    return json_response(
        Json{{"error", "too many concurrent uploads in flight"}, {"code", "upload_concurrency_limit"}}, 429);
  }
  // Returns the permit on every way out of the handler. It is declared after the refusal above,
  // which took no permit and so must not give one back.
  struct PermitBack {
    UploadPermits& permits;
    ~PermitBack() { permits.give_back(); }
  } permit{permits};

  const ErrorTranslator translator(request.language);
  auto target = addressed_radur(state, request, translator, IdErrorForm::Plain);
  if (!target) return std::move(target.error());
  const types::RadurId radur = target->target.id;
  if (auto refused = guard_provisioned_radur(state, radur)) return std::move(*refused);
  // A body of exactly the limit is accepted. The size is checked before the content is examined.
  if (request.body.size() > media::kMaxAvatarBytes) {
    return plain_error(413, media::avatar_too_large_text(request.body.size()));
  }
  // On success this is a pair: the content type for the answer, then the extension for the file
  // name.
  const auto type = media::image_content_type(request.body);
  if (!type) return plain_error(415, media::kAvatarNotAnImage);

  const std::string id = radur.to_string();
  // Declared before the guard so that it is destroyed after it; the mutex must still exist when
  // the guard unlocks it.
  const auto lock = avatar_lock_for(id);
  std::lock_guard held(*lock);
  const fs::path dir = avatar_dir(state);
  std::error_code ec;
  // A folder that already exists is not an error, so this can run on each upload.
  fs::create_directories(dir, ec);
  if (ec) return plain_error(500, "Could not create the avatar directory: " + ec.message());
  // A temporary sibling renamed over the file: a reader sees the old image or
  // the new one, never a part.
  if (auto written = core::atomic_write(avatar_path(dir, id, type->second), request.body); !written) {
    return plain_error(500, "Could not store the avatar: " + written.error().display());
  }
  const bool referenced = store_avatar_url(state, *target->target.ports, radur, avatar_url_of(id));
  // Runs after the new file is in place, so a failed write leaves the old picture. When a PNG
  // replaces a JPEG, the PNG is written first and the JPEG removed next. It also runs when the
  // record write failed, since the new file is already the one to serve.
  remove_avatars_except(dir, id, type->second);
  if (!referenced) {
    return reference_failed(*target->target.ports, radur, translator,
                            "Avatar stored but the identity write failed; the stored avatar reference was left unchanged",
                            "The avatar was stored, but the agent's avatar reference could not be updated.");
  }
  Json body = Json::object();
  body["status"] = "ok";
  body["avatar_url"] = avatar_url_of(id);
  body["content_type"] = type->first;
  body["bytes"] = request.body.size();
  return json_response(body);
}

HttpResponse serve_radur_avatar(const AppState& state, const HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto target = addressed_radur(state, request, translator, IdErrorForm::Plain);
  if (!target) return std::move(target.error());
  // A caller without access gets the not-found answer, not a refusal that would confirm the agent
  // exists.
  if (!can_access_radur(*target->entry, request.user)) {
    return plain_error(404, translator.t_args("api-error-agent-not-found"));
  }
  auto served =
      media::serve_avatar_file(request, types::find_avatar(avatar_dir(state), target->target.id.to_string()));
  // An empty result means there was no picture to serve, which has its own 404 text, apart from
  // that of a missing agent.
  return served ? std::move(*served) : plain_error(404, kNoAvatar);
}

HttpResponse delete_radur_avatar(const AppState& state, const HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto target = addressed_radur(state, request, translator, IdErrorForm::Plain);
  if (!target) return std::move(target.error());
  const types::RadurId radur = target->target.id;
  if (auto refused = guard_provisioned_radur(state, radur)) return std::move(*refused);
  const std::string id = radur.to_string();
  const auto lock = avatar_lock_for(id);
  std::lock_guard held(*lock);
  // Files go first, then the URL. Finding no file is not an error: the URL is still cleared and
  // the answer reports 0 removed, so a delete can be repeated, for instance after the URL could
  // not be cleared.
  const std::size_t removed = remove_avatars_except(avatar_dir(state), id, {});
  if (!store_avatar_url(state, *target->target.ports, radur, std::nullopt)) {
    return reference_failed(*target->target.ports, radur, translator,
                            "Avatar files removed but the stored avatar_url could not be cleared",
                            "The avatar files were removed, but the stored avatar reference could not be cleared.");
  }
  Json body = Json::object();
  body["status"] = "ok";
  body["removed"] = removed;
  return json_response(body);
}

void register_radur_avatar_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  const auto add = [&](Method method, HttpResponse (*handler)(const AppState&, const HttpRequest&)) {
    // State and handler are captured by value because the stored lambda outlives both `add` and
    // this function.
    table.add("/agents/{id}/avatar", method, [state, handler](HttpRequest& request) { return handler(*state, request); });
  };
  add(Method::Post, upload_radur_avatar);
  add(Method::Get, serve_radur_avatar);
  add(Method::Delete, delete_radur_avatar);
}

}  // namespace corvexa::api::routes::radur
