#pragma once

// Waiting for work with a deadline when the work itself cannot be stopped.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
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

}  // namespace corvexa::core
