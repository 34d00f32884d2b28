#pragma once

// The two files through which a daemon owns its home directory:
// "daemon.lock", whose exclusive advisory lock the running daemon holds for
// its whole life, and "daemon.json", which tells other processes where it
// listens. Plus the two probes a starting program uses to find a running
// daemon. Every function blocks on file or socket work; all may be called
// from any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/fs.h"
#include "core/serde/describe.h"

namespace corvexa::api {

inline constexpr std::string_view kDaemonLockFile = "daemon.lock";
inline constexpr std::string_view kDaemonInfoFile = "daemon.json";
inline constexpr std::uint16_t kDefaultApiPort = 4545;

// The content of "daemon.json".
struct DaemonInfo {
  std::uint32_t pid = 0;
  std::string listen_addr;  // "127.0.0.1:4545"
  std::string started_at;   // RFC 3339, offset "+00:00"
  std::string version;
  std::string platform;     // "linux"
};

constexpr auto serde_describe(core::serde::Tag<DaemonInfo>) {
  using core::serde::field;
  return core::serde::record<DaemonInfo>("DaemonInfo", field("pid", &DaemonInfo::pid),
                                         field("listen_addr", &DaemonInfo::listen_addr),
                                         field("started_at", &DaemonInfo::started_at),
                                         field("version", &DaemonInfo::version),
                                         field("platform", &DaemonInfo::platform));
}

// An open "daemon.lock" whose exclusive lock this process holds; closing it
// (destruction) releases the lock. Move-only.
class DaemonLock {
 public:
  explicit DaemonLock(core::UniqueFd fd) : fd_(std::move(fd)) {}
  bool held() const { return fd_.valid(); }
  void release() { fd_.reset(); }

 private:
  core::UniqueFd fd_;
};

// Opens (creating, never truncating) the lock file and takes its exclusive
// lock without waiting. Errors: "Cannot open daemon lock file <path>: <err>",
// or "Another Radur Ostrel daemon is already running (could not acquire
// exclusive lock on <path>): <err>. Stop the existing daemon before starting
// a new one."
std::expected<DaemonLock, std::string> acquire_daemon_lock(const std::filesystem::path& path);

// Writes "daemon.json" for this process: two-space indentation, keys in
// record order, no final newline, mode 0600 from the moment it exists
// (written through an atomic replace, so a reader never sees half a file).
std::expected<void, core::FsError> write_daemon_info(const std::filesystem::path& path, std::string_view listen_addr);

// The record of "daemon.json" in `home`, or nothing when it is absent,
// unreadable, or lacks a key or has one of the wrong type.
std::optional<DaemonInfo> read_daemon_info(const std::filesystem::path& home);

// Deletes the info file at `path` when it names this process; leaves another
// daemon's file alone; a failed deletion is a warning.
void remove_daemon_info_if_ours(const std::filesystem::path& path);

// "http://127.0.0.1:<port>" for a listen address or such a URL; the port is
// 4545 when the text is not an address with a port.
std::string attach_http_url(std::string_view address);

// True when a daemon answers GET /api/health with a 2xx status at `address`
// (a listen address or an attach_http_url URL). Connect bounded by 1 s, each
// read and write by 2 s.
bool get_api_health_ok(std::string_view address);

}  // namespace corvexa::api
