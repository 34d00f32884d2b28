#pragma once

// Starts the built corvexa-daemon as a child process on a home directory and
// a free loopback port, and talks raw HTTP/1.1 to it. Not shared between
// threads.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvexa::testing {

// One HTTP answer as read off the wire.
struct WireResponse {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
};

// Sends `request` (the whole request text) to 127.0.0.1:`port` and reads the
// answers until the peer closes or `count` answers are complete.
std::vector<WireResponse> http_exchange(std::uint16_t port, std::string_view request, std::size_t count = 1);

// A blocking TCP connection to 127.0.0.1:`port` (10 s receive timeout), or -1.
int connect_loopback(std::uint16_t port);

// Sends `request` and answers every byte the peer sends until it closes.
std::string raw_http_exchange(std::uint16_t port, std::string_view request);

// A GET with the given extra header lines ("Name: value\r\n" each).
WireResponse http_get(std::uint16_t port, std::string_view path, std::string_view extra_headers = {});

class DaemonProcess {
 public:
  // Starts the daemon program `program` on `home` with --listen
  // 127.0.0.1:0; its standard output and error go to files in `home`. The
  // child gets this process's environment with `extra_env` over it.
  DaemonProcess(const std::filesystem::path& program, const std::filesystem::path& home,
                const std::vector<std::pair<std::string, std::string>>& extra_env = {});
  ~DaemonProcess();
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  // Waits until daemon.json names a port that answers /api/health; nothing
  // when the process exits first or `timeout` passes.
  std::optional<std::uint16_t> wait_until_serving(std::chrono::seconds timeout = std::chrono::seconds(60));

  // Sends `signal` and waits for the exit; the exit status (or 128 + signal
  // when killed by one); nothing after `timeout`.
  std::optional<int> stop(int signal, std::chrono::seconds timeout = std::chrono::seconds(60));
  // Waits for the process to exit by itself.
  std::optional<int> wait_exit(std::chrono::seconds timeout);

  pid_t pid() const { return pid_; }
  // The port daemon.json names while it names this process.
  std::optional<std::uint16_t> port() const;
  std::string error_output() const;

 private:
  std::filesystem::path home_;
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
};

}  // namespace corvexa::testing
