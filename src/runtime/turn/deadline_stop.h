#pragma once

// A stop token that fires when its parent token fires or when a time limit
// has passed, so that a blocking call that honours stop tokens (a model call,
// an image description) can be bounded by a deadline and still end with its
// turn. One timer thread per object, stopped and joined on destruction.
//
// Threading: token() and expired() may be read from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace corvexa::runtime::turn {

class DeadlineStop {
 public:
  DeadlineStop(const std::stop_token& parent, std::chrono::milliseconds limit);
  ~DeadlineStop();
  DeadlineStop(const DeadlineStop&) = delete;
  DeadlineStop& operator=(const DeadlineStop&) = delete;

  std::stop_token token() const { return source_.get_token(); }
  // True once the time limit, not the parent, fired the token.
  bool expired() const { return expired_.load(); }

 private:
  struct ForwardStop {
    std::stop_source* target;
    void operator()() const { target->request_stop(); }
  };

  std::stop_source source_;
  std::atomic<bool> expired_{false};
  std::optional<std::stop_callback<ForwardStop>> parent_callback_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread timer_;
};

}  // namespace corvexa::runtime::turn
