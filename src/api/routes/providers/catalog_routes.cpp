// The catalogue's sync from the content registry checkout and its status,
// and the detection of a local Ollama server.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "api/http/json_body.h"
#include "api/routes/providers/provider_helpers.h"
#include "api/routes/providers/provider_routes.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/fs.h"
#include "core/fs_capped.h"
#include "core/http/http_client.h"
#include "core/http/proxied_client.h"
#include "core/serde/json_text.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/time.h"
#include "kernel/boot/registry_sync.h"
#include "types/model/provider_catalog.h"

namespace corvexa::api::routes::providers {

namespace {

namespace fs = std::filesystem;
using runtime::catalog::ModelCatalog;
using Level = core::log::Level;

// The largest registry catalogue file read.
constexpr std::size_t kMaxRegistryCatalogBytes = 4 * 1024 * 1024;
// The most registry catalogue files one sync reads.
constexpr std::size_t kMaxRegistryCatalogFiles = 2000;
constexpr std::chrono::seconds kOllamaDetectTimeout{3};
constexpr std::string_view kOllamaTagsUrl = "http://127.0.0.1:11434/api/tags";

struct SyncResult {
  std::size_t files = 0;
  std::size_t models = 0;
  std::string timestamp;
};

std::expected<SyncResult, std::string> sync_catalog_to(const fs::path& home) {
  std::error_code ec;
  fs::create_directories(home / "cache" / "catalog", ec);
  if (ec) return std::unexpected("Failed to create cache meta dir: " + ec.message());
  // The checkout is refreshed as boot does, and its content fanned out.
  kernel::sync_registry(home);
  SyncResult result;
  const fs::path dir = home / "registry" / "providers";
  if (!fs::is_directory(dir, ec)) {
    core::log::event(Level::Warn, "registry/providers missing \u2014 returning empty catalog result",
                     {{"path", dir.string()}});
  } else {
    fs::directory_iterator it(dir, ec);
    if (ec) {
      core::log::event(Level::Warn, "failed to scan provider catalogs", {{"path", dir.string()}, {"error", ec.message()}});
    }
    for (fs::directory_iterator end; !ec && it != end && result.files < kMaxRegistryCatalogFiles;
         it.increment(ec)) {
      const fs::path path = it->path();
      if (path.extension() != ".toml") continue;
      auto text = core::read_file_capped(path, kMaxRegistryCatalogBytes);
      if (!text) {
        core::log::event(Level::Warn, "failed to read provider catalog",
                         {{"path", path.string()}, {"error", text.error().display()}});
        continue;
      }
      auto file = types::parse_catalog_file(*text);
      if (!file) {
        core::log::event(Level::Warn, "failed to parse provider catalog",
                         {{"path", path.string()}, {"error", file.error().display()}});
        continue;
      }
      ++result.files;
      result.models += file->models.size();
    }
  }
  result.timestamp = core::format_rfc3339_offset(core::now_utc());
  std::ofstream(home / "cache" / "catalog" / ".last_sync", std::ios::trunc) << result.timestamp;
  return result;
}

HttpResponse catalog_update(const AppState& state) {
  auto* catalogue = catalogue_of(state);
  if (catalogue == nullptr) return radur::kernel_unavailable();
  const auto config = state.kernel->config_ref();
  const fs::path home = state.kernel->home_dir();
  auto synced = sync_catalog_to(home);
  if (!synced) {
    HttpResponse scrubbed = scrubbed_provider_error("catalog_update", synced.error());
    return json_response(Json{{"message", "Internal server error"}, {"status", "error"}}, scrubbed.status);
  }
  const auto urls = config->provider_urls;
  catalogue->update_model_catalog([&](ModelCatalog& catalog) {
    catalog.load_cached_catalog_for(home);
    for (const auto& [id, url] : urls) {
      if (catalog.get_provider(id) != nullptr) catalog.set_provider_url(id, url);
    }
  });
  catalogue->redetect_provider_auth();
  return json_response(Json{{"status", "ok"},
                            {"files_downloaded", synced->files},
                            {"models_count", synced->models},
                            {"timestamp", synced->timestamp}});
}

HttpResponse catalog_status(const AppState& state) {
  auto text = core::read_file_capped(state.kernel->home_dir() / "cache" / "catalog" / ".last_sync", 4096);
  return json_response(Json{{"last_sync", text ? Json(*text) : Json()}});
}

HttpResponse detect_ollama() {
  const Json none = Json{{"available", false}, {"models", Json::array()}};
  static const core::http::HttpClient client(core::http::proxied_client_builder());
  core::http::Request request;
  request.url = std::string(kOllamaTagsUrl);
  request.deadline = core::http::Clock::now() + kOllamaDetectTimeout;
  const auto answer = client.send(request);
  if (!answer || !answer->is_success()) return json_response(none);
  auto body = core::serde::parse_json(answer->body);
  if (!body) {
    core::log::event(Level::Warn, "Ollama responded but JSON parse failed: " + body.error().display());
    return json_response(Json{{"available", true}, {"models", Json::array()}});
  }
  Json names = Json::array();
  using core::serde::Kind;
  const auto* models = body->kind() == Kind::Map ? core::serde::find(body->as_map(), "models") : nullptr;
  if (models != nullptr && models->kind() == Kind::Array) {
    for (const auto& model : models->as_array()) {
      const auto* name = model.kind() == Kind::Map ? core::serde::find(model.as_map(), "name") : nullptr;
      if (name != nullptr && name->kind() == Kind::String) names.push_back(name->as_string());
    }
  }
  return json_response(Json{{"available", true}, {"models", std::move(names)}});
}

}  // namespace

void register_catalog_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/catalog/update", Method::Post, [state](HttpRequest&) { return catalog_update(*state); });
  table.add("/catalog/status", Method::Get, [state](HttpRequest&) { return catalog_status(*state); });
  table.add("/providers/ollama/detect", Method::Get, [](HttpRequest&) { return detect_ollama(); });
}

}  // namespace corvexa::api::routes::providers
