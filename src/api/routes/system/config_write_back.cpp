/*
 * Carries a caller's edit from the file on disk to the running kernel, and turns any failure into
 * an HTTP answer. rewrite_config_locked does all its checks on text in memory and touches the disk
 * only once they pass. Failures travel as ConfigWriteError, whose kind config_write_error_answer
 * maps to a status.
 */
#include "api/routes/system/config_write_back.h"

#include <filesystem>
#include <system_error>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "core/fs.h"
#include "core/log.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/system_port.h"
#include "kernel/config/config_loader.h"
#include "kernel/config/config_write.h"

namespace corvexa::api::routes::system {
namespace {

using Kind = ConfigWriteError::Kind;

constexpr std::string_view kManagedText = "configuration is managed by the deployment";

}  // namespace

void back_up_config_file(const std::filesystem::path& path) {
  if (!path.has_parent_path()) return;
  std::error_code ec;
  const auto dir = path.parent_path() / "backups";
  std::filesystem::create_directories(dir, ec);
  // On a first write there is no file yet, hence nothing to copy.
  if (ec || !std::filesystem::exists(path, ec)) return;
  // Only one earlier version is kept. Without overwrite_existing, each backup after the first
  // would fail because the target exists.
  std::filesystem::copy_file(path, dir / "config.toml.prev", std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) core::log::event(core::log::Level::Warn, "failed to back up config.toml", {{"error", ec.message()}});
}

// A Managed error's message is a path, so the fixed sentence stands in for it.
std::string ConfigWriteError::display() const { return kind == Kind::Managed ? std::string(kManagedText) : message; }

std::expected<void, ConfigWriteError> rewrite_config_locked(const AppState& state, const ConfigEdit& edit,
                                                            const AfterConfigWrite& after_write) {
  const auto fail = [](Kind kind, std::string message) {
    return std::unexpected(ConfigWriteError{kind, std::move(message)});
  };
  const std::filesystem::path path = state.kernel->config_path();
  if (kernel::config_mode()) return fail(Kind::Managed, path.string());
  const auto& system = state.kernel->ports().system;
  // Checked before any work, since the reload at the end needs this port; otherwise a new file
  // could be written that nothing loads.
  if (!system) return fail(Kind::Internal, "kernel unavailable");

  std::string text;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    auto read = core::read_file(path);
    if (!read) return fail(Kind::Internal, "could not read existing config.toml: " + read.error().display());
    text = std::move(*read);
  }
  auto editor = core::toml::Editor::open(std::move(text));
  if (!editor) return fail(Kind::Internal, "config.toml is not valid TOML \u2014 refusing to overwrite: " + editor.error().message);
  // The edit changes only the editor's copy. Its error is passed on with its kind intact, so the
  // edit itself decides between 400, 404 and 409.
  if (auto edited = edit(*editor); !edited) return std::unexpected(std::move(edited.error()));
  const std::string rendered = editor->text();
  auto reread = types::kernel_config_from_toml(rendered);
  if (!reread) return fail(Kind::Internal, "invalid config after edit: " + reread.error().display());
  // Clamping affects only the parsed configuration handed to after_write. The file receives the
  // rendered text, with out-of-range values as the edit left them.
  reread->clamp_bounds();

  // Placed after every check, so a refused edit does not replace the last backup.
  back_up_config_file(path);
  if (auto written = kernel::atomic_write_config(path, rendered); !written) {
    return fail(Kind::Internal, "write failed: " + written.error().display());
  }
  // The callback is optional, and calling an empty std::function would throw. It has already run
  // if the reload then fails.
  if (after_write) after_write(*reread);
  if (auto reloaded = system->reload_config(); !reloaded) {
    core::log::event(core::log::Level::Warn, "config reload failed after write", {{"error", reloaded.error().display()}});
    return fail(Kind::Internal, "reload failed: " + reloaded.error().display());
  }
  return {};
}

HttpResponse managed_config_response(const std::filesystem::path& config_file) {
  Json body = Json::object();
  body["ok"] = false;
  body["error"] = kManagedText;
  body["code"] = "config_managed";
  body["source"] = config_file.string();
  return json_response(body, 423);
}

std::optional<HttpResponse> guard_config_write(const std::filesystem::path& config_file) {
  if (!kernel::config_mode()) return std::nullopt;
  return managed_config_response(config_file);
}

HttpResponse config_write_error_answer(const ConfigWriteError& error) {
  switch (error.kind) {
    case Kind::Invalid: return to_response(ApiErrorResponse::bad_request(error.message));
    case Kind::NotFound: return to_response(ApiErrorResponse::not_found(error.message));
    case Kind::Conflict: return to_response(ApiErrorResponse::conflict(error.message));
    // The message converts to a path here and becomes the body's "source".
    case Kind::Managed: return managed_config_response(error.message);
    case Kind::Internal: break;
  }
  return to_response(ApiErrorResponse::internal(error.message));
}

}  // namespace corvexa::api::routes::system
