#pragma once

// The worker threads that run route handlers, so that the server's I/O
// threads only read, write and dispatch. Two lanes, each with its own bound:
// Quick for handlers whose work is bounded (database reads and writes, file
// work, password hashing), Waiting for handlers that wait on outside work
// for as long as it takes (agent turns, spawns, streamed turns). A turn
// therefore never takes the thread a health check needs. A full lane
// refuses new work at once rather than queueing it without bound; the
// server answers such a request 503 with Retry-After.
//
// Threading: every member may be called from any thread. Workers start on
// demand up to their lane's bound and retire after an idle spell, so an
// idle server holds few threads. Every job that try_post() accepted runs,
// also after stop().

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace corvexa::api {

enum class HandlerLane : std::uint8_t {
  Quick,    // bounded work
  Waiting,  // waits on a provider, a turn or another slow outside party
};

struct HandlerLaneLimits {
  std::size_t threads = 1;  // jobs running at once (at least one)
  std::size_t queued = 0;   // jobs waiting for a thread beyond those
};

// Quick: a few threads per core and a deep queue, since each job ends soon.
inline constexpr std::size_t kQuickThreadsPerCore = 2;
inline constexpr std::size_t kQuickQueuedJobs = 1024;
// Waiting: one thread per waiting request and no queue, since a queued job
// could wait behind turns that last minutes.
inline constexpr std::size_t kDefaultWaitingHandlers = 256;
inline constexpr std::chrono::seconds kWorkerIdleRetire{30};

struct HandlerPoolOptions {
  HandlerLaneLimits quick{16, kQuickQueuedJobs};
  HandlerLaneLimits waiting{kDefaultWaitingHandlers, 0};
  std::chrono::milliseconds idle_retire = kWorkerIdleRetire;
};

// The quick lane sized for this machine's cores.
HandlerLaneLimits quick_lane_for_cores(std::size_t cores);

class HandlerPool {
 public:
  using Job = std::function<void()>;

  explicit HandlerPool(HandlerPoolOptions options);
  // Stops taking work; running and queued jobs finish on their threads,
  // which hold the pool's state while they do.
  ~HandlerPool();
  HandlerPool(const HandlerPool&) = delete;
  HandlerPool& operator=(const HandlerPool&) = delete;

  // Non-blocking. Queues `job` on `lane` and answers true; false when the
  // lane already holds as many jobs as its threads and queue allow, or the
  // pool has stopped (the job is then dropped unrun). A job that throws is
  // logged; the worker goes on.
  bool try_post(HandlerLane lane, Job job);

  // Refuses every later try_post(). Non-blocking.
  void stop();

  // Blocking: waits until no job runs or waits on either lane, at most
  // `timeout`; true when none does.
  bool wait_idle(std::chrono::milliseconds timeout);

  // Jobs running or queued on `lane` now.
  std::size_t load(HandlerLane lane) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace corvexa::api
