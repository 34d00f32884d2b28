/*
 * Shrinks a history in stages, estimating again after each change and stopping as soon as the
 * result is at or under the critical limit. All stages edit the same list, so a later one starts
 * from what an earlier one left. The two trims work by message count and take the oldest first;
 * the last resort shortens long tool results inside the messages that remain. The system prompt
 * and the tools count towards the estimate but are not reduced here, so they alone can make
 * recovery fail.
 */
#include "runtime/context/context_overflow.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/text_cut.h"
#include "core/utf8.h"
#include "runtime/context/context_budget.h"
#include "runtime/context/token_estimate.h"

namespace corvexa::runtime::context {
namespace {

using core::log::Level;
using types::ContentBlock;
using types::Message;

// The warning share decides whether to act at all, the critical share whether a stage has done
// enough. For a window of 100000 tokens they lie at about 70000 and 90000.
constexpr double kWarningShare = 0.7;
constexpr double kCriticalShare = 0.9;
// These are the list lengths the two trims aim for; pinned messages can leave the list longer.
constexpr std::size_t kModerateKeep = 10;
constexpr std::size_t kAggressiveKeep = 4;
constexpr std::size_t kLongToolResultChars = 2000;
// Lower than the limit above, so that evenly encoded text with its notice stays under 2000
// characters and is not cut again by a later pass.
constexpr double kKeptToolResultChars = 1920;

// Shortens every tool result over kLongToolResultChars in unpinned messages;
// answers how many.
std::size_t truncate_long_tool_results(std::vector<Message>& messages) {
  std::size_t truncated = 0;
  for (auto& m : messages) {
    auto* blocks = m.content.blocks();
    if (m.pinned || !blocks) continue;
    for (auto& b : *blocks) {
      auto* result = b.get_if<ContentBlock::ToolResult>();
      if (!result) continue;
      const std::size_t chars = core::char_count(result->content);
      if (chars <= kLongToolResultChars) continue;
      const double bytes = static_cast<double>(result->content.size());
      // Turns the character budget into bytes through the average width: 3000 characters in 6000
      // bytes give 2 * 1920 = 3840 bytes. The count is only approximate for mixed text, which is
      // why the notice counts the prefix again.
      const std::size_t budget =
          std::min<std::size_t>(saturating_count(bytes / static_cast<double>(chars) * kKeptToolResultChars),
                                result->content.size());
      // Steps back to a character boundary so that no multi-byte character is split. The view
      // points into the old content, which is replaced only after the new string has been built.
      const std::string_view prefix =
          std::string_view(result->content).substr(0, core::utf8_floor_boundary(result->content, budget));
      result->content = fmt::format("{}\n\n[OVERFLOW RECOVERY: truncated from {} to {} chars]", prefix, chars,
                                    core::char_count(prefix));
      ++truncated;
    }
  }
  return truncated;
}

}  // namespace

std::size_t drain_unpinned_from_front(std::vector<Message>& messages, std::size_t n) {
  if (n == 0) return 0;
  std::size_t removed = 0;
  // The counter is captured by reference, so it holds even if the library copies the predicate.
  // With n = 2, the list a, P (pinned), b, c becomes P, c.
  std::erase_if(messages, [&](const Message& m) {
    if (m.pinned || removed == n) return false;
    ++removed;
    return true;
  });
  return removed;
}

OverflowRecovery recover_from_overflow(std::vector<Message>& messages, std::optional<std::string_view> system,
                                       std::span<const types::ToolDefinition> tools,
                                       std::size_t context_window_tokens) {
  // Captures the list by reference, so each call measures its current state.
  const auto estimate = [&] { return estimate_token_count(messages, system, tools); };
  const double window = static_cast<double>(context_window_tokens);
  const std::uint64_t warning = saturating_count(window * kWarningShare);
  const std::uint64_t critical = saturating_count(window * kCriticalShare);

  std::uint64_t tokens = estimate();
  if (tokens <= warning) return {};

  // Above the critical limit this stage is skipped and the harder trim comes first. With 12
  // messages the target is 2.
  if (tokens <= critical && messages.size() > kModerateKeep) {
    const std::size_t target = messages.size() - kModerateKeep;
    core::log::event(Level::Info, "Stage 1: moderate trim, preserving pinned messages",
                     {{"estimated_tokens", tokens}, {"target_remove", target}});
    const std::size_t removed = drain_unpinned_from_front(messages, target);
    tokens = estimate();
    // The estimate was already under the critical limit on entry, so `removed` must be checked
    // too; otherwise a list of pinned messages would be reported as compacted with nothing
    // changed.
    if (removed > 0 && tokens <= critical) return {kRecoveryAutoCompaction, removed};
  }

  if (messages.size() > kAggressiveKeep) {
    const std::size_t target = messages.size() - kAggressiveKeep;
    core::log::event(Level::Warn, "Stage 2: aggressive overflow compaction, preserving pinned messages",
                     {{"estimated_tokens", tokens}, {"target_remove", target}});
    const std::size_t removed = drain_unpinned_from_front(messages, target);
    if (removed > 0) {
      // The notice goes in front of everything, pinned messages included, and is inserted before
      // the new estimate because it costs tokens itself. Of 20 unpinned messages 16 go, and 5 are
      // left with the notice.
      messages.insert(messages.begin(),
                      Message::user(fmt::format("[System: {} earlier messages were removed due to context overflow. "
                                                "The conversation continues from here. Use /compact for smarter "
                                                "summarization.]",
                                                removed)));
      tokens = estimate();
      if (tokens <= critical) return {kRecoveryOverflowCompaction, removed};
    }
  }

  if (const std::size_t truncated = truncate_long_tool_results(messages); truncated > 0) {
    tokens = estimate();
    if (tokens <= critical) return {kRecoveryToolResultTruncation, truncated};
    core::log::event(Level::Warn, fmt::format("Stage 3 truncated {} tool results but still over threshold", truncated),
                     {{"estimated_tokens", tokens}});
  }

  core::log::event(Level::Warn, "Stage 4: all recovery stages exhausted, context still too large");
  return {kRecoveryFinalError, 0};
}

}  // namespace corvexa::runtime::context
