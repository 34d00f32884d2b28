#pragma once

// The shared state of the desktop program: which daemon the window shows, and
// the embedded one when this process runs it. Read and replaced by the tray,
// the window's commands and the start-up. Safe from any thread: each record
// has its own lock, taken only for its own read or update, never two at once.

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/server/embedded_server.h"

namespace corvexa::desktop {

// One value behind a reader-writer lock.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  T get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

// The embedded kernel and when it was installed (the uptime's start).
struct KernelSlot {
  std::shared_ptr<api::ServerKernel> kernel;
  std::chrono::steady_clock::time_point since;
};

// The embedded server's handle, behind a mutex taken through
// lock_server_handle.
struct ServerHandleHolder {
  std::mutex mutex;
  std::unique_ptr<api::ServerHandle> handle;
};

// The held handle for reading or replacing; the lock lasts as long as the
// returned value.
struct LockedServerHandle {
  std::unique_lock<std::mutex> lock;
  std::unique_ptr<api::ServerHandle>& handle;
};
LockedServerHandle lock_server_handle(ServerHandleHolder& holder);

// Stops embedded servers off the caller's thread and lets the program wait
// for all of them, within a limit, before it exits. Thread-safe.
class ServerStopper {
 public:
  ServerStopper() = default;
  ServerStopper(const ServerStopper&) = delete;
  ServerStopper& operator=(const ServerStopper&) = delete;
  // Waits (unbounded) for the stops still running: a process must not end
  // under a server that is shutting down.
  ~ServerStopper();

  // Runs the full stop of `handle` on a thread of its own and returns at once.
  void stop_async(std::unique_ptr<api::ServerHandle> handle);
  // True when every stop started so far has ended by `deadline`.
  bool wait_all(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::vector<std::future<void>> running_;
};

class Notifier;

// The notification forwarders of the embedded kernels this process started,
// one per kernel; each ends when its server stops, at the latest when this
// record goes. Thread-safe.
class KernelNotificationThreads {
 public:
  void add(std::jthread thread);

 private:
  std::mutex mutex_;
  std::vector<std::jthread> threads_;
};

struct DesktopState {
  Guarded<std::optional<std::uint16_t>> port;
  Guarded<std::optional<KernelSlot>> kernel;
  Guarded<std::string> server_url;
  Guarded<bool> remote;
  ServerHandleHolder server;
  ServerStopper stopper;
  // Where kernel events are shown; none: they are not (set before the first
  // server is installed).
  Guarded<std::shared_ptr<Notifier>> notifier;
  // Declared last: the forwarders end before the servers' records go.
  KernelNotificationThreads notification_threads;
};

// Local mode: the records take the port, kernel and URL of `handle`, which
// the holder then keeps (a handle held before is released, which only asks
// its server to stop). With a notifier set, the kernel's events are
// forwarded to it until the server stops.
void install_local_server(DesktopState& state, std::unique_ptr<api::ServerHandle> handle);

// Remote mode at `url`: the port and kernel records are emptied; an embedded
// server keeps running.
void install_remote(DesktopState& state, std::string url);

// The local dashboard URL of the embedded server on `port`.
std::string local_dashboard_url(std::uint16_t port);

// The program's stop sequence: takes the embedded server's handle (if any)
// and stops it, then waits for every stop started before, all within
// `limit`. True when everything stopped in time.
bool stop_embedded_servers(DesktopState& state, std::chrono::milliseconds limit);

}  // namespace corvexa::desktop
