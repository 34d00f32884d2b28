#include "runtime/turn/deadline_stop.h"

namespace corvexa::runtime::turn {

// Fires one stop source from either the parent's callback or a timer thread; the destructor joins
// the timer before dropping the callback.
DeadlineStop::DeadlineStop(const std::stop_token& parent, std::chrono::milliseconds limit) {
  parent_callback_.emplace(parent, ForwardStop{&source_});
  timer_ = std::jthread([this, limit](std::stop_token timer_stop) {
    std::unique_lock lock(mutex_);
    const std::stop_token fired = source_.get_token();
    // Ends early when the object goes away or the token already fired.
    wake_.wait_for(lock, timer_stop, limit, [&] { return fired.stop_requested(); });
    if (timer_stop.stop_requested() || fired.stop_requested()) return;
    // Set before the token fires, so code stopped by the deadline already reads expired() as true.
    expired_.store(true);
    source_.request_stop();
  });
}

DeadlineStop::~DeadlineStop() {
  timer_.request_stop();
  timer_.join();
  parent_callback_.reset();
}

}  // namespace corvexa::runtime::turn
