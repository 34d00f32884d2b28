#pragma once

// What a turn's model calls cost, counted as they happen, so that a turn
// that fails or is aborted after paid calls still has its usage recorded.
// MeteredDriver wraps the turn's driver and adds up the usage of every call
// that answered (kernel/metering/turn_metering.h writes their row).
//
// Threading: the counter is atomic; the driver may be called from any thread.

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "llm/llm_driver.h"
#include "memory/db/connection_pool.h"
#include "types/error.h"
#include "types/identity/ids.h"

namespace corvexa::kernel {

class MeteredDriver final : public llm::LlmDriver {
 public:
  explicit MeteredDriver(std::shared_ptr<llm::LlmDriver> inner) : inner_(std::move(inner)) {}

  llm::CompletionResult complete(llm::CompletionRequest request) override;
  llm::CompletionResult stream(llm::CompletionRequest request, llm::StreamSender events) override;
  bool is_configured() const override { return inner_->is_configured(); }
  llm::DriverFamily family() const override { return inner_->family(); }
  bool is_coding_radur() const override { return inner_->is_coding_radur(); }

  // The usage of every call that answered so far, and their number.
  llm::TokenUsage usage() const;
  std::uint64_t calls() const { return calls_.load(); }

 private:
  void add(const llm::CompletionResult& result);

  std::shared_ptr<llm::LlmDriver> inner_;
  std::atomic<std::uint64_t> input_{0};
  std::atomic<std::uint64_t> output_{0};
  std::atomic<std::uint64_t> cache_write_{0};
  std::atomic<std::uint64_t> cache_read_{0};
  std::atomic<std::uint64_t> calls_{0};
};

// The input and output tokens recorded for `radur_id` (for tests and the
// budget views).
std::expected<llm::TokenUsage, types::CorvexaError> recorded_usage(memory::ConnectionPool& pool,
                                                                   const types::RadurId& radur_id);

}  // namespace corvexa::kernel
