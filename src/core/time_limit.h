#pragma once

// Waiting for work with a deadline when the work itself cannot be stopped.

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

namespace corvexa::core {

// Runs `fn` on a helper thread and waits at most `limit` for its value. When
// the limit passes first the helper is abandoned: it finishes on its own and
// its value is dropped, so `fn` must own (or share) everything it touches.
template <class T, class F>
std::optional<T> run_with_time_limit(std::chrono::milliseconds limit, F fn) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> future = promise->get_future();
  std::thread([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); }).detach();
  if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// As run_with_time_limit, but waits until `fn` ends or `stop` fires; a stop
// abandons the helper in the same way. Nothing when `stop` fired first.
template <class T, class F>
std::optional<T> run_until_stopped(const std::stop_token& stop, F fn) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> value;  // guarded by mutex
    bool stopped = false;    // guarded by mutex
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, fn = std::move(fn)]() mutable {
    T value = fn();
    const std::lock_guard lock(shared->mutex);
    shared->value.emplace(std::move(value));
    shared->changed.notify_all();
  }).detach();
  const std::stop_callback on_stop(stop, [shared] {
    const std::lock_guard lock(shared->mutex);
    shared->stopped = true;
    shared->changed.notify_all();
  });
  std::unique_lock lock(shared->mutex);
  shared->changed.wait(lock, [&] { return shared->value.has_value() || shared->stopped; });
  if (!shared->value) return std::nullopt;
  return std::move(shared->value);
}

}  // namespace corvexa::core
