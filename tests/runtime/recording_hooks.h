/*
 * Gives tests a hook registry that accepts every hook and stores its context in firing order for
 * later checks.
 */
#pragma once

#include <mutex>
#include <vector>

#include "runtime/loop_services.h"

namespace corvexa::runtime {

// Keeps every fired hook; safe from any thread.
class RecordingHooks : public HookRegistry {
 public:
  std::expected<void, std::string> fire(const HookContext& context) override {
    std::lock_guard lock(mutex_);
    fired_.push_back(context);
    return {};
  }
  // Returns a copy, so callers can walk it without the lock.
  std::vector<HookContext> fired() const {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  // Mutable so the const fired() can lock it.
  mutable std::mutex mutex_;
  std::vector<HookContext> fired_;
};

}  // namespace corvexa::runtime
