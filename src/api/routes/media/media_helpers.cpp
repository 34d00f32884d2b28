/*
 * Shared groundwork for handlers that talk to media providers: it brings the driver cache in line
 * with the current configuration, picks a driver, turns provider errors into HTTP answers and
 * stores generated bytes as uploads. A handler calls media_drivers first and passes the cache to
 * resolve_driver, so the lookup sees current settings. Stored files go to disk before their id
 * enters the upload registry.
 */
#include "api/routes/media/media_helpers.h"

#include <filesystem>
#include <system_error>

#include "api/uploads/upload_store.h"
#include "core/log.h"
#include "core/uuid.h"
#include "kernel/api/catalogue_port.h"
#include "runtime/catalog/model_catalog.h"

namespace corvexa::api::routes::media {

namespace {

using core::log::Level;
using Kind = MediaError::Kind;

}  // namespace

ApiErrorResponse media_error_response(const MediaError& error) {
  const auto answer = [&](std::uint16_t status, std::string code) {
    return ApiErrorResponse::make(status, std::move(code), error.display());
  };
  switch (error.kind) {
    case Kind::NotSupported:
      return answer(400, "not_supported");
    case Kind::MissingKey:
      return answer(422, "missing_key");
    case Kind::Http:
      return answer(502, "upstream_http_error");
    case Kind::Api:
      // A provider's own 4xx is passed on, so 404 stays 404, while a 503 or any other status
      // outside 400 to 499 becomes 502.
      return answer(error.status >= 400 && error.status <= 499 ? error.status : std::uint16_t{502},
                    "upstream_api_error");
    case Kind::RateLimited:
      return answer(429, "rate_limited");
    case Kind::ContentFiltered:
      return answer(400, "content_filtered");
    case Kind::InvalidRequest:
      return answer(400, "invalid_request");
    case Kind::TaskNotFound:
      return answer(404, "task_not_found");
    case Kind::Other:
      break;
  }
  // An unclassified error is written in full to the log only; the client gets a fixed text.
  core::log::event(Level::Error, "media request failed", {{"error", error.display()}});
  return ApiErrorResponse::make(500, "internal_error", std::string(kInternalServerError));
}

std::shared_ptr<MediaDriverCache> media_drivers(const AppState& state) {
  const auto& cache = state.media_drivers;
  // Without a kernel there is nothing to sync from, so the cache is returned as it stands.
  if (!state.kernel) return cache;
  const auto config = state.kernel->config_ref();
  // The cache is shared between requests, so each call syncs it again; a changed provider URL or
  // routing then reaches the next lookup.
  cache->sync_provider_urls(config->provider_urls);
  cache->sync_capability_routing(config->capabilities);
  if (const auto& catalogue = state.kernel->ports().catalogue) {
    cache->load_providers_from_registry(catalogue->model_catalog()->providers());
  }
  return cache;
}

std::expected<std::shared_ptr<const MediaDriver>, MediaError> resolve_driver(
    MediaDriverCache& cache, const std::optional<std::string>& provider, MediaCapability capability) {
  // A named provider wins even if it may lack the capability; detection runs only when none was
  // named.
  if (provider) return cache.get_or_create(*provider);
  return cache.detect_for_capability(capability);
}

std::expected<std::string, std::string> save_upload(const AppState& state, std::string_view bytes,
                                                    std::string_view filename, std::string_view content_type) {
  const std::string file_id = core::Uuid::new_v4().to_string();
  const auto dir = uploads::upload_dir(*state.kernel->config_ref(), state.kernel->home_dir());
  if (auto ready = uploads::ensure_upload_dir(dir); !ready) {
    return std::unexpected("Failed to create upload directory: " + ready.error().display());
  }
  const std::string stored = uploads::on_disk_name(file_id, content_type, filename);
  if (auto written = uploads::write_upload(dir, stored, bytes); !written) {
    return std::unexpected("Failed to write upload file: " + written.error().display());
  }
  const uploads::UploadMetadata meta{std::string(filename), std::string(content_type), std::nullopt};
  if (auto persisted = uploads::persist_upload_meta(dir, file_id, meta); !persisted) {
    // Bytes without metadata are removed again. The error-code overload does not report failure by
    // throwing, so a failed removal is logged and the caller still gets the metadata error.
    std::error_code ec;
    std::filesystem::remove(dir / stored, ec);
    if (ec) {
      core::log::event(Level::Warn, "failed to clean up generated upload", {{"error", ec.message()}, {"id", file_id}});
    }
    return std::unexpected(persisted.error());
  }
  // Registered last, so an id enters the registry only after both its bytes and its metadata were
  // stored.
  uploads::UploadRegistry::instance().insert(file_id, meta);
  return "/api/uploads/" + file_id;
}

std::optional<std::pair<std::string_view, std::string_view>> image_content_type(std::string_view bytes) {
  // Three bytes is the shortest signature tested, the JPEG one; the longer formats check their own
  // minimum.
  if (bytes.size() < 3) return std::nullopt;
  if (bytes.size() >= 8 && bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) {
    return std::pair{std::string_view("image/png"), std::string_view("png")};
  }
  if (bytes.starts_with("\xFF\xD8\xFF")) return std::pair{std::string_view("image/jpeg"), std::string_view("jpg")};
  if (bytes.size() >= 6 && (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a"))) {
    return std::pair{std::string_view("image/gif"), std::string_view("gif")};
  }
  // WebP needs two marks, "RIFF" at offset 0 and "WEBP" at offset 8, because other formats such as
  // WAV also start with "RIFF".
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
    return std::pair{std::string_view("image/webp"), std::string_view("webp")};
  }
  return std::nullopt;
}

}  // namespace corvexa::api::routes::media
