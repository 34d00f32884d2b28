/*
 * Runs credential checks on worker threads while their callers block. run queues a job with a
 * promise, and work takes the oldest job, runs it outside the mutex and fulfils the promise. The
 * destructor requests a stop and joins the workers.
 */
#include "api/auth/verifier_pool.h"

#include "core/log.h"

namespace corvexa::api {

VerifierPool::VerifierPool(std::size_t threads) {
  if (threads == 0) threads = 1;
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    workers_.emplace_back([this](const std::stop_token& stop) { work(stop); });
  }
}

VerifierPool::~VerifierPool() {
  for (auto& worker : workers_) worker.request_stop();
  ready_.notify_all();
  workers_.clear();  // joins
  for (auto& job : queue_) job.answer.set_value(false);
}

bool VerifierPool::run(std::function<bool()> check) {
  std::future<bool> answer;
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= kMaxQueued) {
      core::log::event(core::log::Level::Warn, "credential check refused: verifier queue full",
                       {{"queued", queue_.size()}});
      return false;
    }
    queue_.push_back(Job{std::move(check), {}});
    // Taken under the lock: once it is released a worker may move the job away.
    answer = queue_.back().answer.get_future();
  }
  ready_.notify_one();
  return answer.get();
}

void VerifierPool::work(const std::stop_token& stop) {
  while (true) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      // False only when a stop was requested and the queue is empty, so queued jobs are still run
      // after a stop.
      if (!ready_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    bool result = false;
    try {
      result = job.check();
    } catch (...) {
      result = false;
    }
    // Counted before answering, so a caller back from run finds its own check included.
    completed_.fetch_add(1);
    job.answer.set_value(result);
  }
}

}  // namespace corvexa::api
