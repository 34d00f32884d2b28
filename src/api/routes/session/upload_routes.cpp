#include "api/routes/session/upload_routes.h"

#include <utility>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/middleware/request_guards.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/uploads/attachments.h"
#include "api/uploads/upload_store.h"
#include "core/json.h"
#include "core/log.h"
#include "core/uuid.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/radur_lookup_port.h"
#include "types/l10n/error_translator.h"

namespace corvexa::api::routes::session {

namespace {

using Level = core::log::Level;

bool control_character(unsigned char c) { return c <= 0x1F || c == 0x7F; }

}  // namespace

std::string content_disposition(std::string_view content_type, std::string_view filename) {
  const std::string base = uploads::mime_base(content_type);
  if (base == "application/pdf" || (base.starts_with("image/") && base != "image/svg+xml") ||
      base.starts_with("audio/") || base.starts_with("video/")) {
    return "inline";
  }
  std::string safe;
  for (std::size_t i = 0; i < filename.size();) {
    const auto lead = static_cast<unsigned char>(filename[i]);
    // U+0080 to U+009F are the two bytes C2 80 to C2 9F.
    if (lead == 0xC2 && i + 1 < filename.size() && static_cast<unsigned char>(filename[i + 1]) <= 0x9F) {
      i += 2;
      continue;
    }
    if (lead != '"' && lead != '\\' && !control_character(lead)) safe.push_back(filename[i]);
    ++i;
  }
  return "attachment; filename=\"" + safe + "\"";
}

HttpResponse upload_file(const AppState& state, HttpRequest& request) {
  const types::l10n::ErrorTranslator translator(request.language);
  auto target = radur::radur_target(state, request, translator);
  if (!target) return std::move(target.error());
  const auto entry = target->ports->agents->radur_entry(target->id);
  if (!entry || !radur::can_access_radur(*entry, request.user)) return radur::radur_not_found(translator);
  if (request.body.empty()) return radur::plain_error(400, "Empty upload body");

  const auto header_name = request.headers.get(kUploadFilenameHeader);
  const std::string filename =
      header_name && !header_name->empty() && is_visible_ascii(*header_name) ? std::string(*header_name)
                                                                             : std::string(kDefaultUploadName);
  const std::string content_type =
      std::string(request.headers.get("content-type").value_or("application/octet-stream"));
  const auto config = state.kernel->config_ref();
  const auto dir = uploads::upload_dir(*config, state.kernel->home_dir());
  if (auto ready = uploads::ensure_upload_dir(dir); !ready) {
    return to_response(internal_scrub(ready.error().display()));
  }
  const std::string file_id = core::Uuid::new_v4().to_string();
  const std::string stored = uploads::on_disk_name(file_id, content_type, filename);
  if (auto written = uploads::write_upload(dir, stored, request.body); !written) {
    return to_response(internal_scrub(written.error().display()));
  }
  uploads::UploadMetadata meta{filename, content_type, std::nullopt};
  if (request.user) meta.uploaded_by = request.user->user_id;
  if (auto persisted = uploads::persist_upload_meta(dir, file_id, meta); !persisted) {
    std::error_code ec;
    std::filesystem::remove(dir / stored, ec);
    return to_response(internal_scrub(persisted.error()));
  }
  uploads::UploadRegistry::instance().insert(file_id, meta);

  Json body = Json::object();
  body["file_id"] = file_id;
  body["filename"] = filename;
  body["content_type"] = content_type;
  body["size"] = request.body.size();
  body["url"] = "/api/uploads/" + file_id;
  HttpResponse response = make_response(201, dump_json(body), "application/json");
  response.radur_id = target->id.to_string();
  return response;
}

HttpResponse serve_upload(const AppState& state, HttpRequest& request) {
  const std::string file_id(request.param("file_id").value_or(""));
  if (!uploads::valid_file_id(file_id)) return radur::plain_error(400, "Invalid file ID");
  const auto config = state.kernel->config_ref();
  const auto dir = uploads::upload_dir(*config, state.kernel->home_dir());
  auto& registry = uploads::UploadRegistry::instance();
  const auto meta = registry.lookup(dir, file_id);
  if (!uploads::may_access_upload(meta, request.user)) {
    core::log::event(Level::Warn, "upload access denied: owner metadata missing or caller is not the uploader",
                     {{"file_id", file_id}, {"caller", request.user ? request.user->name : std::string()}});
    return radur::plain_error(403, "You are not authorized to access this upload");
  }
  const std::string content_type = meta ? meta->content_type : std::string("image/png");
  const std::string filename = meta ? meta->filename : std::string();
  const auto stored = uploads::find_upload_name(dir, file_id, content_type, filename);
  if (!stored) {
    // The file is gone (cleaned up or removed by hand): so is its entry.
    registry.forget(file_id);
    return radur::plain_error(404, "File not found");
  }
  auto bytes = uploads::read_upload(dir, *stored, config->max_upload_size_bytes);
  if (!bytes) return radur::plain_error(404, "File not found on disk");
  if (!is_visible_ascii(content_type)) return make_response(500, "invalid content type", "text/plain");
  HttpResponse response = make_response(200, std::move(*bytes), content_type);
  response.headers.set("content-disposition", content_disposition(content_type, filename));
  response.headers.set("x-content-type-options", "nosniff");
  return response;
}

void register_upload_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  const auto upload = [state](HttpRequest& request) { return upload_file(*state, request); };
  // The upload route sits outside the API table (its own body rules), under both mounts.
  table.add("/api/agents/{id}/upload", Method::Post, upload);
  table.add("/api/v1/agents/{id}/upload", Method::Post, upload);
  table.add("/uploads/{file_id}", Method::Get, [state](HttpRequest& request) { return serve_upload(*state, request); });
}

}  // namespace corvexa::api::routes::session
