#include "support/daemon_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "core/json.h"
#include "core/fs.h"
#include "core/text.h"

extern char** environ;

namespace corvexa::testing {

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A guard against a daemon that never answers, not a measure of speed: a
  // request that does real work (a sign-in that reconnects a server through
  // the vault) can take many seconds on a loaded machine under ASan.
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

namespace {

// Parses complete answers off the front of `data`; leaves a partial one.
bool take_response(std::string& data, WireResponse& out) {
  const std::size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  const std::string head = data.substr(0, end);
  WireResponse response;
  std::size_t line_end = head.find("\r\n");
  const std::string status_line = head.substr(0, line_end);
  response.status = static_cast<unsigned>(std::stoul(status_line.substr(status_line.find(' ') + 1, 3)));
  std::size_t length = 0;
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = core::ascii_lower(line.substr(0, colon));
    std::string value(core::trim_white_space(line.substr(colon + 1)));
    if (name == "content-length") length = std::stoul(value);
    response.headers.emplace_back(std::move(name), std::move(value));
  }
  if (data.size() < end + 4 + length) return false;
  response.body = data.substr(end + 4, length);
  data.erase(0, end + 4 + length);
  out = std::move(response);
  return true;
}

}  // namespace

std::optional<std::string> WireResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

namespace {

// A connection to 127.0.0.1:`port` that has sent `request`; -1 when none.
int send_request(std::uint16_t port, std::string_view request) {
  const int fd = connect_loopback(port);
  if (fd < 0) return fd;
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  return fd;
}

}  // namespace

std::string raw_http_exchange(std::uint16_t port, std::string_view request) {
  const int fd = send_request(port, request);
  std::string data;
  char buffer[65536];
  ssize_t n = 0;
  while (fd >= 0 && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) data.append(buffer, static_cast<std::size_t>(n));
  if (fd >= 0) ::close(fd);
  return data;
}

std::vector<WireResponse> http_exchange(std::uint16_t port, std::string_view request, std::size_t count) {
  std::vector<WireResponse> out;
  const int fd = send_request(port, request);
  if (fd < 0) return out;
  std::string data;
  char buffer[65536];
  while (out.size() < count) {
    WireResponse response;
    if (take_response(data, response)) {
      out.push_back(std::move(response));
      continue;
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

WireResponse http_get(std::uint16_t port, std::string_view path, std::string_view extra_headers) {
  std::string request = "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\n" + std::string(extra_headers) + "Connection: close\r\n\r\n";
  auto answers = http_exchange(port, request);
  return answers.empty() ? WireResponse{} : answers.front();
}

DaemonProcess::DaemonProcess(const std::filesystem::path& program_path, const std::filesystem::path& home,
                             const std::vector<std::pair<std::string, std::string>>& extra_env)
    : home_(home) {
  std::vector<std::string> env_text;
  // A variable of `extra_env` replaces the inherited one of the same name.
  const auto replaced = [&extra_env](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    return std::any_of(extra_env.begin(), extra_env.end(), [name](const auto& extra) { return extra.first == name; });
  };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!replaced(*entry)) env_text.emplace_back(*entry);
  }
  for (const auto& [name, value] : extra_env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string out = (home / "daemon.stdout").string();
  const std::string err = (home / "daemon.stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string program = program_path.string();
  std::string home_text = home.string();
  std::vector<char*> argv = {program.data(), const_cast<char*>("--home"), home_text.data(),
                             const_cast<char*>("--listen"), const_cast<char*>("127.0.0.1:0"), nullptr};
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    throw std::runtime_error("cannot start " + program);
  }
  posix_spawn_file_actions_destroy(&actions);
}

DaemonProcess::~DaemonProcess() {
  if (!exit_status_ && pid_ > 0) stop(SIGKILL, std::chrono::seconds(30));
}

std::optional<std::uint16_t> DaemonProcess::wait_until_serving(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (wait_exit(std::chrono::seconds(0))) return std::nullopt;
    if (const auto port = this->port(); port && http_get(*port, "/api/health").status == 200) return port;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::optional<int> DaemonProcess::wait_exit(std::chrono::seconds timeout) {
  if (exit_status_) return exit_status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<int> DaemonProcess::stop(int signal, std::chrono::seconds timeout) {
  if (exit_status_) return exit_status_;
  ::kill(pid_, signal);
  return wait_exit(timeout);
}

std::optional<std::uint16_t> DaemonProcess::port() const {
  const auto text = core::read_file(home_ / "daemon.json");
  if (!text) return std::nullopt;
  const Json info = Json::parse(*text, nullptr, false);
  if (!info.is_object() || info.value("pid", 0) != pid_ || !info.contains("listen_addr")) return std::nullopt;
  const std::string addr = info["listen_addr"].get<std::string>();
  return static_cast<std::uint16_t>(std::stoul(addr.substr(addr.rfind(':') + 1)));
}

std::string DaemonProcess::error_output() const {
  return core::read_file(home_ / "daemon.stderr").value_or("");
}

}  // namespace corvexa::testing
