#include "desktop/desktop_state.h"

#include "core/log.h"
#include "desktop/kernel_notifications.h"
#include "desktop/notifier.h"

namespace corvexa::desktop {

LockedServerHandle lock_server_handle(ServerHandleHolder& holder) {
  return LockedServerHandle{std::unique_lock(holder.mutex), holder.handle};
}

ServerStopper::~ServerStopper() {
  std::lock_guard lock(mutex_);
  for (auto& stop : running_) stop.wait();
}

void ServerStopper::stop_async(std::unique_ptr<api::ServerHandle> handle) {
  if (!handle) return;
  std::lock_guard lock(mutex_);
  running_.push_back(std::async(std::launch::async, [owned = std::move(handle)]() mutable {
    owned->shutdown();
    owned.reset();
  }));
}

bool ServerStopper::wait_all(std::chrono::steady_clock::time_point deadline) {
  std::lock_guard lock(mutex_);
  for (auto& stop : running_) {
    if (stop.wait_until(deadline) != std::future_status::ready) return false;
  }
  running_.clear();
  return true;
}

std::string local_dashboard_url(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

void KernelNotificationThreads::add(std::jthread thread) {
  if (!thread.joinable()) return;
  std::lock_guard lock(mutex_);
  threads_.push_back(std::move(thread));
}

void install_local_server(DesktopState& state, std::unique_ptr<api::ServerHandle> handle) {
  const std::uint16_t port = handle->port();
  if (auto notifier = state.notifier.get()) {
    state.notification_threads.add(start_kernel_notifications(handle->kernel(), notifier, handle->stop_token()));
  }
  state.port.set(port);
  state.kernel.set(KernelSlot{handle->kernel(), std::chrono::steady_clock::now()});
  state.server_url.set(local_dashboard_url(port));
  state.remote.set(false);
  std::unique_ptr<api::ServerHandle> previous;
  {
    auto held = lock_server_handle(state.server);
    previous = std::exchange(held.handle, std::move(handle));
  }
  // Released outside the lock: its release signals its server and returns.
  previous.reset();
}

void install_remote(DesktopState& state, std::string url) {
  state.server_url.set(std::move(url));
  state.remote.set(true);
  state.port.set(std::nullopt);
  state.kernel.set(std::nullopt);
}

bool stop_embedded_servers(DesktopState& state, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_ptr<api::ServerHandle> handle;
  {
    auto held = lock_server_handle(state.server);
    handle = std::move(held.handle);
  }
  state.kernel.set(std::nullopt);
  state.port.set(std::nullopt);
  state.stopper.stop_async(std::move(handle));
  const bool done = state.stopper.wait_all(deadline);
  if (!done) {
    core::log::event(core::log::Level::Warn, "Embedded server did not stop in time",
                     {{"limit_ms", limit.count()}});
  }
  return done;
}

}  // namespace corvexa::desktop
