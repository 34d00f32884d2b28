#include "api/dashboard/dashboard_files.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/env.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"

namespace corvexa::api::dashboard {

namespace {

constexpr std::array<std::string_view, 4> kSwitchOn = {"1", "on", "yes", "true"};

// Suffix to Content-Type, tested in this order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kContentTypes = {{
    {".js", "application/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".ico", "image/x-icon"},
    {".json", "application/json; charset=utf-8"},
    {"", "application/octet-stream"},
}};

// `relative` below "<home>/dashboard", opened without following any link
// below the folder; nothing on any failure.
std::optional<std::string> read_disk_file(const std::filesystem::path& folder, std::string_view relative) {
  auto fd = core::open_beneath(folder, std::filesystem::path(relative), O_RDONLY);
  if (!fd) return std::nullopt;
  auto bytes = core::read_regular_file(*fd, folder / relative, kMaxDiskFileBytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// An on-disk copy whose shell reads as text without the display name belongs
// to another build, and none of its files are used. An unreadable shell does
// not disqualify the folder.
bool disk_copy_is_ours(const std::filesystem::path& folder) {
  const auto shell = read_disk_file(folder, "index.html");
  if (!shell || !core::is_valid_utf8(*shell)) return true;
  return shell->find(kDisplayName) != std::string::npos;
}

}  // namespace

bool embedded_only_mode() {
  const auto value = core::env_var_named(kEmbeddedOnlyEnv);
  if (!value) return false;
  const std::string folded = core::to_lower(core::trim_white_space(*value));
  return std::find(kSwitchOn.begin(), kSwitchOn.end(), folded) != kSwitchOn.end();
}

std::filesystem::path dashboard_sync_error_path(const std::filesystem::path& home) {
  return home / kDiskFolder / ".sync-error";
}

std::optional<std::string> resolve_dashboard_file(const EmbeddedTree& tree, const std::filesystem::path& home,
                                                  std::string_view relative) {
  if (const auto embedded = tree.find(relative)) return std::string(*embedded);
  if (embedded_only_mode()) return std::nullopt;
  const std::filesystem::path folder = home / kDiskFolder;
  if (!disk_copy_is_ours(folder)) return std::nullopt;
  return read_disk_file(folder, relative);
}

bool is_valid_asset_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return false;
  if (path.starts_with('/') || path.starts_with('\\')) return false;
  bool any_segment = false;
  while (true) {
    const std::size_t end = path.find_first_of("/\\");
    const std::string_view segment = path.substr(0, end);
    if (segment == "." || segment == "..") return false;
    any_segment = any_segment || !segment.empty();
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return any_segment;
}

std::string_view content_type_for(std::string_view path) {
  for (const auto& [suffix, type] : kContentTypes) {
    if (path.ends_with(suffix)) return type;
  }
  return kContentTypes.back().second;
}

void sync_dashboard(const std::filesystem::path& /*home*/) {
  if (embedded_only_mode()) {
    core::log::event(core::log::Level::Info,
                     "DASHBOARD_EMBEDDED_ONLY is set; skipping dashboard sync and serving embedded assets only");
    return;
  }
  core::log::event(core::log::Level::Info, "Skipping upstream dashboard sync; serving local/embedded Radur Ostrel assets");
}

}  // namespace corvexa::api::dashboard
