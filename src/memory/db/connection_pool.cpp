/*
 * Keeps up to max_size_ SQLite connections open and lends them out. build fills the pool and only
 * then starts a background thread; get takes an idle connection, and the destructor of the
 * PooledConnection puts it back into idle_. The background thread closes connections that have
 * been idle or alive too long and opens replacements. Once it runs, mutex_ guards idle_, open_ and
 * last_error_, and it is released while a connection is opened, checked or closed.
 */
#include "memory/db/connection_pool.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/log.h"

namespace corvexa::memory {

namespace sqlite = core::sqlite;

namespace {

// First delay after a failed opening; each further failure doubles it.
constexpr std::chrono::milliseconds kFirstRetryDelay{50};
constexpr std::chrono::milliseconds kLongestRetryDelay{5'000};

// Doubles up to the ceiling: 50, 100, 200 and so on to 3,200 ms, then 5,000 instead of 6,400.
std::chrono::milliseconds next_delay(std::chrono::milliseconds delay) {
  return std::min(delay * 2, kLongestRetryDelay);
}

// The connection a ThreadPin keeps for this thread, and its pool.
struct Pinned {
  const ConnectionPool* pool = nullptr;
  const PooledConnection* held = nullptr;
};
// One slot per thread with bare pointers, so the pool and the held connection must outlive the
// pin. A later pin on the same thread overwrites the slot; pins do not stack.
thread_local Pinned t_pinned;

}  // namespace

ThreadPin::ThreadPin(const ConnectionPool& pool, const PooledConnection& held) {
  t_pinned = Pinned{&pool, &held};
}

ThreadPin::~ThreadPin() { t_pinned = Pinned{}; }

PooledConnection::~PooledConnection() {
  if (pool_ && entry_) pool_->give_back(std::move(entry_));
}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this == &other) return *this;
  // The connection held so far goes back first; merely overwriting entry_ would close it while
  // open_ still counted it.
  if (pool_ && entry_) pool_->give_back(std::move(entry_));
  pool_ = std::move(other.pool_);
  entry_ = std::move(other.entry_);
  pinned_ = std::exchange(other.pinned_, nullptr);
  return *this;
}

// A max_size of 0 becomes 1, since without a connection get could only time out.
ConnectionPool::ConnectionPool(ConnectionOpener opener, const PoolOptions& options)
    : opener_(std::move(opener)), options_(options), max_size_(std::max<std::uint32_t>(options.max_size, 1)) {}

// The worker uses the pool through a raw pointer, so it must have ended before the members are
// destroyed. It is not joinable when build gave up before starting it.
ConnectionPool::~ConnectionPool() {
  if (worker_.joinable()) {
    worker_.request_stop();
    worker_.join();
  }
}

std::expected<std::unique_ptr<PooledConnection::Entry>, sqlite::Error> ConnectionPool::open_entry() const {
  auto connection = opener_();
  if (!connection) return std::unexpected(std::move(connection.error()));
  const auto now = Clock::now();
  return std::make_unique<Entry>(Entry{std::move(*connection), now, now});
}

// Connections already open are kept across retries. With a max_size of 4 the first round opens 1
// and the second 3; if one of those fails, only that one is tried again after 50 ms. The deadline
// is looked at only after a failed round, so at least one round runs.
std::expected<std::shared_ptr<ConnectionPool>, PoolError> ConnectionPool::build(ConnectionOpener opener,
                                                                                const PoolOptions& options) {
  std::shared_ptr<ConnectionPool> pool(new ConnectionPool(std::move(opener), options));
  const auto deadline = Clock::now() + options.connection_timeout;
  auto delay = kFirstRetryDelay;
  while (pool->idle_.size() < pool->max_size_) {
    // The first connection opens alone (it may switch the file to
    // write-ahead journaling, which needs the file to itself); the rest open
    // side by side, since each spends most of its opening reading the schema.
    const std::size_t batch = pool->idle_.empty() ? 1 : pool->max_size_ - pool->idle_.size();
    std::vector<std::optional<std::expected<std::unique_ptr<Entry>, sqlite::Error>>> opened(batch);
    {
      // Each thread writes only its own slot, and leaving this block joins them all, so opened can
      // be read below without a lock.
      std::vector<std::jthread> openers;
      for (std::size_t i = 1; i < batch; ++i) {
        openers.emplace_back([&pool, &opened, i] { opened[i] = pool->open_entry(); });
      }
      opened[0] = pool->open_entry();
    }
    bool failed = false;
    for (auto& entry : opened) {
      if (*entry) {
        pool->idle_.push_back(std::move(**entry));
      } else {
        pool->last_error_ = entry->error().display();
        failed = true;
      }
    }
    if (!failed) continue;
    const auto now = Clock::now();
    if (now >= deadline) return std::unexpected(pool->timeout_error());
    std::this_thread::sleep_for(std::min<Clock::duration>(delay, deadline - now));
    delay = next_delay(delay);
  }
  pool->open_ = pool->idle_.size();
  pool->last_error_.reset();
  // A shared_ptr captured here would keep the pool alive as long as its own worker runs, so the
  // destructor would never start.
  pool->worker_ = std::jthread([raw = pool.get()](std::stop_token stop) { raw->maintain(std::move(stop)); });
  return pool;
}

// Once the worker runs, the caller must hold mutex_, as get does, because the worker writes
// last_error_.
PoolError ConnectionPool::timeout_error() const {
  if (last_error_) return PoolError("timed out waiting for connection: " + *last_error_);
  return PoolError("timed out waiting for connection");
}

std::expected<PooledConnection, PoolError> ConnectionPool::get() {
  // A pinned thread gets the connection it already holds, without waiting. Asking for a second one
  // while holding the first could run into the timeout on a small pool.
  if (t_pinned.pool == this) return PooledConnection(t_pinned.held->entry());
  const auto deadline = Clock::now() + options_.connection_timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!idle_.empty()) {
      // The connection returned last is lent first, so surplus ones stay untouched and can reach
      // idle_timeout.
      std::unique_ptr<Entry> entry = std::move(idle_.back());
      idle_.pop_back();
      lock.unlock();
      // The check on borrow: a connection that cannot run an empty batch is
      // broken; drop it and let the background thread replace it.
      if (entry->connection.execute_batch("")) return PooledConnection(shared_from_this(), std::move(entry));
      entry.reset();
      lock.lock();
      // The worker's wait tests open_ < max_size_, so the count must drop before the notification
      // for it to open a replacement.
      --open_;
      maintenance_.notify_one();
    }
    if (!returned_.wait_until(lock, deadline, [this] { return !idle_.empty(); })) {
      return std::unexpected(timeout_error());
    }
  }
}

// The connection is not tested here; get checks it before the next loan. Only idle_since starts
// again, while born stays, so max_lifetime runs from the opening.
void ConnectionPool::give_back(std::unique_ptr<Entry> entry) {
  entry->idle_since = Clock::now();
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(entry));
  }
  returned_.notify_one();
}

std::size_t ConnectionPool::size() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::size_t ConnectionPool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

// Enters and leaves with the lock held but releases it in between, so the caller must not rely on
// state read before the call. Lent connections are not in idle_ and are judged only after their
// return.
void ConnectionPool::retire_stale(std::unique_lock<std::mutex>& lock) {
  const auto now = Clock::now();
  std::vector<std::unique_ptr<Entry>> retired;
  std::erase_if(idle_, [&](std::unique_ptr<Entry>& entry) {
    const bool stale =
        now - entry->idle_since >= options_.idle_timeout || now - entry->born >= options_.max_lifetime;
    if (stale) retired.push_back(std::move(entry));
    return stale;
  });
  open_ -= retired.size();
  // Close outside the lock: closing may checkpoint the write-ahead log.
  lock.unlock();
  retired.clear();
  lock.lock();
}

// Sleeps until the next reap or, when a connection is missing, until it may be tried again.
// retry_at starts at the earliest time, so the first replacement is not delayed.
void ConnectionPool::maintain(std::stop_token stop) {
  auto next_reap = Clock::now() + options_.reaper_interval;
  auto retry_at = Clock::time_point::min();
  auto delay = kFirstRetryDelay;
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    const auto wake = open_ < max_size_ ? std::max(retry_at, Clock::now()) : next_reap;
    maintenance_.wait_until(lock, stop, std::min(wake, next_reap), [&] {
      return Clock::now() >= next_reap || (open_ < max_size_ && Clock::now() >= retry_at);
    });
    if (stop.stop_requested()) break;
    if (Clock::now() >= next_reap) {
      retire_stale(lock);
      next_reap = Clock::now() + options_.reaper_interval;
    }
    while (open_ < max_size_ && !stop.stop_requested()) {
      ++open_;  // reserve the place while opening without the lock
      lock.unlock();
      auto entry = open_entry();
      lock.lock();
      if (entry) {
        idle_.push_back(std::move(*entry));
        // A success clears the old failure, so later timeouts do not quote it, and the next
        // failure starts again at 50 ms.
        last_error_.reset();
        delay = kFirstRetryDelay;
        returned_.notify_one();
        continue;
      }
      // Gives up the reserved place, then leaves the inner loop so that the wait above sits out
      // the delay.
      --open_;
      last_error_ = entry.error().display();
      core::log::event(core::log::Level::Error, "failed to open a pooled SQLite connection",
                       {{"error", entry.error()}, {"retry_in_ms", delay.count()}});
      retry_at = Clock::now() + delay;
      delay = next_delay(delay);
      break;
    }
  }
}

}  // namespace corvexa::memory
