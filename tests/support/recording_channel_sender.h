#pragma once

// A channel sender that records every send and has adapters only for the
// channels a test names; a send to any other channel fails as the daemon's
// own sender does when no adapter runs. Safe from several threads.

#include <algorithm>
#include <condition_variable>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kernel/notify/notification_routing.h"

namespace corvexa::testing {

class RecordingChannelSender final : public kernel::notify::ChannelSender {
 public:
  struct Sent {
    std::string channel;
    std::string recipient;
    std::string text;
    std::optional<std::string> thread_id;
    friend bool operator==(const Sent&, const Sent&) = default;
  };

  explicit RecordingChannelSender(std::set<std::string> running) : running_(std::move(running)) {}

  std::expected<void, std::string> send(std::string_view channel, std::string_view recipient, std::string_view text,
                                        const std::optional<std::string>& thread_id) override {
    std::lock_guard lock(mutex_);
    if (!running_.contains(std::string(channel))) {
      return std::unexpected(fmt::format("Channel '{}' not found. Available channels: ", channel));
    }
    sent_.push_back({std::string(channel), std::string(recipient), std::string(text), thread_id});
    changed_.notify_all();
    return {};
  }
  bool has_adapter(std::string_view channel) const override {
    std::lock_guard lock(mutex_);
    return running_.contains(std::string(channel));
  }

  std::vector<Sent> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // Waits (up to 10 s) until `n` sends were recorded; answers what was.
  std::vector<Sent> wait_for(std::size_t n) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sent_.size() >= n; });
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::set<std::string> running_;
  std::vector<Sent> sent_;  // guarded by mutex_
};

}  // namespace corvexa::testing
