#pragma once

// A proactive memory store for tests: its settings, retrieved items and
// receipts are what the test sets, and it counts what it was asked. Header
// only. The counters may be read while an abandoned call still runs.

#include <atomic>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "types/memory/proactive_memory_contracts.h"

namespace corvexa::testing {

class FakeProactiveStore : public types::ProactiveMemoryHooks {
 public:
  std::expected<types::ExtractionResult, types::CorvexaError> auto_memorize(std::span<const Json>, std::string_view,
                                                                            std::optional<std::string_view>,
                                                                            std::optional<std::string_view>,
                                                                            std::optional<std::string_view>) override {
    return types::ExtractionResult{};
  }
  std::expected<std::vector<types::MemoryItem>, types::CorvexaError> auto_retrieve(std::string_view, std::string_view,
                                                                            std::optional<std::string_view>,
                                                                            std::optional<std::string_view>,
                                                                            std::optional<std::string_view>) override {
    ++retrievals;
    if (retrieve_error) return std::unexpected(types::CorvexaError::internal(*retrieve_error));
    return items;
  }
  types::ProactiveMemoryConfig config() const override { return settings; }
  std::expected<std::vector<types::FileReceipt>, types::CorvexaError> recall_file_receipts(
      std::string_view, std::span<const std::string> mentioned, std::string_view, std::size_t,
      std::optional<std::string_view>, std::optional<std::string_view>, std::optional<std::string_view>) override {
    ++receipt_recalls;
    mentions.assign(mentioned.begin(), mentioned.end());
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    return receipts;
  }

  types::ProactiveMemoryConfig settings;
  std::vector<types::MemoryItem> items;
  std::optional<std::string> retrieve_error;  // fails auto_retrieve with this text
  std::vector<types::FileReceipt> receipts;
  std::chrono::milliseconds delay{0};
  std::atomic<int> retrievals{0}, receipt_recalls{0};
  std::vector<std::string> mentions;
};

}  // namespace corvexa::testing
