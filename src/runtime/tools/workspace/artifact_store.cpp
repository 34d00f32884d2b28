/*
 * Moves oversized tool output into files named by the digest of their content and, separately,
 * clears aged files out of a folder. maybe_spill decides by length, lets write_artifact store the
 * content and builds the stub around the returned handle and a preview. The eviction pass collects
 * its failures in a report and carries on with the next file; run_startup_gc_once starts it
 * through the caller's spawn function and logs that report. The one piece of shared state is an
 * atomic flag that limits the startup pass to one per process.
 */
#include "runtime/tools/workspace/artifact_store.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <system_error>

#include <fmt/core.h>

#include "core/digest.h"
#include "core/env.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"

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
    // The high bits of the lead byte give the sequence length: 0xE2 >> 4 is 0xE, so three bytes. A
    // continuation byte or other impossible lead gives 0, which counts as invalid.
    std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // A character cut by `max` fails this bound. If the head ends after E2 82 of a three-byte
    // character, both bytes are replaced one by one, so the output can be longer than `max`.
    bool valid = len != 0 && i + len <= head.size();
    for (std::size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(head[i + k]) & 0xC0) == 0x80;
    if (valid) {
      out.append(head.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Moves on by a single byte, so that a valid character right behind a broken one is still
      // found.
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
    // The error_code form does not throw; on failure it gives an empty path, and the result is
    // then relative to the current directory.
    base = std::filesystem::temp_directory_path(ec);
  }
  return base / ".corvexa" / "data" / "artifacts";
}

std::expected<std::string, std::string> write_artifact(std::string_view content, const std::filesystem::path& dir,
                                                       std::uint64_t max_bytes) {
  // Tested before hashing and before the folder is created, so refused content leaves no trace.
  // Content of exactly `max_bytes` is accepted.
  if (content.size() > max_bytes) {
    return std::unexpected(fmt::format("artifact of {} bytes exceeds the limit of {} bytes", content.size(), max_bytes));
  }
  const std::string hex = core::sha256_hex(content);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), ec.message()));
  const std::filesystem::path target = dir / hex;
  // The name is the digest, so an existing file stands for the same content and needs no second
  // write. If the lookup itself fails, exists answers false and the write is attempted, which
  // reports its own error.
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
    // The caller can't tell this from content that was short enough, so it has to apply its own
    // length limit afterwards.
    return std::nullopt;
  }
  return fmt::format(
      "[tool_result: {} | {} | {} bytes | preview:]\n{}\n-- truncated. Use read_artifact(\"{}\", offset, length) to "
      "fetch the rest.",
      tool_use_id, *handle, content.size(), preview_of(content, kSpillPreviewBytes), *handle);
}

namespace {

// Set by the first run_startup_gc_once that starts a pass.
std::atomic<bool> startup_gc_fired{false};

bool gc_candidate(const std::string& name) {
  return name.size() >= 4 && core::is_valid_utf8(name) && (name.ends_with(".bin") || name.ends_with(".tmp"));
}

}  // namespace

GcReport run_gc_pass(const std::filesystem::path& dir, std::chrono::seconds max_age,
                     std::chrono::system_clock::time_point now) {
  GcReport report;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory) {
      report.errors.push_back(fmt::format("read_dir {}: {}", dir.string(), ec.message()));
    }
    return report;
  }
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!gc_candidate(name)) continue;
    ++report.scanned;
    std::error_code stat_ec;
    const auto status = std::filesystem::symlink_status(it->path(), stat_ec);
    // Skips the second query when the first failed, which keeps the first error for the report.
    const auto changed = stat_ec ? std::filesystem::file_time_type{} : std::filesystem::last_write_time(it->path(), stat_ec);
    if (stat_ec) {
      report.errors.push_back(fmt::format("stat {}: {}", name, stat_ec.message()));
      continue;
    }
    const auto changed_at = std::chrono::file_clock::to_sys(changed);
    // A file aged exactly `max_age` stays: with 3,600 seconds, one changed 3,600 seconds ago is
    // kept and one changed 3,601 seconds ago goes.
    if (changed_at >= now || now - changed_at <= max_age) continue;
    // The size has to be read before the removal. Anything but a regular file, such as a link,
    // counts as 0 bytes.
    const std::uint64_t size =
        std::filesystem::is_regular_file(status) ? std::filesystem::file_size(it->path(), stat_ec) : 0;
    std::error_code remove_ec;
    // remove answers false without an error when the file is already gone; that is not reported as
    // a failure, and the file still counts as evicted.
    if (!std::filesystem::remove(it->path(), remove_ec) && remove_ec) {
      report.errors.push_back(fmt::format("remove {}: {}", name, remove_ec.message()));
      continue;
    }
    ++report.evicted;
    report.bytes_freed += stat_ec ? 0 : size;
  }
  return report;
}

bool run_startup_gc_once(const std::filesystem::path& dir, std::chrono::seconds max_age,
                         const std::function<void(std::function<void()>)>& spawn) {
  // exchange sets the flag and reads the old value in one step, so of several simultaneous callers
  // just one sees false and goes on.
  if (startup_gc_fired.exchange(true)) return false;
  // `dir` and `max_age` are captured by value because the body may run after this call has
  // returned.
  spawn([dir, max_age] {
    using core::log::Level;
    GcReport report;
    try {
      report = run_gc_pass(dir, max_age, std::chrono::system_clock::now());
    } catch (const std::exception& e) {
      core::log::event(Level::Warn, "artifact GC: blocking task panicked", {{"error", e.what()}, {"dir", dir.string()}});
      return;
    }
    for (const std::string& error : report.errors) {
      core::log::event(Level::Warn, "artifact GC: per-file error", {{"dir", dir.string()}, {"error", error}});
    }
    core::log::event(Level::Info, "artifact GC: startup pass complete",
                     {{"dir", dir.string()},
                      {"scanned", report.scanned},
                      {"evicted", report.evicted},
                      {"bytes_freed", report.bytes_freed},
                      {"errors", static_cast<std::uint64_t>(report.errors.size())}});
  });
  return true;
}

}  // namespace corvexa::runtime::tools::workspace
