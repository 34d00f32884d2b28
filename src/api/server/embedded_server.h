#pragma once

// The embedded server: takes the home directory's lock, binds the listen
// address, boots the kernel, writes "daemon.json" and runs the HTTP API on
// its own thread "corvexa-server" until stopped. The daemon program and the
// desktop program both start the daemon this way.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "api/server/daemon_files.h"
#include "api/server/server_kernel.h"
#include "core/sync.h"

namespace corvexa::api {

// The address the desktop program's embedded server always binds.
inline constexpr std::string_view kEmbeddedListen = "127.0.0.1:4545";
inline constexpr std::string_view kServerThreadName = "corvexa-server";
inline constexpr std::size_t kServerThreadStackBytes = 8388608;
inline constexpr int kListenBacklog = 128;

// The handle on a running embedded server. shutdown() is the full stop; a
// handle released without it only signals the server and removes
// "daemon.json" if it is still this process's, without waiting. Not shared
// between threads (shutdown and destruction run on one thread).
class ServerHandle {
 public:
  ServerHandle(std::shared_ptr<ServerKernel> kernel, std::shared_ptr<core::ShutdownSignal> shutdown,
               std::thread server_thread, DaemonLock lock, std::filesystem::path daemon_info_path,
               std::uint16_t port);
  ~ServerHandle();
  ServerHandle(const ServerHandle&) = delete;
  ServerHandle& operator=(const ServerHandle&) = delete;

  // Signals shutdown, waits for the server thread to drain and end, shuts
  // the kernel down, removes "daemon.json" if it is still ours, and releases
  // the lock last. Runs once; later calls do nothing.
  void shutdown();

  std::uint16_t port() const { return port_; }
  const std::shared_ptr<ServerKernel>& kernel() const { return kernel_; }
  // Fires when the server asks to stop by itself (the shutdown endpoint) as
  // well as when shutdown() starts.
  std::stop_token stop_token() const { return shutdown_->token(); }

 private:
  // Released in this order; the lock last.
  std::shared_ptr<ServerKernel> kernel_;
  std::shared_ptr<core::ShutdownSignal> shutdown_;
  std::thread server_thread_;
  std::atomic<bool> stopped_{false};
  DaemonLock daemon_lock_;
  std::filesystem::path daemon_info_path_;
  std::uint16_t port_;
};

// What start_server does when the address it was given is taken.
enum class TakenPort : std::uint8_t {
  Fail,      // the bind failure is the answer
  FreePort,  // bind a free port of the same host instead (another home's
             // daemon may hold the usual one)
};

// Steps a program adds to the start, run on the calling thread while the
// home's lock is held and before the kernel boots.
struct StartHooks {
  // Before the home's environment files load: readies the home's files. Its
  // error text ends the start (the lock is released).
  std::function<std::expected<void, std::string>(const std::filesystem::path& home)> prepare_home;
  // After the environment files load: points the environment overlay at
  // what the program ships beside itself.
  std::function<void()> prepare_environment;
};

// Starts the embedded server for `home` on `listen` ("127.0.0.1:4545";
// port 0 picks a free one, and "daemon.json" names the port bound). Returns
// once the kernel has booted and the server thread runs. Errors are texts
// for the user: the lock's, the bind failure's, the kernel's.
std::expected<std::unique_ptr<ServerHandle>, std::string> start_server(const std::filesystem::path& home,
                                                                       std::string_view listen = kEmbeddedListen,
                                                                       TakenPort taken = TakenPort::Fail,
                                                                       const StartHooks& hooks = {});

// The `api_listen` of the home directory's config.toml, or the default when
// the file is absent or does not read (the kernel reports that at boot).
std::string configured_api_listen(const std::filesystem::path& home);

}  // namespace corvexa::api
