#pragma once

// A broadcast channel: every value sent reaches every receiver that existed
// when it was sent, each receiving its own copy. The channel keeps the last
// `capacity` values in a ring; a receiver that falls further behind loses the
// oldest ones, and its next receive reports how many it missed before it goes
// on with the oldest value still held. Sending never waits, so a slow
// receiver cannot hold up the sender.
//
// Threading: senders and receivers may be used from any thread; one sender or
// receiver object is not meant for concurrent use by several threads (give
// each thread its own copy of a sender, its own subscription of a receiver).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

namespace corvexa::core {

// Why a broadcast receive gave no value.
struct BroadcastRecvError {
  enum class Kind {
    Lagged,   // `missed` values were lost; the next receive goes on
    Closed,   // every sender is gone and every held value was read
    Empty,    // try_receive / receive_for: nothing to read right now
    Stopped,  // the caller's stop token fired while waiting
  };
  Kind kind = Kind::Empty;
  std::uint64_t missed = 0;
};

template <class T>
class BroadcastReceiver;

namespace detail {

template <class T>
struct BroadcastState {
  explicit BroadcastState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}

  std::mutex mutex;
  std::condition_variable_any ready;
  std::deque<T> ring;        // the held values, oldest first
  std::uint64_t head = 0;    // sequence number of ring.front()
  std::size_t capacity;
  std::size_t senders = 1;
  std::size_t receivers = 0;
};

}  // namespace detail

// The sending end. Copies share the channel; receivers see the end once every
// copy is gone and they have read what is held.
template <class T>
class BroadcastSender {
 public:
  // A channel holding at most `capacity` values (at least one).
  explicit BroadcastSender(std::size_t capacity)
      : state_(std::make_shared<detail::BroadcastState<T>>(capacity)) {}
  BroadcastSender(const BroadcastSender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  BroadcastSender(BroadcastSender&& other) noexcept : state_(std::move(other.state_)) {}
  BroadcastSender& operator=(BroadcastSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~BroadcastSender() { release(); }

  // Offers `value` to every current receiver and answers how many there were.
  // With none, the value is dropped and nothing is kept. Never waits; when
  // the ring is full its oldest value is dropped.
  std::size_t send(T value) {
    if (!state_) return 0;
    std::size_t reached = 0;
    {
      std::lock_guard lock(state_->mutex);
      reached = state_->receivers;
      if (reached == 0) return 0;
      state_->ring.push_back(std::move(value));
      if (state_->ring.size() > state_->capacity) {
        state_->ring.pop_front();
        ++state_->head;
      }
    }
    state_->ready.notify_all();
    return reached;
  }

  // A receiver that sees every value sent after this call.
  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(state_); }

  std::size_t receiver_count() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

 private:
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

  std::shared_ptr<detail::BroadcastState<T>> state_;
};

// One subscription: movable, not copyable. While it lives the channel keeps
// values for it.
template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver() = default;
  BroadcastReceiver(BroadcastReceiver&& other) noexcept
      : state_(std::move(other.state_)), next_(other.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
      next_ = other.next_;
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { release(); }

  // Waits for the next value (a copy). Fails with Lagged (and how many were
  // missed), with Closed once the senders are gone and everything was read,
  // or with Stopped when `stop` fires first.
  std::expected<T, BroadcastRecvError> receive(std::stop_token stop = {}) {
    if (!state_) return std::unexpected(BroadcastRecvError{BroadcastRecvError::Kind::Closed});
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, stop, [this] { return readable(); });
    return take(stop.stop_requested() ? BroadcastRecvError::Kind::Stopped : BroadcastRecvError::Kind::Empty);
  }

  // As receive(), waiting at most `timeout` (then Empty).
  template <class Rep, class Period>
  std::expected<T, BroadcastRecvError> receive_for(std::chrono::duration<Rep, Period> timeout,
                                                   std::stop_token stop = {}) {
    if (!state_) return std::unexpected(BroadcastRecvError{BroadcastRecvError::Kind::Closed});
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_for(lock, stop, timeout, [this] { return readable(); });
    return take(stop.stop_requested() ? BroadcastRecvError::Kind::Stopped : BroadcastRecvError::Kind::Empty);
  }

  // The next value if one is held now; never waits.
  std::expected<T, BroadcastRecvError> try_receive() {
    if (!state_) return std::unexpected(BroadcastRecvError{BroadcastRecvError::Kind::Closed});
    std::unique_lock lock(state_->mutex);
    return take(BroadcastRecvError::Kind::Empty);
  }

 private:
  friend class BroadcastSender<T>;
  explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state) : state_(std::move(state)) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    next_ = state_->head + state_->ring.size();
  }

  std::uint64_t tail() const { return state_->head + state_->ring.size(); }
  bool readable() const { return next_ < tail() || state_->senders == 0; }

  // Called with the state's lock held.
  std::expected<T, BroadcastRecvError> take(BroadcastRecvError::Kind otherwise) {
    if (next_ < state_->head) {
      const std::uint64_t missed = state_->head - next_;
      next_ = state_->head;
      return std::unexpected(BroadcastRecvError{BroadcastRecvError::Kind::Lagged, missed});
    }
    if (next_ < tail()) return state_->ring[static_cast<std::size_t>(next_++ - state_->head)];
    if (state_->senders == 0) return std::unexpected(BroadcastRecvError{BroadcastRecvError::Kind::Closed});
    return std::unexpected(BroadcastRecvError{otherwise});
  }

  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->receivers;
      // Nobody left to read the held values: let them go.
      if (state_->receivers == 0) {
        state_->head += state_->ring.size();
        state_->ring.clear();
      }
    }
    state_.reset();
  }

  std::shared_ptr<detail::BroadcastState<T>> state_;
  std::uint64_t next_ = 0;
};

}  // namespace corvexa::core
