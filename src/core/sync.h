#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace corvexa::core {

// The program-wide request to stop. Every long-running loop holds its token and
// waits through wait_for (or on the token itself), so that sleeps end as soon
// as shutdown is requested. Safe to use from any thread; requesting twice is
// harmless.
class ShutdownSignal {
 public:
  ShutdownSignal() = default;
  ShutdownSignal(const ShutdownSignal&) = delete;
  ShutdownSignal& operator=(const ShutdownSignal&) = delete;

  // Asks everything that waits on this signal to stop; wakes current waiters.
  void request() { source_.request_stop(); }

  bool stop_requested() const { return source_.stop_requested(); }

  // A token for loops and for callees that take a std::stop_token.
  std::stop_token token() const { return source_.get_token(); }

  // Sleeps for `timeout` or until shutdown is requested, whichever comes
  // first. Answers true when shutdown was requested (before or during the
  // wait), false when the time ran out.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    const std::stop_token stop = source_.get_token();
    return wakeup_.wait_for(lock, stop, timeout, [&stop] { return stop.stop_requested(); });
  }

 private:
  std::stop_source source_;
  std::mutex mutex_;
  std::condition_variable_any wakeup_;
};

// Why a channel send did not deliver its value (the value is then dropped).
enum class SendError {
  Closed,   // the receiver is gone or closed the channel
  Full,     // try_send only: no room right now
  Stopped,  // the caller's stop token was triggered while waiting for room
};

template <class T>
class ChannelSender;
template <class T>
class ChannelReceiver;

namespace detail {

// What both ends of a bounded channel share. Guarded by one mutex; the two
// condition variables wake blocked senders (room) and the receiver (a value,
// or the last sender leaving).
template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}

  std::mutex mutex;
  std::condition_variable_any room;
  std::condition_variable_any ready;
  std::deque<T> queue;
  std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_closed = false;
};

}  // namespace detail

// The sending end of a bounded channel. Copies share the channel (several
// producers); the receiver sees the end of the stream once every copy has
// been destroyed (or moved from and destroyed). One sender object is not meant
// for concurrent use from several threads: give each thread its own copy.
template <class T>
class ChannelSender {
 public:
  ChannelSender() = default;  // sends nothing: every send answers Closed
  ChannelSender(const ChannelSender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  ChannelSender(ChannelSender&& other) noexcept : state_(std::move(other.state_)) {}
  ChannelSender& operator=(ChannelSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~ChannelSender() { release(); }

  // Waits for room, then queues the value. Fails with Closed when the receiver
  // is gone (before or during the wait) and with Stopped when `stop` fires
  // first.
  std::expected<void, SendError> send(T value, std::stop_token stop = {}) {
    if (!state_) return std::unexpected(SendError::Closed);
    std::unique_lock lock(state_->mutex);
    const bool woke = state_->room.wait(lock, stop, [this] {
      return state_->receiver_closed || state_->queue.size() < state_->capacity;
    });
    if (state_->receiver_closed) return std::unexpected(SendError::Closed);
    if (!woke) return std::unexpected(SendError::Stopped);
    state_->queue.push_back(std::move(value));
    lock.unlock();
    state_->ready.notify_one();
    return {};
  }

  // Queues the value only if there is room now; never waits.
  std::expected<void, SendError> try_send(T value) {
    if (!state_) return std::unexpected(SendError::Closed);
    std::unique_lock lock(state_->mutex);
    if (state_->receiver_closed) return std::unexpected(SendError::Closed);
    if (state_->queue.size() >= state_->capacity) return std::unexpected(SendError::Full);
    state_->queue.push_back(std::move(value));
    lock.unlock();
    state_->ready.notify_one();
    return {};
  }

  // True when the receiver is gone or closed: further sends will fail.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_closed;
  }

  // Gives up this sender now instead of at destruction.
  void reset() { release(); }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> bounded_channel(std::size_t capacity);
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->ready.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The receiving end of a bounded channel: one consumer, movable, not
// copyable. Destroying it (or close()) makes every pending and later send fail
// with Closed; values already queued can still be received after close().
template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver() = default;
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ~ChannelReceiver() { close(); }

  // Waits for the next value. Answers nothing when the channel is drained and
  // every sender is gone, or when `stop` fires first.
  std::optional<T> receive(std::stop_token stop = {}) {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, stop, [this] { return !state_->queue.empty() || state_->senders == 0; });
    return pop(lock);
  }

  // Waits up to `timeout` for the next value. Answers nothing when the time
  // runs out, when `stop` fires, or when the channel is drained and every
  // sender is gone (finished() tells that case apart).
  template <class Rep, class Period>
  std::optional<T> receive_for(std::chrono::duration<Rep, Period> timeout, std::stop_token stop = {}) {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_for(lock, stop, timeout, [this] { return !state_->queue.empty() || state_->senders == 0; });
    return pop(lock);
  }

  // True when nothing is queued and every sender is gone: no value will come.
  bool finished() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->queue.empty() && state_->senders == 0;
  }

  // The next value if one is queued now; never waits.
  std::optional<T> try_receive() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    return pop(lock);
  }

  // Refuses further sends and wakes blocked senders. Idempotent.
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_closed = true;
    }
    state_->room.notify_all();
  }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> bounded_channel(std::size_t capacity);
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::optional<T> pop(std::unique_lock<std::mutex>& lock) {
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(state_->queue.front()));
    state_->queue.pop_front();
    lock.unlock();
    state_->room.notify_one();
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel holding at most `capacity` values (at least one) between a set of
// senders and one receiver. Senders wait while it is full, the receiver while
// it is empty; either wait ends early through a std::stop_token.
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace corvexa::core
