/*
 * Keeps one process-wide count of chat work that is not joined. Threads and pool jobs raise it
 * before they are handed over and lower it when they end; whichever brings it to zero wakes the
 * waiters, which test the count under the same mutex.
 */
#include "api/chat/chat_threads.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/thread_crypto.h"

namespace corvexa::api::chat {

namespace {

struct Counter {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;  // guarded by mutex
};

Counter& counter() {
  static Counter instance;
  return instance;
}

// One place of the count while it lives.
class CountedPlace {
 public:
  CountedPlace() {
    std::lock_guard lock(counter().mutex);
    ++counter().running;
  }
  ~CountedPlace() {
    Counter& c = counter();
    std::lock_guard lock(c.mutex);
    if (--c.running == 0) c.idle.notify_all();
  }
  CountedPlace(const CountedPlace&) = delete;
  CountedPlace& operator=(const CountedPlace&) = delete;
};

}  // namespace

std::function<void()> counted_chat_task(std::function<void()> body) {
  // Held through a shared_ptr because std::function needs a copyable target and CountedPlace
  // cannot be copied. Copies of the job share one place, and dropping the last unrun copy frees
  // it.
  auto place = std::make_shared<CountedPlace>();
  return [place = std::move(place), body = std::move(body)]() mutable {
    try {
      body();
    } catch (const std::exception& error) {
      core::log::event(core::log::Level::Error, "chat socket task failed", {{"error", std::string_view(error.what())}});
    }
    body = nullptr;  // release what it held before the count drops
    place.reset();
  };
}

void spawn_chat_thread(std::function<void()> body) {
  Counter& c = counter();
  {
    std::lock_guard lock(c.mutex);
    // Counted before the thread exists, so a wait that begins right after this call cannot miss
    // it.
    ++c.running;
  }
  std::thread([body = std::move(body), &c]() mutable {
    try {
      body();
    } catch (const std::exception& error) {
      core::log::event(core::log::Level::Error, "chat socket task failed", {{"error", std::string_view(error.what())}});
    }
    body = nullptr;  // release what it held before the count drops
    // Must come before the count drops, since a waiter may go on as soon as it reaches zero.
    core::release_thread_crypto_state();
    std::lock_guard lock(c.mutex);
    if (--c.running == 0) c.idle.notify_all();
  }).detach();
}

bool wait_for_chat_threads(std::chrono::milliseconds timeout) {
  Counter& c = counter();
  std::unique_lock lock(c.mutex);
  return c.idle.wait_for(lock, timeout, [&c] { return c.running == 0; });
}

}  // namespace corvexa::api::chat
