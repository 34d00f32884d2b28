#include "runtime/sandbox/mount_confinement.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace corvexa::runtime::sandbox {
namespace {

namespace fs = std::filesystem;

// Metadata readable, links followed.
bool readable(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

// The resolved form of `path`, through its nearest existing ancestor when it
// does not exist yet.
std::expected<std::string, std::string> canonical_form(std::string_view text) {
  const fs::path path{std::string(text)};
  std::error_code ec;
  if (readable(path)) {
    fs::path resolved = fs::canonical(path, ec);
    if (ec) return std::unexpected(fmt::format("Cannot canonicalize bind mount path '{}': {}", text, ec.message()));
    return resolved.string();
  }
  std::vector<fs::path> missing;  // the names left behind, deepest first
  fs::path ancestor = path;
  while (!readable(ancestor)) {
    if (!ancestor.has_relative_path()) {
      return std::unexpected(fmt::format("Bind mount path has no existing ancestor: {}", text));
    }
    if (!ancestor.filename().empty()) missing.push_back(ancestor.filename());
    ancestor = ancestor.parent_path();
  }
  fs::path resolved = fs::canonical(ancestor, ec);
  if (ec) {
    return std::unexpected(
        fmt::format("Cannot canonicalize ancestor of bind mount path '{}': {}", text, ec.message()));
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved /= *it;
  return resolved.string();
}

}  // namespace

bool path_is_within(std::string_view path, std::string_view base) {
  if (base.ends_with('/')) base.remove_suffix(1);
  if (path.size() < base.size() || !path.starts_with(base)) return false;
  if (path.size() == base.size()) return true;
  return path[base.size()] == '/';
}

bool mount_overlaps_blocked(std::string_view mount, std::string_view blocked) {
  return path_is_within(mount, blocked) || path_is_within(blocked, mount);
}

bool canonical_mount_overlaps_blocked(std::string_view canonical_mount, std::string_view blocked) {
  if (mount_overlaps_blocked(canonical_mount, blocked)) return true;
  std::error_code ec;
  const fs::path resolved = fs::canonical(fs::path(std::string(blocked)), ec);
  return !ec && mount_overlaps_blocked(canonical_mount, resolved.string());
}

std::expected<void, std::string> check_bind_mount(std::string_view mount_path,
                                                  std::span<const std::string> configured) {
  if (mount_path.empty() || !mount_path.starts_with('/')) {
    return std::unexpected(fmt::format("Bind mount path must be absolute: {}", mount_path));
  }
  for (const auto& component : fs::path(std::string(mount_path))) {
    if (component == "..") return std::unexpected(fmt::format("Bind mount path contains '..': {}", mount_path));
  }
  for (std::string_view blocked : kBuiltinBlockedMounts) {
    if (mount_overlaps_blocked(mount_path, blocked)) {
      return std::unexpected(fmt::format("Bind mount to '{}' is blocked for security", blocked));
    }
  }
  for (const std::string& blocked : configured) {
    if (mount_overlaps_blocked(mount_path, blocked)) {
      return std::unexpected(fmt::format("Bind mount to '{}' is blocked by configuration", blocked));
    }
  }
  auto canonical = canonical_form(mount_path);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  auto leaks = [&](std::string_view blocked) { return canonical_mount_overlaps_blocked(*canonical, blocked); };
  bool blocked = false;
  for (std::string_view entry : kBuiltinBlockedMounts) blocked = blocked || leaks(entry);
  for (const std::string& entry : configured) blocked = blocked || leaks(entry);
  if (blocked) {
    return std::unexpected(
        fmt::format("Bind mount resolves to blocked path via symlink: {} \u2192 {}", mount_path, *canonical));
  }
  return {};
}

}  // namespace corvexa::runtime::sandbox
