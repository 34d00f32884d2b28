/*
 * Marks the one running daemon with a file lock, records its pid and address in an info file, and
 * probes a daemon on this machine over loopback. The lock should be taken before the info file is
 * written, because write_daemon_info does not check whose file it replaces. The address read back
 * from that file can be given to the URL and health functions, which keep its port and drop its
 * host.
 */
#include "api/server/daemon_files.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include "api/server/listen_address.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/time.h"
#include "core/version.h"

namespace corvexa::api {

namespace {

std::string errno_text(int err) { return std::system_category().message(err); }

// Waits until `fd` is ready for `events` or `timeout_ms` passes.
bool wait_ready(int fd, short events, int timeout_ms) {
  // A signal restarts the full timeout, so the wait can exceed `timeout_ms`. Errors and hang-ups
  // also count as ready, so callers must check the result of their next socket call.
  pollfd p{fd, events, 0};
  int rc = 0;
  do {
    rc = ::poll(&p, 1, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

}  // namespace

// The lock belongs to the open descriptor, not to the file's existence: a file left by a crashed
// daemon does not block the next start. The returned DaemonLock must be kept for as long as the
// daemon runs. O_CLOEXEC keeps executed child programs from holding the lock on.
std::expected<DaemonLock, std::string> acquire_daemon_lock(const std::filesystem::path& path) {
  core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.valid()) {
    return std::unexpected("Cannot open daemon lock file " + path.string() + ": " + errno_text(errno));
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    // Saved at once, since building the message could change errno.
    const int err = errno;
    return std::unexpected("Another Radur Ostrel daemon is already running (could not acquire exclusive lock on " +
                           path.string() + "): " + errno_text(err) +
                           ". Stop the existing daemon before starting a new one.");
  }
  return DaemonLock(std::move(fd));
}

std::expected<void, core::FsError> write_daemon_info(const std::filesystem::path& path,
                                                     std::string_view listen_addr) {
  const DaemonInfo info{static_cast<std::uint32_t>(::getpid()), std::string(listen_addr),
                        core::format_rfc3339_offset(core::now_utc()), std::string(core::kReleaseVersion), "linux"};
  return core::atomic_write(path, core::serde::to_json(info, core::serde::JsonStyle::Pretty),
                            core::FileMode::Secret);
}

// An absent, unreadable or malformed file gives nullopt alike. A result does not prove that the
// daemon is alive, as the pid is not checked.
std::optional<DaemonInfo> read_daemon_info(const std::filesystem::path& home) {
  auto text = core::read_file(home / kDaemonInfoFile);
  if (!text) return std::nullopt;
  auto info = core::serde::from_json<DaemonInfo>(*text);
  if (!info) return std::nullopt;
  return std::move(*info);
}

void remove_daemon_info_if_ours(const std::filesystem::path& path) {
  auto text = core::read_file(path);
  if (!text) return;
  auto info = core::serde::from_json<DaemonInfo>(*text);
  // A file naming another pid, or one that does not parse, is left alone, so a daemon on its way
  // out does not delete its successor's record.
  if (!info || info->pid != static_cast<std::uint32_t>(::getpid())) return;
  std::error_code ec;
  if (!std::filesystem::remove(path, ec) && ec && ec != std::errc::no_such_file_or_directory) {
    core::log::event(core::log::Level::Warn, "Failed to remove daemon info file: " + ec.message());
  }
}

std::string attach_http_url(std::string_view address) {
  if (address.starts_with("http://")) {
    address.remove_prefix(7);
  } else if (address.starts_with("https://")) {
    address.remove_prefix(8);
  }
  const auto parsed = parse_listen_address(address);
  return "http://127.0.0.1:" + std::to_string(parsed ? parsed->port : kDefaultApiPort);
}

bool get_api_health_ok(std::string_view address) {
  const std::string url = attach_http_url(address);
  const auto target = parse_listen_address(std::string_view(url).substr(7));
  if (!target) return false;
  // Non-blocking, so that poll can put a time limit on connecting, sending and receiving.
  core::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(target->port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINPROGRESS || !wait_ready(fd.get(), POLLOUT, 1000)) return false;
    // Writable means that the connection attempt has ended, not that it succeeded; SO_ERROR tells
    // which.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
  }
  const std::string request = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(target->port) +
                              "\r\nConnection: close\r\n\r\n";
  std::size_t sent = 0;
  while (sent < request.size()) {
    if (!wait_ready(fd.get(), POLLOUT, 2000)) return false;
    // May send just part of the request, hence the loop. MSG_NOSIGNAL turns a closed peer into an
    // error return instead of a SIGPIPE that could end the process.
    const ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  // The status line is all that counts; read until it is complete or the peer
  // closes (a body is never needed).
  std::string reply;
  char buffer[1024];
  while (reply.find('\n') == std::string::npos && reply.size() < 8192) {
    if (!wait_ready(fd.get(), POLLIN, 2000)) break;
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  // Without a newline the whole reply is taken, so a peer that closes early can still be judged.
  // "HTTP/1.1 204 No Content" yields "204".
  const std::string_view line = std::string_view(reply).substr(0, reply.find('\n'));
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return false;
  std::string_view code = line.substr(space + 1);
  code = code.substr(0, code.find_first_of(" \r"));
  unsigned status = 0;
  const auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), status);
  // The end check rejects codes with trailing characters such as "20x", and an empty code fails in
  // from_chars.
  return ec == std::errc() && end == code.data() + code.size() && status >= 200 && status <= 299;
}

}  // namespace corvexa::api
