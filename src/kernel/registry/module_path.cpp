/*
 * Checks the module path named in a manifest and turns a path into a location on disk. refusal
 * returns the reason for the first rule broken, or nothing, and validate_manifest_module_path logs
 * that reason and wraps it in an error. The checks work on the text alone and never look at the
 * disk. resolve_module_path is independent and repeats none of them.
 */
#include "kernel/registry/module_path.h"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/log.h"
#include "core/utf8.h"

namespace corvexa::kernel {

namespace {

bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

std::optional<std::string> refusal(std::string_view module) {
  const auto colon = module.find(':');
  // Only what follows the first colon is checked. `C:/m` is therefore seen as `/m` and refused as
  // absolute, while `x:C:/m` leaves `C:/m` for the drive check.
  const std::string_view path = colon == std::string_view::npos ? module : module.substr(colon + 1);
  if (path.empty()) return fmt::format("module path is empty: {}", module);
  for (std::size_t i = 0; i < path.size();) {
    const auto c = static_cast<unsigned char>(path[i]);
    char32_t cp = c;
    std::size_t len = 1;
    // Two-byte sequences are decoded because the controls 128 to 159 are encoded that way: C2 85
    // gives (2 << 6) | 5 = 133. Longer sequences encode no control character, so they are stepped
    // over with cp left at the lead byte, which is above 159.
    if (c >= 0xC0 && c < 0xE0 && i + 1 < path.size()) {
      cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(path[i + 1]) & 0x3Fu);
      len = 2;
    } else if (c >= 0xE0) {
      len = c >= 0xF0 ? 4 : 3;
    }
    if (is_control(cp)) return fmt::format("module path must not contain NUL or control characters: {}", module);
    i += len;
  }
  if (path.front() == '/' || path.front() == '\\') {
    return fmt::format("module path must be relative to the Corvexa home dir, not absolute: {}", module);
  }
  const auto a = static_cast<unsigned char>(path.front());
  if (path.size() >= 2 && path[1] == ':' && ((a >= 'a' && a <= 'z') || (a >= 'A' && a <= 'Z'))) {
    return fmt::format("module path must be relative, not a Windows drive path: {}", module);
  }
  // Backslashes count as separators, so `a\..\b` is caught as well. The messages quote the module
  // as it was given.
  std::string normal(path);
  for (auto& ch : normal) {
    if (ch == '\\') ch = '/';
  }
  std::size_t start = 0;
  // Whole parts are compared: `a/../b` is refused at its second part, while `a..b` passes. The
  // `<=` lets a trailing slash yield one last empty part.
  while (start <= normal.size()) {
    const auto end = normal.find('/', start);
    const std::string_view part(normal.data() + start, (end == std::string::npos ? normal.size() : end) - start);
    if (part == "..") return fmt::format("module path must not contain '..' traversal: {}", module);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, KernelError> validate_manifest_module_path(std::string_view module, std::string_view radur_name) {
  auto reason = refusal(module);
  if (!reason) return {};
  core::log::event(core::log::Level::Warn, "Rejecting manifest — invalid module path",
                   {{"radur", std::string(radur_name)}, {"reason", *reason}});
  return std::unexpected(KernelError(types::CorvexaError::internal("Invalid module path: " + *reason)));
}

std::filesystem::path resolve_module_path(std::string_view path, const std::filesystem::path& home_dir) {
  // An absolute path is used as it stands, without home_dir.
  if (path.starts_with('/')) return std::filesystem::path(path);
  return home_dir / path;
}

}  // namespace corvexa::kernel
