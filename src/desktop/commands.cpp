#include "desktop/commands.h"

#include <algorithm>
#include <array>

#include <boost/url/parse.hpp>

#include "core/env.h"
#include "core/fs.h"
#include "core/owner_only.h"
#include "core/text.h"
#include "core/http/http_client.h"
#include "core/http/status_text.h"
#include "core/log.h"
#include "desktop/autostart.h"
#include "desktop/connection_page.h"
#include "desktop/embedded_start.h"
#include "desktop/connection_preference.h"
#include "desktop/home_contract.h"
#include "desktop/startup_decision.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/radur_lifecycle_port.h"
#include "types/identity/ids.h"
#include "types/manifest/forms/radur_manifest_toml.h"

namespace corvexa::desktop {

namespace {

using core::log::Level;

constexpr std::string_view kNoLocalServer = "No local server running";

struct CommandInfo {
  std::string_view name;
  bool task;
};

constexpr std::array<CommandInfo, 15> kCommands = {{
    {"get_port", false},          {"get_status", false},        {"get_radur_count", false},
    {"import_radur_toml", false}, {"import_skill_file", false}, {"get_autostart", false},
    {"set_autostart", false},     {"check_for_updates", true},  {"install_update", true},
    {"open_config_dir", false},   {"open_logs_dir", false},     {"uninstall_app", true},
    {"test_connection", true},    {"connect_remote", true},     {"start_local", true},
}};

// A manifest is a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxImportedManifestBytes = 1024 * 1024;

// The local path a dialog's answer names: a path as it is, a file: URI
// decoded; none for any other URI.
std::optional<std::filesystem::path> local_path_of(const std::string& chosen) {
  if (chosen.starts_with('/')) return std::filesystem::path(chosen);
  constexpr std::string_view kFileScheme = "file://";
  if (!chosen.starts_with(kFileScheme)) return std::nullopt;
  auto url = boost::urls::parse_uri(chosen);
  if (!url || !url->host().empty()) return std::nullopt;
  return std::filesystem::path(std::string(url->path()));
}

const CommandInfo* find_command(std::string_view name) {
  for (const auto& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::string status_text(int status) {
  const auto reason = core::http::reason_phrase(status);
  return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + std::string(reason);
}

// A named argument of the wanted JSON type, or the bridge's refusal.
template <class T>
std::expected<T, std::string> argument(std::string_view command, const Json& args, const char* key) {
  const auto refuse = [&](std::string_view why) {
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                           "`: " + std::string(why));
  };
  if (!args.is_object() || !args.contains(key)) return refuse("command " + std::string(command) + " missing required key " + key);
  const Json& value = args.at(key);
  if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return refuse("expected a boolean");
    return value.get<bool>();
  } else {
    if (!value.is_string()) return refuse("expected a string");
    return value.get<std::string>();
  }
}

// GET <url>/api/health within the probe's time-out.
std::expected<core::http::Response, core::http::HttpError> probe_health(const std::string& url) {
  static const core::http::HttpClient client;
  core::http::Request request;
  request.url = url + "/api/health";
  request.deadline = core::http::Clock::now() + kRemoteProbeTimeout;
  request.max_body_bytes = 1024 * 1024;
  return client.send(request);
}

}  // namespace

UpdateSetup default_update_setup() { return UpdateSetup{updater_settings_in_force(), appimage_installer()}; }

DesktopCommands::DesktopCommands(DesktopState& state, WindowControl& window, DesktopContext context,
                                 UpdateSetup updates)
    : state_(state), window_(window), context_(std::move(context)), updates_(std::move(updates)) {}

bool DesktopCommands::is_command(std::string_view name) { return find_command(name) != nullptr; }

bool DesktopCommands::runs_as_task(std::string_view name) {
  const auto* command = find_command(name);
  return command != nullptr && command->task;
}

std::expected<Json, std::string> DesktopCommands::invoke(std::string_view name, const Json& args) {
  if (!is_command(name)) return std::unexpected("command " + std::string(name) + " not found");
  if (name == "get_port") {
    const auto port = state_.port.get();
    if (!port) return std::unexpected(std::string(kNoLocalServer));
    return Json(*port);
  }
  if (name == "get_status") return get_status();
  if (name == "get_radur_count") {
    const auto slot = state_.kernel.get();
    if (!slot) return std::unexpected(std::string(kNoLocalServer));
    return Json(slot->kernel->gauges().agents_total);
  }
  if (name == "get_autostart") {
    auto enabled = autostart_enabled();
    if (!enabled) return std::unexpected(enabled.error());
    return Json(*enabled);
  }
  if (name == "set_autostart") {
    const auto enabled = argument<bool>(name, args, "enabled");
    if (!enabled) return std::unexpected(enabled.error());
    if (auto changed = set_autostart_enabled(*enabled); !changed) return std::unexpected(changed.error());
    auto now = autostart_enabled();
    if (!now) return std::unexpected(now.error());
    return Json(*now);
  }
  if (name == "open_config_dir") return open_dir(context_.home, "config");
  if (name == "open_logs_dir") return open_dir(context_.home / "logs", "logs");
  if (name == "check_for_updates") {
    auto checked = check_for_update(updates_.settings);
    if (!checked) return std::unexpected(checked.error());
    return update_check_json(*checked);
  }
  if (name == "install_update") {
    if (auto installed = download_and_install_update(updates_.settings, updates_.installer); !installed) {
      return std::unexpected(installed.error());
    }
    return Json(nullptr);
  }
  if (name == "import_radur_toml") return import_radur_toml();
  if (name == "import_skill_file") {
    // Skills have no registry in this build to reload: a copied file would
    // never be offered, so the import is not offered either.
    return std::unexpected(std::string(name) + " not available");
  }
  if (name == "uninstall_app") return uninstall_app();
  if (name == "start_local") {
    const auto remember = argument<bool>(name, args, "remember");
    if (!remember) return std::unexpected(remember.error());
    return start_local(*remember);
  }
  if (name == "connect_remote") {
    const auto url = argument<std::string>(name, args, "url");
    if (!url) return std::unexpected(url.error());
    const auto remember = argument<bool>(name, args, "remember");
    if (!remember) return std::unexpected(remember.error());
    return connect_remote(*url, *remember);
  }
  const auto url = argument<std::string>(name, args, "url");
  if (!url) return std::unexpected(url.error());
  return test_connection(*url);
}

std::expected<Json, std::string> DesktopCommands::get_status() const {
  const auto port = state_.port.get();
  if (!port) return std::unexpected(std::string(kNoLocalServer));
  const auto slot = state_.kernel.get();
  if (!slot) return std::unexpected(std::string(kNoLocalServer));
  const auto uptime =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - slot->since).count();
  Json status = Json::object();
  status["status"] = "running";
  status["port"] = *port;
  status["agents"] = slot->kernel->gauges().agents_total;
  status["uptime_secs"] = uptime;
  return status;
}

std::expected<Json, std::string> DesktopCommands::open_dir(const std::filesystem::path& dir, std::string_view what) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("Failed to create " + std::string(what) + " dir: " + ec.message());
  if (auto opened = window_.open_externally(dir.string()); !opened) {
    return std::unexpected("Failed to open directory: " + opened.error());
  }
  return Json(nullptr);
}

std::expected<Json, std::string> DesktopCommands::start_local(bool remember) {
  core::log::event(Level::Info, "Starting local Radur Ostrel server...");
  if (auto owner = running_daemon_url(context_.home)) {
    return std::unexpected(home_owned_message(*owner));
  }
  // A server stopped by "Change Server..." releases the home's lock last;
  // give it the stop's time to do so.
  state_.stopper.wait_all(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  auto handle = start_desktop_server(context_.home, context_.listen);
  if (!handle) return std::unexpected(std::string(kLocalStartFailed) + handle.error());
  const std::uint16_t port = (*handle)->port();
  const std::string url = local_dashboard_url(port);
  install_local_server(state_, std::move(*handle));
  if (remember) save_preference(context_.home, ConnectionPreference{"local", std::nullopt});
  core::log::event(Level::Info, "Local server running on port " + std::to_string(port));
  window_.show_dashboard(url);
  return Json(nullptr);
}

std::expected<Json, std::string> DesktopCommands::connect_remote(const std::string& raw, bool remember) {
  const std::string url(trim_trailing_slashes(raw));
  if (auto valid = validate_server_url(url); !valid) return std::unexpected(valid.error());
  const auto response = probe_health(url);
  if (!response) return std::unexpected("Cannot reach server: " + response.error().display());
  if (!response->is_success()) return std::unexpected("Server returned " + status_text(response->status));
  if (remember) save_preference(context_.home, ConnectionPreference{"remote", url});
  install_remote(state_, url);
  core::log::event(Level::Info, "Connecting to remote server: " + core::log::redact_url(url));
  window_.show_dashboard(url);
  return Json(nullptr);
}

std::expected<Json, std::string> DesktopCommands::test_connection(const std::string& raw) const {
  const std::string url(trim_trailing_slashes(raw));
  if (auto valid = validate_server_url(url); !valid) return std::unexpected(valid.error());
  const auto response = probe_health(url);
  if (!response) return std::unexpected("Connection failed: " + response.error().display());
  if (!response->is_success()) return std::unexpected("Server returned status " + status_text(response->status));
  try {
    return Json::parse(response->body);
  } catch (const Json::exception& error) {
    return std::unexpected("Invalid response: " + std::string(error.what()));
  }
}

std::expected<Json, std::string> DesktopCommands::import_radur_toml() {
  const auto chosen = window_.choose_file("Import Radur Manifest", "TOML files", {"toml"});
  if (!chosen) return std::unexpected(std::string("No file selected"));
  const auto path = local_path_of(*chosen);
  if (!path) return std::unexpected(std::string("Invalid file path"));
  std::error_code ec;
  const auto size = std::filesystem::file_size(*path, ec);
  if (!ec && size > kMaxImportedManifestBytes) {
    return std::unexpected("Failed to read file: larger than " + std::to_string(kMaxImportedManifestBytes) + " bytes");
  }
  auto text = core::read_file(*path);
  if (!text) return std::unexpected("Failed to read file: " + text.error().display());
  if (!core::is_valid_utf8(*text)) return std::unexpected(std::string("Failed to read file: stream did not contain valid UTF-8"));
  auto manifest = types::manifest_from_toml_text(*text);
  if (!manifest) return std::unexpected("Invalid agent manifest: " + manifest.error().display());
  const std::string name = manifest->name;
  if (name.empty()) return std::unexpected(std::string("Invalid agent manifest: name must not be empty"));
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  if (!plain) {
    return std::unexpected("Invalid agent manifest: name " + core::quote_escaped(name) +
                           " may only contain ASCII letters, digits, '-' and '_'");
  }
  if (auto valid = types::validate_radur_name(name); !valid) {
    return std::unexpected("Invalid agent manifest: " + valid.error().display());
  }
  const std::filesystem::path dir = context_.home / "workspaces" / "agents" / name;
  {
    const auto slot = state_.kernel.get();
    if (!slot) return std::unexpected(std::string(kNoLocalServer));
    const auto& lifecycle = slot->kernel->ports().lifecycle;
    if (!lifecycle) return std::unexpected(std::string(kNoLocalServer));
    if (auto spawned = lifecycle->spawn_radur(std::move(*manifest), std::nullopt); !spawned) {
      return std::unexpected("Failed to spawn agent: " + spawned.error().display());
    }
  }
  const std::string quoted = "\"" + name + "\"";
  if (auto made = core::create_private_directories(dir); !made) {
    return std::unexpected("Radur " + quoted + " is running but its directory could not be created: " +
                           made.error().display());
  }
  if (auto written = core::atomic_write(dir / "radur.toml", *text); !written) {
    return std::unexpected("Radur " + quoted + " is running but its manifest could not be saved: " +
                           written.error().display());
  }
  core::log::event(Level::Info, "Imported and spawned agent " + quoted);
  return Json(name);
}

std::expected<Json, std::string> DesktopCommands::uninstall_app() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("Cannot locate executable: " + ec.message());
  const auto appimage = core::env_get("APPIMAGE");
  const bool is_appimage = exe.string().ends_with(".AppImage") || (appimage && !appimage->empty());
  if (is_appimage) {
    const std::filesystem::path target = appimage && !appimage->empty() ? std::filesystem::path(*appimage) : exe;
    std::filesystem::remove(target, ec);
    if (ec) return std::unexpected("Failed to remove AppImage: " + ec.message());
    window_.request_exit();
    return Json(nullptr);
  }
  struct Remover {
    std::string_view path;
    std::string_view command;
  };
  constexpr std::array<Remover, 3> kRemovers = {{
      {"/usr/bin/apt", "sudo apt remove radur-ostrel"},
      {"/usr/bin/dnf", "sudo dnf remove corvexa-desktop"},
      {"/usr/bin/pacman", "sudo pacman -R corvexa-desktop"},
  }};
  std::string suggestion = "use your distro's package manager to remove corvexa-desktop";
  for (const auto& remover : kRemovers) {
    if (std::filesystem::exists(remover.path, ec)) {
      suggestion = remover.command;
      break;
    }
  }
  return std::unexpected("To uninstall Radur Ostrel, run in a terminal: " + suggestion);
}

}  // namespace corvexa::desktop
