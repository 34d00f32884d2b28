#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/sqlite/connection.h"

namespace corvexa::memory {

// Why no connection could be had from the pool. A plain value.
class PoolError {
 public:
  explicit PoolError(std::string message) : message_(std::move(message)) {}
  // Such as "timed out waiting for connection: unable to open database file".
  std::string display() const { return message_; }

 private:
  std::string message_;
};

// Sizes and times of a connection pool.
struct PoolOptions {
  std::uint32_t max_size = 8;  // 0 counts as 1
  // How long a borrower waits for a free connection, and how long the build
  // waits for its first connections.
  std::chrono::milliseconds connection_timeout{30'000};
  // An idle connection unused for this long since its return is closed.
  std::chrono::milliseconds idle_timeout{30'000};
  // A connection older than this since it was opened is closed when idle.
  std::chrono::milliseconds max_lifetime{3'600'000};
  // How often idle and old connections are looked for.
  std::chrono::milliseconds reaper_interval{30'000};
};

// Opens one ready-to-use connection (opening plus per-connection setup). The
// pool may call it from several threads at once.
using ConnectionOpener = std::function<std::expected<core::sqlite::Connection, core::sqlite::Error>()>;

class ConnectionPool;

// A connection lent by the pool to one borrower, returned when the object goes
// away. Use it from one thread at a time.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&&) noexcept = default;
  // Returns the connection this object held to its pool first, then takes
  // over `other`'s: a lent connection is never closed behind the pool's back,
  // which would lose its place for good.
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  ~PooledConnection();

  core::sqlite::Connection& operator*() const { return entry()->connection; }
  core::sqlite::Connection* operator->() const { return &entry()->connection; }

 private:
  friend class ConnectionPool;
  struct Entry {
    core::sqlite::Connection connection;
    std::chrono::steady_clock::time_point born;
    std::chrono::steady_clock::time_point idle_since;
  };
  PooledConnection(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<Entry> entry)
      : pool_(std::move(pool)), entry_(std::move(entry)) {}
  // A second lease of a connection a pin keeps lent: returns nothing.
  explicit PooledConnection(Entry* pinned) : pinned_(pinned) {}
  Entry* entry() const { return entry_ ? entry_.get() : pinned_; }

  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<Entry> entry_;
  Entry* pinned_ = nullptr;
};

// While a pin lives, every get() from the thread that made it answers the
// pinned connection again instead of borrowing another: the way all the
// writes one thread makes, through whichever store, join the one transaction
// open on that connection. One pin per thread at a time; the pin goes before
// the connection it pins is returned. Other threads borrow as usual.
class ThreadPin {
 public:
  ThreadPin(const ConnectionPool& pool, const PooledConnection& held);
  ThreadPin(const ThreadPin&) = delete;
  ThreadPin& operator=(const ThreadPin&) = delete;
  ~ThreadPin();
};

// A fixed-size pool of SQLite connections to one database. The build opens
// every connection at once; a background thread closes connections that sat
// idle or lived too long and opens replacements, so the pool stays at its
// size. Each borrowed connection is checked first; one that fails the check
// is dropped and another taken.
//
// Threading: shared by reference counting (every store holds the same pool)
// and safe to borrow from any thread; each connection serves one borrower at a
// time. A borrowed connection keeps the pool alive until it is returned.
class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  // Opens `options.max_size` connections with `opener`, retrying failures with
  // a growing delay for at most `connection_timeout`; when they are not all
  // open in time the build fails with "timed out waiting for connection: "
  // and the last opening error.
  static std::expected<std::shared_ptr<ConnectionPool>, PoolError> build(ConnectionOpener opener,
                                                                         const PoolOptions& options = {});

  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
  ~ConnectionPool();

  // Borrows a connection, waiting up to the connection timeout for one to be
  // free (on a thread with a ThreadPin on this pool: the pinned one, at
  // once); a wait that runs out fails with "timed out waiting for connection"
  // (and the last background opening error, if any).
  std::expected<PooledConnection, PoolError> get();

  // The largest number of connections.
  std::size_t max_size() const { return max_size_; }
  // Connections open now, lent and idle.
  std::size_t size() const;
  std::size_t idle_count() const;

 private:
  using Entry = PooledConnection::Entry;
  using Clock = std::chrono::steady_clock;

  ConnectionPool(ConnectionOpener opener, const PoolOptions& options);
  friend class PooledConnection;

  void give_back(std::unique_ptr<Entry> entry);
  std::expected<std::unique_ptr<Entry>, core::sqlite::Error> open_entry() const;
  void maintain(std::stop_token stop);
  void retire_stale(std::unique_lock<std::mutex>& lock);
  PoolError timeout_error() const;

  ConnectionOpener opener_;
  PoolOptions options_;
  std::size_t max_size_;

  mutable std::mutex mutex_;
  std::condition_variable_any returned_;     // a connection became idle
  std::condition_variable_any maintenance_;  // wakes the background thread
  std::deque<std::unique_ptr<Entry>> idle_;  // most recently returned last
  std::size_t open_ = 0;                     // idle plus lent, plus openings in flight
  std::optional<std::string> last_error_;    // of the last failed opening
  std::jthread worker_;
};

}  // namespace corvexa::memory
