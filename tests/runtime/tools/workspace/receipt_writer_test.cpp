#include "runtime/tools/workspace/receipt_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace corvexa::runtime {
using namespace corvexa::runtime::tools::workspace;
namespace {

FileReceiptWrite write_of(std::string path) {
  FileReceiptWrite write;
  write.radur_id = "agent";
  write.receipt.path = std::move(path);
  return write;
}

// A recorder that holds the write named "hold" until released and counts
// what it saw.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  std::vector<std::string> seen;
  std::promise<void> holding;
  std::promise<void> all_seen;
  std::size_t expected = 0;

  BackgroundReceiptSink::Recorder recorder() {
    return [this](const FileReceiptWrite& write) -> std::expected<void, types::CorvexaError> {
      std::unique_lock lock(mutex);
      if (write.receipt.path == "hold") {
        holding.set_value();
        changed.wait(lock, [this] { return released; });
      }
      seen.push_back(write.receipt.path);
      if (seen.size() == expected) all_seen.set_value();
      if (write.receipt.path == "fail") return std::unexpected(types::CorvexaError::memory_msg("disk full"));
      return {};
    };
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

TEST(BackgroundReceiptSink, AFullQueueDropsWritesInsteadOfBlockingTheTool) {
  Gate gate;
  gate.expected = 1 + kReceiptQueueCapacity;
  {
    BackgroundReceiptSink sink(gate.recorder(), std::chrono::minutes(10));
    sink.record(write_of("hold"));
    gate.holding.get_future().wait();
    for (std::size_t i = 0; i < kReceiptQueueCapacity; ++i) sink.record(write_of(i == 0 ? "fail" : "queued"));
    sink.record(write_of("dropped"));  // returns at once although the worker is stuck
    gate.release();
    gate.all_seen.get_future().wait();
  }
  EXPECT_EQ(gate.seen.size(), 1 + kReceiptQueueCapacity);
  EXPECT_EQ(std::count(gate.seen.begin(), gate.seen.end(), "dropped"), 0);
}

TEST(BackgroundReceiptSink, AWriteThatNeverAnswersDoesNotHoldUpTheNext) {
  Gate gate;
  gate.expected = 1;
  {
    BackgroundReceiptSink sink(gate.recorder(), std::chrono::milliseconds(1));
    sink.record(write_of("hold"));
    gate.holding.get_future().wait();
    sink.record(write_of("next"));
    gate.all_seen.get_future().wait();  // "next" recorded while "hold" still waits
    EXPECT_EQ(gate.seen, std::vector<std::string>{"next"});
  }
  std::promise<void> finished;
  gate.expected = 2;
  gate.all_seen = std::move(finished);
  auto done = gate.all_seen.get_future();
  gate.release();
  done.wait();
  // The abandoned write signals while it still holds the gate's lock; taking
  // the lock waits until it has let go, so the gate outlives its last use.
  std::lock_guard settled(gate.mutex);
}

}  // namespace
}  // namespace corvexa::runtime
