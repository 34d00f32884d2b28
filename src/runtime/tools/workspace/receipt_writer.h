#pragma once

// The sink that keeps read receipts off the tool call's path: record()
// queues the write and returns; one worker thread hands each write to the
// recorder (the kernel's memory) and waits for it at most
// kReceiptRecordTimeLimit, then logs the outcome. A full queue drops the
// write with a warning: a receipt is a hint, never worth blocking a tool.
//
// Threading: record() may be called from any thread at once. The queue is
// guarded by mutex_; the recorder is constant after construction and shared
// with abandoned (timed-out) calls, so it must own what it touches.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "runtime/tools/workspace/read_receipts.h"
#include "types/error.h"

namespace corvexa::runtime::tools::workspace {

// Writes waiting for the worker, at most.
inline constexpr std::size_t kReceiptQueueCapacity = 256;
// How long one write may take before the worker stops waiting for it.
inline constexpr std::chrono::milliseconds kReceiptRecordTimeLimit{2000};

class BackgroundReceiptSink final : public FileReceiptSink {
 public:
  using Recorder = std::function<std::expected<void, types::CorvexaError>(const FileReceiptWrite&)>;

  explicit BackgroundReceiptSink(Recorder recorder,
                                 std::chrono::milliseconds time_limit = kReceiptRecordTimeLimit);
  // Stops the worker after the write in hand; queued writes are dropped.
  ~BackgroundReceiptSink() override;

  void record(FileReceiptWrite write) override;

 private:
  void run(std::stop_token stop);

  // Constant after construction.
  const std::shared_ptr<const Recorder> recorder_;
  const std::chrono::milliseconds time_limit_;
  // Guarded by mutex_.
  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<FileReceiptWrite> queue_;
  // Last, so the worker starts after everything it uses exists.
  std::jthread worker_;
};

}  // namespace corvexa::runtime::tools::workspace
