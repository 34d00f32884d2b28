#include "kernel/config/config_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>

#include <fmt/core.h>

#include "core/fs_staged.h"

namespace corvexa::kernel {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> g_config_write_seq{0};   // SEQ
std::atomic<std::uint64_t> g_persist_tmp_seq{0};    // PERSIST_SEQ

// "<pid>.<seq>.<nanoseconds since the epoch>", the part of a temporary name
// that keeps writers apart: the process id separates processes, the counter
// the calls of one process, and the clock runs of a recycled process id. A
// clock before the epoch reads 0.
std::string unique_suffix(std::atomic<std::uint64_t>& seq) {
  const std::uint64_t n = seq.fetch_add(1, std::memory_order_relaxed);
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const std::uint64_t nanos = since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) : 0;
  return fmt::format("{}.{}.{}", static_cast<std::uint32_t>(::getpid()), n, nanos);
}

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::expected<void, core::FsError> atomic_write_config(const fs::path& path, std::string_view contents) {
  // Write through a link to the file it names, so the link survives.
  fs::path target = path;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    target = fs::canonical(path, ec);
    if (ec) return std::unexpected(core::FsError("cannot resolve the link", path, ec));
  }
  // An existing target must take writes: a read-only file is refused here,
  // although a rename in a writable folder would replace it.
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0) {
    // Non-blocking, so a FIFO without a reader is refused rather than waited on.
    core::UniqueFd probe(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!probe.valid()) return std::unexpected(core::FsError("cannot write", target, last_error()));
  } else if (errno != ENOENT) {
    return std::unexpected(core::FsError("cannot write", target, last_error()));
  }
  if (!target.has_filename()) {
    return std::unexpected(
        core::FsError("cannot write", target, std::make_error_code(std::errc::invalid_argument), "missing filename"));
  }
  const std::string temporary =
      fmt::format("{}.{}.tmp", target.filename().string(), unique_suffix(g_config_write_seq));
  return core::atomic_write_staged(target, contents, temporary);
}

fs::path persist_tmp_path(const fs::path& path) {
  fs::path staged = path;
  staged.replace_extension(fmt::format("json.tmp.{}", unique_suffix(g_persist_tmp_seq)));
  return staged;
}

}  // namespace corvexa::kernel
