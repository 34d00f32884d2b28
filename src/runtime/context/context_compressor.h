#pragma once

// Keeping the working history of an agent without a context engine below a
// share of the model's window: the first few messages (the start of the
// task) and the most recent ones stay, the middle is replaced by one summary
// message from the summarising compactor. Up to three passes per call; it
// stops early when the history fits, when there is no middle left, or when a
// summary does not make the history smaller. Holds only its settings, which
// are constant after construction; calls on one instance may run from
// several threads, each on its own list.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "llm/llm_driver.h"
#include "types/config/sections/compaction.h"
#include "types/message/message.h"
#include "types/tool/tool.h"

namespace corvexa::runtime::context {

// The opening line of every summary message the compressor writes.
inline constexpr std::string_view kCompressionSummaryPreamble =
    "[CONTEXT COMPRESSION SUMMARY] Earlier conversation turns have been summarised to preserve context space. The "
    "state described below reflects work already completed \u2014 do NOT repeat it. Continue from where the "
    "conversation left off, responding only to the most recent user message that appears AFTER this summary.";

// What one successful pass did.
struct CompressionPass {
  std::size_t before_tokens = 0;
  std::size_t after_tokens = 0;
  std::size_t before_count = 0;
  std::size_t after_count = 0;
  std::uint32_t iteration = 0;  // from 0
  bool used_fallback = false;   // the compactor had no model summary
  friend bool operator==(const CompressionPass&, const CompressionPass&) = default;
};

// The list after the last successful pass (the input when none succeeded)
// and the passes, in order.
struct CompressionOutcome {
  std::vector<types::Message> messages;
  std::vector<CompressionPass> passes;
};

class ContextCompressor {
 public:
  // Settings from the loop's `[compaction]` section; the stated defaults
  // (ratio 0.8, ten recent messages, 1024 summary tokens) without one.
  explicit ContextCompressor(const std::optional<types::CompactionTomlConfig>& compaction);

  // Compresses `messages` while their estimate (with `system_prompt` and
  // `tools`) is at least the ratio of `context_window_tokens`. Summaries are
  // written by `driver` under `model`. Never fails: a failed pass is logged
  // and ends the call with the list of the last good pass.
  CompressionOutcome compress_if_needed(std::vector<types::Message> messages, std::string_view system_prompt,
                                        std::span<const types::ToolDefinition> tools, std::string_view model,
                                        llm::LlmDriver& driver, std::uint64_t context_window_tokens) const;

  double compress_ratio() const { return compress_ratio_; }
  std::size_t protect_first() const { return protect_first_; }
  std::size_t protect_last() const { return protect_last_; }
  std::uint32_t max_summary_tokens() const { return max_summary_tokens_; }

 private:
  // Constant after construction.
  double compress_ratio_;
  std::size_t protect_first_;
  std::size_t protect_last_;
  std::uint32_t max_passes_;
  std::uint32_t max_summary_tokens_;
};

}  // namespace corvexa::runtime::context
