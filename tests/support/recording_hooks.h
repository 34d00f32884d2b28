/*
 * Records hook contexts in firing order behind a mutex, so a test can read them while other
 * threads still fire.
 */
#pragma once

#include <mutex>
#include <vector>

#include "runtime/turn/loop_services.h"

namespace corvexa::testing {

// Keeps every fired hook; safe from any thread.
class RecordingHooks : public runtime::turn::HookRegistry {
 public:
  std::expected<void, std::string> fire(const runtime::turn::HookContext& context) override {
    std::lock_guard lock(mutex_);
    fired_.push_back(context);
    // Recording reports success, so the firing code sees no hook error.
    return {};
  }
  std::vector<runtime::turn::HookContext> fired() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, which later calls to fire() or clear() do not touch.
    return fired_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    fired_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<runtime::turn::HookContext> fired_;
};

}  // namespace corvexa::testing
