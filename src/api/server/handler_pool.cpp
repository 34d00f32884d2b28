#include "api/server/handler_pool.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/thread_crypto.h"

namespace corvexa::api {

namespace {

constexpr std::size_t kLaneCount = 2;

// One lane's queue and workers. Guarded by the pool's mutex.
struct Lane {
  HandlerLaneLimits limits;
  std::deque<HandlerPool::Job> jobs;
  std::size_t workers = 0;  // threads alive
  std::size_t busy = 0;     // threads running a job
  std::condition_variable wake;
};

}  // namespace

struct HandlerPool::State : std::enable_shared_from_this<State> {
  explicit State(HandlerPoolOptions options) : idle_retire(options.idle_retire) {
    lanes[0].limits = options.quick;
    lanes[1].limits = options.waiting;
    for (auto& lane : lanes) lane.limits.threads = std::max<std::size_t>(lane.limits.threads, 1);
  }

  // Constant after construction.
  const std::chrono::milliseconds idle_retire;

  std::mutex mutex;
  std::condition_variable drained;          // no job runs or waits
  std::array<Lane, kLaneCount> lanes;       // guarded by mutex
  bool stopped = false;                     // guarded by mutex

  bool all_idle() const {
    return std::all_of(lanes.begin(), lanes.end(), [](const Lane& lane) { return lane.busy == 0 && lane.jobs.empty(); });
  }

  // The body of one worker of `lane`: takes jobs until it has been idle for
  // the retire spell, then ends.
  void work(Lane& lane) {
    std::unique_lock lock(mutex);
    for (;;) {
      if (lane.jobs.empty() && !lane.wake.wait_for(lock, idle_retire, [&lane] { return !lane.jobs.empty(); })) break;
      Job job = std::move(lane.jobs.front());
      lane.jobs.pop_front();
      ++lane.busy;
      lock.unlock();
      try {
        job();
      } catch (const std::exception& error) {
        core::log::event(core::log::Level::Error, "handler job failed", {{"error", std::string_view(error.what())}});
      } catch (...) {
        core::log::event(core::log::Level::Error, "handler job failed", {{"error", "unknown exception"}});
      }
      job = nullptr;  // what it held goes before the job counts as done
      lock.lock();
      --lane.busy;
      if (all_idle()) drained.notify_all();
    }
    --lane.workers;
    lock.unlock();
    core::release_thread_crypto_state();
  }
};

HandlerLaneLimits quick_lane_for_cores(std::size_t cores) {
  return HandlerLaneLimits{std::max<std::size_t>(cores, 1) * kQuickThreadsPerCore, kQuickQueuedJobs};
}

HandlerPool::HandlerPool(HandlerPoolOptions options) : state_(std::make_shared<State>(options)) {}

HandlerPool::~HandlerPool() { stop(); }

bool HandlerPool::try_post(HandlerLane lane_id, Job job) {
  State& state = *state_;
  std::unique_lock lock(state.mutex);
  Lane& lane = state.lanes[static_cast<std::size_t>(lane_id)];
  if (state.stopped || lane.busy + lane.jobs.size() >= lane.limits.threads + lane.limits.queued) return false;
  lane.jobs.push_back(std::move(job));
  const std::size_t idle = lane.workers - lane.busy;
  if (lane.jobs.size() <= idle) {
    lane.wake.notify_one();
    return true;
  }
  if (lane.workers < lane.limits.threads) {
    ++lane.workers;
    try {
      std::thread([owner = state_, &lane] { owner->work(lane); }).detach();
    } catch (const std::system_error& error) {
      // No thread to be had: the job waits for a worker that exists, or is
      // refused when there is none.
      --lane.workers;
      if (lane.workers == 0) {
        lane.jobs.pop_back();
        core::log::once("handler_thread_failed", core::log::Level::Warn, "cannot start a handler thread",
                        {{"error", std::string_view(error.what())}});
        return false;
      }
    }
  }
  return true;
}

void HandlerPool::stop() {
  std::lock_guard lock(state_->mutex);
  state_->stopped = true;
}

bool HandlerPool::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->drained.wait_for(lock, timeout, [this] { return state_->all_idle(); });
}

std::size_t HandlerPool::load(HandlerLane lane_id) const {
  std::lock_guard lock(state_->mutex);
  const Lane& lane = state_->lanes[static_cast<std::size_t>(lane_id)];
  return lane.busy + lane.jobs.size();
}

}  // namespace corvexa::api
