#include "runtime/tools/workspace/artifact_store.h"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/core.h>

#include "core/digest.h"
#include "core/env.h"
#include "core/fs.h"
#include "core/log.h"

namespace corvexa::runtime::tools::workspace {
namespace {

// The first `max` bytes of `text` as UTF-8, invalid sequences replaced.
std::string preview_of(std::string_view text, std::size_t max) {
  const std::string_view head = text.substr(0, std::min(max, text.size()));
  std::string out;
  out.reserve(head.size());
  std::size_t i = 0;
  while (i < head.size()) {
    const auto lead = static_cast<unsigned char>(head[i]);
    std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    bool valid = len != 0 && i + len <= head.size();
    for (std::size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(head[i + k]) & 0xC0) == 0x80;
    if (valid) {
      out.append(head.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

std::filesystem::path default_artifact_storage_dir() {
  if (auto home = core::env_get("CORVEXA_HOME")) return std::filesystem::path(*home) / "data" / "artifacts";
  std::filesystem::path base;
  if (auto user_home = core::env_get("HOME")) {
    base = *user_home;
  } else {
    std::error_code ec;
    base = std::filesystem::temp_directory_path(ec);
  }
  return base / ".corvexa" / "data" / "artifacts";
}

std::expected<std::string, std::string> write_artifact(std::string_view content, const std::filesystem::path& dir,
                                                       std::uint64_t max_bytes) {
  if (content.size() > max_bytes) {
    return std::unexpected(fmt::format("artifact of {} bytes exceeds the limit of {} bytes", content.size(), max_bytes));
  }
  const std::string hex = core::sha256_hex(content);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), ec.message()));
  const std::filesystem::path target = dir / hex;
  if (!std::filesystem::exists(target, ec)) {
    if (auto written = core::atomic_write(target, content); !written) return std::unexpected(written.error().display());
  }
  return "sha256:" + hex;
}

std::optional<std::string> maybe_spill(std::string_view tool_use_id, std::string_view content,
                                       std::uint64_t threshold, std::uint64_t max_bytes,
                                       const std::filesystem::path& dir) {
  if (content.size() <= threshold) return std::nullopt;
  auto handle = write_artifact(content, dir, max_bytes);
  if (!handle) {
    core::log::event(core::log::Level::Warn, "artifact spill failed, falling back to truncation",
                     {{"tool", tool_use_id}, {"error", handle.error()}});
    return std::nullopt;
  }
  return fmt::format(
      "[tool_result: {} | {} | {} bytes | preview:]\n{}\n-- truncated. Use read_artifact(\"{}\", offset, length) to "
      "fetch the rest.",
      tool_use_id, *handle, content.size(), preview_of(content, kSpillPreviewBytes), *handle);
}

}  // namespace corvexa::runtime::tools::workspace
