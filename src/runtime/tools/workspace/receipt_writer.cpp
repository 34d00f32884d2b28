/*
 * Tool threads append writes under the mutex and wake one worker, which takes them from the front
 * in order. The worker runs the recorder with the mutex released, so a slow recorder fills the
 * queue instead of holding up callers.
 */
#include "runtime/tools/workspace/receipt_writer.h"

#include <optional>
#include <utility>

#include "core/log.h"
#include "core/time_limit.h"

namespace corvexa::runtime::tools::workspace {

using core::log::Level;

BackgroundReceiptSink::BackgroundReceiptSink(Recorder recorder, std::chrono::milliseconds time_limit)
    : recorder_(std::make_shared<const Recorder>(std::move(recorder))),
      time_limit_(time_limit),
      worker_([this](std::stop_token stop) { run(std::move(stop)); }) {}

// The worker is a jthread declared last, so it is joined before the mutex, condition and queue it
// uses are destroyed.
BackgroundReceiptSink::~BackgroundReceiptSink() {
  worker_.request_stop();
  ready_.notify_all();
}

void BackgroundReceiptSink::record(FileReceiptWrite write) {
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() < kReceiptQueueCapacity) {
      queue_.push_back(std::move(write));
      ready_.notify_one();
      return;
    }
  }
  // The write is moved from only when there was room, so its path is still intact here; logging
  // happens after the lock is released.
  core::log::event(Level::Warn, "file receipt queue full; dropping receipt", {{"path", write.receipt.path}});
}

void BackgroundReceiptSink::run(std::stop_token stop) {
  while (true) {
    std::optional<FileReceiptWrite> write;
    {
      std::unique_lock lock(mutex_);
      if (!ready_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
      write = std::move(queue_.front());
      queue_.pop_front();
    }
    // Copied first, because the write itself is moved into the task below.
    const std::string path = write->receipt.path;
    using Outcome = std::expected<void, types::CorvexaError>;
    // The task owns the write and a share of the recorder, so a call that outlasts its limit
    // touches neither this loop nor the sink. An empty outer result means time ran out; the inner
    // one carries the recorder's own error.
    auto outcome = core::run_with_time_limit<Outcome>(
        time_limit_, [recorder = recorder_, owned = std::move(*write)] { return (*recorder)(owned); });
    if (!outcome) {
      core::log::event(Level::Warn, "file receipt record timed out", {{"path", path}});
    } else if (!*outcome) {
      core::log::event(Level::Warn, "file receipt record failed", {{"path", path}, {"error", outcome->error().display()}});
    } else {
      core::log::event(Level::Debug, "recorded file read receipt", {{"path", path}});
    }
  }
}

}  // namespace corvexa::runtime::tools::workspace
