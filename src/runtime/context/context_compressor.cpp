/*
 * Shrinks an over-long history by putting one summary message in place of its middle. Each pass
 * estimates the whole request, splits the list into head, middle and tail with both cuts shifted
 * around tool calls, has the compactor summarise the middle, and adopts the rebuilt list only if
 * its estimate fell. Every way out of the loop returns the list as the last adopted pass left it.
 * The instance is only read, so all working state lives in the call.
 */
#include "runtime/context/context_compressor.h"

#include <algorithm>
#include <cmath>
#include <expected>
#include <limits>
#include <string>

#include "core/log.h"
#include "core/time.h"
#include "runtime/context/compactor.h"
#include "runtime/context/context_engine.h"
#include "runtime/context/token_estimate.h"

namespace corvexa::runtime::context {
namespace {

using core::log::Level;
using types::ContentBlock;
using types::Message;
using types::Role;

// The ratio, tail length and summary limit here apply only without a `[compaction]` section; the
// head length and the pass limit apply in both cases.
constexpr double kDefaultCompressRatio = 0.8;
constexpr std::size_t kProtectFirst = 3;
constexpr std::size_t kDefaultProtectLast = 10;
constexpr std::uint32_t kMaxPasses = 3;
constexpr std::uint32_t kDefaultMaxSummaryTokens = 1024;

// True only for an assistant message whose content is a block list with at least one tool use; one
// such block among text blocks is enough.
bool is_tool_call(const Message& m) {
  const auto* blocks = m.content.blocks();
  return m.role == Role::Assistant && blocks &&
         std::any_of(blocks->begin(), blocks->end(),
                     [](const ContentBlock& b) { return b.get_if<ContentBlock::ToolUse>() != nullptr; });
}

// The compactor's settings for summarising a middle section whole: nothing
// kept back, no tail engineering, the compressor's token limit.
CompactionConfig middle_summary_config(std::uint32_t max_summary_tokens) {
  // Starts from a default section, so the agent's own compaction settings do not reach the side
  // request; only the summary limit comes from the caller.
  CompactionConfig c = CompactionConfig::from_toml_with_overrides(types::CompactionTomlConfig{}, std::nullopt);
  c.threshold_messages = 0;
  // Must stay 0: the compressor reads only the summary text of the result and ignores its kept
  // messages, so anything held back here would vanish from the history.
  c.keep_recent = 0;
  c.max_chunk_chars = 80'000;
  c.token_threshold_ratio = 0.7;
  c.max_tool_result_chars = 8'000;
  c.max_summary_tokens = max_summary_tokens;
  c.max_retries = 3;
  c.max_loop_steps_before_aggregate = 5;
  c.strip_reasoning_after_turns = 0;
  c.aggregate_developer_loops = false;
  c.non_destructive = true;
  return c;
}

// The role that keeps the roles around the summary alternating.
Role summary_role(std::span<const Message> head, std::span<const Message> tail) {
  // The head is looked at first: after a head that ends with an assistant message the summary is a
  // user message, whatever role opens the tail.
  if (!head.empty() && head.back().role != Role::User) return Role::User;
  if (tail.empty() || tail.front().role == Role::User) return Role::Assistant;
  return Role::User;
}

// The token count at which compression starts, rounded down: ratio 0.8 of a 200000 token window
// gives 160000.
std::uint64_t threshold_of(double ratio, std::uint64_t window) {
  const double t = ratio * static_cast<double>(window);
  // Written as a negation so that NaN also lands here. A threshold of 0 is reached by any
  // estimate, so a zero window makes every call try to compress.
  if (!(t > 0)) return 0;
  // Converting a double beyond the integer's range is undefined, so such values are capped before
  // the cast.
  if (t >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(t);
}

}  // namespace

// A configured summary limit that does not fit 32 bits falls back to the default of 1024 instead
// of losing its high bits.
ContextCompressor::ContextCompressor(const std::optional<types::CompactionTomlConfig>& compaction)
    : compress_ratio_(compaction ? compaction->token_threshold_ratio : kDefaultCompressRatio),
      protect_first_(kProtectFirst),
      protect_last_(compaction ? compaction->keep_recent : kDefaultProtectLast),
      max_passes_(kMaxPasses),
      max_summary_tokens_(compaction && compaction->max_summary_tokens <= std::numeric_limits<std::uint32_t>::max()
                              ? static_cast<std::uint32_t>(compaction->max_summary_tokens)
                              : kDefaultMaxSummaryTokens) {}

CompressionOutcome ContextCompressor::compress_if_needed(std::vector<Message> messages, std::string_view system_prompt,
                                                         std::span<const types::ToolDefinition> tools,
                                                         std::string_view model, llm::LlmDriver& driver,
                                                         std::uint64_t context_window_tokens) const {
  // The list is moved into the outcome and edited there through `list`, so breaking out of the
  // loop at any point leaves a complete result to return.
  CompressionOutcome outcome{std::move(messages), {}};
  auto& list = outcome.messages;
  const auto estimate = [&](std::span<const Message> m) { return estimate_token_count(m, system_prompt, tools); };
  const std::uint64_t threshold = threshold_of(compress_ratio_, context_window_tokens);
  const CompactionConfig summary_config = middle_summary_config(max_summary_tokens_);

  for (std::uint32_t pass = 0; pass < max_passes_; ++pass) {
    const std::uint64_t before_tokens = estimate(list);
    if (before_tokens < threshold) break;
    core::log::event(Level::Debug, "Context compression threshold exceeded",
                     {{"estimated_tokens", before_tokens},
                      {"threshold", threshold},
                      {"context_window", context_window_tokens}});
    const std::size_t count = list.size();
    // With the defaults this is 3 + 10 + 2 = 15, so 16 messages are the least that get compressed.
    // For 20 plain messages the head is 0 to 2, the middle 3 to 9 and the tail 10 to 19; the new
    // list has 3 + 1 + 10 = 14 messages, and the next pass stops here.
    const std::size_t min_for_compress = protect_first_ + protect_last_ + 2;
    if (count <= min_for_compress) {
      core::log::event(Level::Debug, "Too few messages to compress \u2014 skipping",
                       {{"before_count", count}, {"min_for_compress", min_for_compress}});
      break;
    }
    std::size_t head_end = std::min(protect_first_, count);
    // A tool call closing the head keeps its results with it.
    if (head_end > 0 && head_end < count && is_tool_call(list[head_end - 1])) ++head_end;
    std::size_t tail_start = protect_last_ < count ? count - protect_last_ : count;
    // Results whose call lies in the middle are summarised with it.
    while (tail_start < count && carries_tool_results(list[tail_start])) ++tail_start;
    // The middle's length is an unsigned difference and would wrap if the cuts met or crossed, so
    // this test has to come before the spans are taken.
    if (tail_start <= head_end) {
      core::log::event(Level::Warn, "Context compression failed \u2014 keeping original messages",
                       {{"iteration", pass}, {"error", "No middle section to compress"}});
      break;
    }
    core::log::event(Level::Debug, "Compressing middle section",
                     {{"head", head_end}, {"middle", tail_start - head_end}, {"tail", count - tail_start}});

    // The three spans point into `list`, which must stay unchanged until `next` has been built
    // from copies of them.
    const std::span<const Message> all(list);
    const auto head = all.first(head_end);
    const auto middle = all.subspan(head_end, tail_start - head_end);
    const auto tail = all.subspan(tail_start);
    // The agent's own reasoning policy does not apply to a side request.
    const CompactionResult summary =
        compact_messages(driver, model, middle, summary_config, types::ReasoningEchoPolicy::None);

    Message summary_message;
    summary_message.role = summary_role(head, tail);
    summary_message.content = std::string(kCompressionSummaryPreamble) + "\n\n" + summary.summary;
    // The summary inherits a pin from any message it replaces, so the mark outlives the original.
    summary_message.pinned = std::any_of(middle.begin(), middle.end(), [](const Message& m) { return m.pinned; });
    summary_message.timestamp = core::now_utc();
    std::vector<Message> next(head.begin(), head.end());
    next.push_back(std::move(summary_message));
    next.insert(next.end(), tail.begin(), tail.end());

    // An estimate that is merely equal also counts as no gain and `next` is dropped. A fallback
    // summary is judged by the same test, so it is accepted when it makes the list smaller.
    const std::uint64_t after_tokens = estimate(next);
    if (after_tokens >= before_tokens) {
      core::log::event(Level::Warn, "Context compression summary expanded context \u2014 stopping iteration",
                       {{"iteration", pass}, {"before_tokens", before_tokens}, {"after_tokens", after_tokens}});
      break;
    }
    core::log::event(Level::Info, "Context compression complete",
                     {{"iteration", pass},
                      {"before_count", count},
                      {"after_count", next.size()},
                      {"before_tokens", before_tokens},
                      {"after_tokens", after_tokens},
                      {"used_fallback", summary.used_fallback}});
    // Recorded before the move below, because `next.size()` is no longer meaningful afterwards.
    outcome.passes.push_back({static_cast<std::size_t>(before_tokens), static_cast<std::size_t>(after_tokens), count,
                              next.size(), pass, summary.used_fallback});
    list = std::move(next);
  }
  return outcome;
}

}  // namespace corvexa::runtime::context
