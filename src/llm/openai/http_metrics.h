#pragma once
// Counts of the chat-completions driver's HTTP attempts, shared by the
// blocking and the streamed path of every driver in the process. Counters only
// grow; any thread may count and read at any time.

#include <atomic>
#include <cstdint>

namespace corvexa::llm::openai {

class HttpCallMetrics {
 public:
  // Counts one attempt about to be sent; answers the new total, which is the
  // attempt's sequence number in trace and failure log lines.
  std::uint64_t count_attempt() { return total_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // Counts one transport failure; answers the new failure count.
  std::uint64_t count_failure() { return failed_.fetch_add(1, std::memory_order_relaxed) + 1; }

  std::uint64_t total() const { return total_.load(std::memory_order_relaxed); }
  std::uint64_t failed() const { return failed_.load(std::memory_order_relaxed); }

  // The process-wide counters the drivers use unless given their own.
  static HttpCallMetrics& process();

 private:
  std::atomic<std::uint64_t> total_{0};
  std::atomic<std::uint64_t> failed_{0};
};

}  // namespace corvexa::llm::openai
