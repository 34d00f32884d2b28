/*
 * Shrinks a history whose estimate is above a threshold, in two steps. apply_if_needed measures
 * the list and replaces oversized tool results with stubs; if the new estimate is still too high,
 * DropPass removes old messages along with the results of their calls. DropPass builds its indexes
 * in the constructor, and run keeps them, the removal marks and the running total in step with
 * each removal. The indexes hold positions, so messages are not shifted until the end, and one
 * object serves one run.
 */
#include "runtime/context/gateway_compression.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>

#include <fmt/core.h>

#include "runtime/context/token_estimate.h"

namespace corvexa::runtime::context {
namespace {

using types::ContentBlock;
using types::Message;

std::size_t message_estimate(const Message& message) {
  return static_cast<std::size_t>(estimate_message_tokens(message) + kPerMessageOverheadTokens);
}

bool droppable(const Message& message) { return !message.pinned && message.role != types::Role::System; }

// The configured ratio held to its range (an unreadable one acts as the
// lower bound) times the window, truncated.
std::size_t threshold_of(std::uint32_t window, float ratio) {
  // The negated comparison also catches NaN, which fails every ordering test and would otherwise
  // pass through. With a window of 200000, a ratio of 0.5 is raised to 0.7F, and the product is
  // truncated to 139999 because that float lies just below 0.7.
  if (!(ratio >= kGatewayMinThresholdRatio)) ratio = kGatewayMinThresholdRatio;
  ratio = std::min(ratio, kGatewayMaxThresholdRatio);
  return static_cast<std::size_t>(static_cast<double>(ratio) * static_cast<double>(window));
}

// Collects one id member from each block of the chosen type. Content without a block list gives an
// empty result. Repeated ids are kept; the sets in DropPass absorb them.
template <class Block, class Id>
std::vector<std::string> ids_of(const Message& message, Id id) {
  std::vector<std::string> out;
  if (const auto* blocks = message.content.blocks()) {
    for (const ContentBlock& block : *blocks) {
      if (const auto* b = block.get_if<Block>()) out.push_back(std::invoke(id, *b));
    }
  }
  return out;
}

std::vector<std::string> call_ids(const Message& message) {
  return ids_of<ContentBlock::ToolUse>(message, &ContentBlock::ToolUse::id);
}

std::vector<std::string> result_ids(const Message& message) {
  return ids_of<ContentBlock::ToolResult>(message, &ContentBlock::ToolResult::tool_use_id);
}

void stub_oversized_results(std::vector<Message>& messages, std::size_t max_chars, GatewayCompressionStats& stats) {
  for (Message& message : messages) {
    auto* blocks = message.content.blocks();
    if (message.pinned || blocks == nullptr) continue;
    for (ContentBlock& block : *blocks) {
      auto* result = block.get_if<ContentBlock::ToolResult>();
      if (result == nullptr || result->content.size() <= max_chars) continue;
      const std::size_t old_length = result->content.size();
      result->content = gateway_stub_text(old_length);
      ++stats.tool_results_stubbed;
      // A stub can be longer than the result it replaces when the limit is small. A 20-byte result
      // becomes a 48-byte stub; the test keeps the unsigned subtraction from wrapping, so such a
      // result adds nothing to the sum.
      if (old_length > result->content.size()) stats.tool_result_bytes_elided += old_length - result->content.size();
    }
  }
}

std::size_t estimate_of(const std::vector<Message>& messages) {
  std::size_t total = 0;
  for (const Message& message : messages) total += message_estimate(message);
  return total;
}

// The dropping step. Messages keep their positions while it runs (a removed
// one is only marked) and the list is compacted at the end, so the indexes
// below stay valid. The victim is the first droppable message that passes
// both pairing tests; a message that fails them before the victim keeps
// failing (what makes it fail is never removed), so the search resumes where
// the last victim stood instead of starting over.
class DropPass {
 public:
  DropPass(std::vector<Message>& messages, std::size_t threshold)
      : messages_(messages), removed_(messages.size(), false), estimates_(messages.size()), threshold_(threshold) {
    for (std::size_t i = 0; i < messages_.size(); ++i) {
      const Message& message = messages_[i];
      estimates_[i] = message_estimate(message);
      total_ += estimates_[i];
      if (droppable(message)) ++droppable_count_;
      for (auto& id : call_ids(message)) calls_[id].insert(i);
      for (auto& id : result_ids(message)) {
        results_[id].insert(i);
        // Positions arrive in ascending order, so this leaves the highest pinned one for each id.
        // That one is enough for passes: if the last pinned result does not come after a call, no
        // pinned result does.
        if (message.pinned) last_pinned_result_.insert_or_assign(id, i);
      }
    }
  }

  void run(std::size_t keep_recent, GatewayCompressionStats& stats) {
    std::size_t scan = 0;
    // The pass stops at whichever limit is met first. One victim can lower the count by more than
    // one, because result messages emptied with it are removed too: with keep_recent at 4, five
    // droppable messages can become three.
    while (droppable_count_ > keep_recent && total_ > threshold_) {
      const auto victim = next_victim(scan);
      if (!victim) break;
      scan = *victim;
      drop_with_results(*victim, stats);
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < messages_.size(); ++i) {
      if (removed_[i]) continue;
      if (kept != i) messages_[kept] = std::move(messages_[i]);
      ++kept;
    }
    messages_.resize(kept);
    stats.tokens_after = total_;
  }

 private:
  // Dropping U must not strand a result that a pinned message keeps, nor a
  // call before U that U answers.
  bool passes(std::size_t u) const {
    for (const auto& id : call_ids(messages_[u])) {
      const auto pinned = last_pinned_result_.find(id);
      if (pinned != last_pinned_result_.end() && pinned->second > u) return false;
    }
    // If message 2 is pinned and makes call X, and message 3 answers X, then 3 stays. An id whose
    // calls are gone, or were never present, has no earlier holder and does not block the drop.
    for (const auto& id : result_ids(messages_[u])) {
      const auto calls = calls_.find(id);
      if (calls != calls_.end() && !calls->second.empty() && *calls->second.begin() < u) return false;
    }
    return true;
  }

  std::optional<std::size_t> next_victim(std::size_t from) const {
    for (std::size_t i = from; i < messages_.size(); ++i) {
      if (!removed_[i] && droppable(messages_[i]) && passes(i)) return i;
    }
    return std::nullopt;
  }

  // Reads the ids from the message itself, so it has to run before the blocks are edited;
  // afterwards the erased ids would stay behind in the maps.
  void forget(std::size_t index) {
    for (const auto& id : call_ids(messages_[index])) calls_[id].erase(index);
    for (const auto& id : result_ids(messages_[index])) results_[id].erase(index);
  }

  void remove(std::size_t index, GatewayCompressionStats& stats) {
    forget(index);
    removed_[index] = true;
    total_ -= estimates_[index];
    if (droppable(messages_[index])) --droppable_count_;
    ++stats.messages_dropped;
  }

  void drop_with_results(std::size_t u, GatewayCompressionStats& stats) {
    const std::vector<std::string> ids = call_ids(messages_[u]);
    std::set<std::size_t, std::greater<>> answering;
    for (const auto& id : ids) {
      const auto found = results_.find(id);
      if (found == results_.end()) continue;
      // upper_bound skips u and anything before it, so only later answers are gathered. passes has
      // already ruled out pinned messages among them.
      for (auto it = found->second.upper_bound(u); it != found->second.end(); ++it) answering.insert(*it);
    }
    for (const std::size_t index : answering) {
      auto& blocks = *messages_[index].content.blocks();
      forget(index);
      std::erase_if(blocks, [&](const ContentBlock& block) { return block_is_tool_result_for(block, ids); });
      if (blocks.empty()) {
        remove(index, stats);
        continue;
      }
      for (auto& id : call_ids(messages_[index])) calls_[id].insert(index);
      for (auto& id : result_ids(messages_[index])) results_[id].insert(index);
      // total_ must stay the sum of the live estimates, because run stops on it. The old share
      // goes out before the new one comes in, for example 900 - 300 + 40 = 640.
      total_ -= estimates_[index];
      estimates_[index] = message_estimate(messages_[index]);
      total_ += estimates_[index];
    }
    remove(u, stats);
  }

  std::vector<Message>& messages_;
  std::vector<bool> removed_;
  std::vector<std::size_t> estimates_;
  const std::size_t threshold_;
  std::size_t total_ = 0;
  std::size_t droppable_count_ = 0;
  // Tool-call and tool-result ids to the live messages holding them.
  std::unordered_map<std::string, std::set<std::size_t>> calls_;
  std::unordered_map<std::string, std::set<std::size_t>> results_;
  // A result id to the last pinned message holding it; pinned messages never
  // change during the pass.
  std::unordered_map<std::string, std::size_t> last_pinned_result_;
};

}  // namespace

std::string gateway_stub_text(std::size_t elided_bytes) {
  return fmt::format("[Gateway-pruned tool result — {} chars elided]", elided_bytes);
}

bool block_is_tool_result_for(const ContentBlock& block, std::span<const std::string> tool_use_ids) {
  const auto* result = block.get_if<ContentBlock::ToolResult>();
  return result != nullptr && std::find(tool_use_ids.begin(), tool_use_ids.end(), result->tool_use_id) != tool_use_ids.end();
}

GatewayCompressionStats apply_if_needed(std::vector<Message>& messages, std::uint32_t context_window_tokens,
                                        const types::GatewayCompressionConfig& config) {
  GatewayCompressionStats stats;
  if (!config.enabled || messages.empty()) return stats;
  const std::size_t threshold = threshold_of(context_window_tokens, config.threshold_ratio);
  stats.tokens_before = stats.tokens_after = estimate_of(messages);
  if (stats.tokens_before <= threshold) return stats;
  stats.fired = true;
  stub_oversized_results(messages, config.max_tool_result_chars, stats);
  // The list is measured again so that messages are dropped only when stubbing did not bring it
  // down to the threshold.
  stats.tokens_after = estimate_of(messages);
  if (stats.tokens_after <= threshold) return stats;
  DropPass(messages, threshold).run(config.keep_recent_messages, stats);
  return stats;
}

}  // namespace corvexa::runtime::context
