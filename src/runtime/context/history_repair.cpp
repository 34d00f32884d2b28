/*
 * Makes the tool calls and tool results in a message list pair up, and finds places where a list
 * can be cut without parting them. The repair works on copies in a fixed order: results without a
 * call go first, then messages with no content left, and last the calls without an answer get an
 * error result. The function that trims leading messages reuses the first two stages, because
 * cutting a call strands its results. Pairing rests on the tool id alone, and no state is kept
 * between calls.
 */
#include "runtime/context/history_repair.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "core/log.h"
#include "types/message/message_content_checks.h"

namespace corvexa::runtime {
namespace {

using core::log::Level;
using types::ContentBlock;
using types::Message;
using types::Role;

const ContentBlock::ToolUse* as_tool_use(const ContentBlock& block) { return block.get_if<ContentBlock::ToolUse>(); }
const ContentBlock::ToolResult* as_tool_result(const ContentBlock& block) {
  return block.get_if<ContentBlock::ToolResult>();
}

// Position and role play no part here: a result that stands before its call still counts as
// paired. has_orphaned_tool_results is stricter and looks at the order.
std::set<std::string> collect_tool_use_ids(std::span<const Message> messages) {
  std::set<std::string> ids;
  for (const auto& m : messages) {
    if (const auto* blocks = m.content.blocks()) {
      for (const auto& b : *blocks) {
        if (const auto* use = as_tool_use(b)) ids.insert(use->id);
      }
    }
  }
  return ids;
}

bool has_tool_blocks(std::span<const Message> messages) {
  return std::any_of(messages.begin(), messages.end(), [](const Message& m) {
    const auto* blocks = m.content.blocks();
    return blocks && std::any_of(blocks->begin(), blocks->end(),
                                 [](const ContentBlock& b) { return as_tool_use(b) || as_tool_result(b); });
  });
}

// Drops tool results whose call is not in `ids`; counts them in `removed`.
void drop_results_without_call(Message& m, const std::set<std::string>& ids, std::uint64_t& removed) {
  auto* blocks = m.content.blocks();
  if (!blocks) return;
  const auto before = blocks->size();
  // The message stays even when its last block goes, so both callers check for blank content
  // afterwards.
  std::erase_if(*blocks, [&](const ContentBlock& b) {
    const auto* result = as_tool_result(b);
    return result && !ids.contains(result->tool_use_id);
  });
  removed += before - blocks->size();
}

// An error result for every unanswered tool call, right after its message.
void add_synthetic_results(std::vector<Message>& messages, RepairStats& stats) {
  // Gathered in full before the first insertion, so a result anywhere in the list answers its
  // call, not just one in the next message.
  std::set<std::string> answered;
  for (const auto& m : messages) {
    if (m.role != Role::User || !m.content.blocks()) continue;
    for (const auto& b : *m.content.blocks()) {
      if (const auto* result = as_tool_result(b)) answered.insert(result->tool_use_id);
    }
  }
  // Runs from the back because inserting at i + 1 shifts only messages already visited; the
  // indices still to come stay valid.
  for (std::size_t i = messages.size(); i-- > 0;) {
    if (!has_tool_call(messages[i])) continue;
    types::MessageContent::Blocks missing;
    for (const auto& b : *messages[i].content.blocks()) {
      const auto* use = as_tool_use(b);
      if (!use || answered.contains(use->id)) continue;
      ContentBlock::ToolResult result;
      result.tool_use_id = use->id;
      result.tool_name = use->name;
      result.content = std::string(kSyntheticToolResultText);
      result.is_error = true;
      result.status = types::ToolExecutionStatus::Error;
      missing.emplace_back(std::move(result));
    }
    if (missing.empty()) continue;
    stats.synthetic_results_inserted += missing.size();
    // Joins the results of one turn in one user message. If a message calls a and b and the next
    // holds only the result of a, the error for b is appended there. If the next message also
    // holds text, or there is none, a new user message goes in between.
    if (i + 1 < messages.size() && is_tool_result_only(messages[i + 1])) {
      auto* next = messages[i + 1].content.blocks();
      next->insert(next->end(), missing.begin(), missing.end());
    } else {
      messages.insert(messages.begin() + static_cast<std::ptrdiff_t>(i) + 1, Message::user_with_blocks(missing));
    }
  }
}

}  // namespace

bool RepairStats::any() const { return *this != RepairStats{}; }

bool is_tool_result_only(const Message& m) {
  const auto* blocks = m.content.blocks();
  // The emptiness test is needed because all_of is true for an empty range.
  return m.role == Role::User && blocks && !blocks->empty() &&
         std::all_of(blocks->begin(), blocks->end(), [](const ContentBlock& b) { return as_tool_result(b); });
}

bool has_tool_call(const Message& m) {
  const auto* blocks = m.content.blocks();
  return m.role == Role::Assistant && blocks &&
         std::any_of(blocks->begin(), blocks->end(), [](const ContentBlock& b) { return as_tool_use(b); });
}


// The input is left untouched. Ids come from the whole input, before any message is dropped.
// Synthetic results are added last, so they are placed against the neighbours that remain in the
// output.
RepairedHistory validate_and_repair_with_stats(std::span<const Message> messages) {
  RepairedHistory out;
  const bool tools = has_tool_blocks(messages);
  const std::set<std::string> ids = tools ? collect_tool_use_ids(messages) : std::set<std::string>{};
  for (const auto& m : messages) {
    Message copy = m;
    if (tools) drop_results_without_call(copy, ids, out.stats.orphaned_results_removed);
    if (types::is_empty_or_blank_content(copy.content)) {
      ++out.stats.empty_messages_removed;
      continue;
    }
    out.messages.push_back(std::move(copy));
  }
  if (tools) add_synthetic_results(out.messages, out.stats);
  return out;
}

// The set grows during the walk, so a result is orphaned unless its call came earlier, either in a
// previous message or in a previous block of the same one.
bool has_orphaned_tool_results(std::span<const Message> messages) {
  std::set<std::string> seen;
  for (const auto& m : messages) {
    const auto* blocks = m.content.blocks();
    if (!blocks) continue;
    for (const auto& b : *blocks) {
      if (const auto* use = as_tool_use(b)) seen.insert(use->id);
      if (const auto* result = as_tool_result(b); result && !seen.contains(result->tool_use_id)) return true;
    }
  }
  return false;
}

// The caller must pass an index below messages.size(); it is not checked here.
bool is_safe_boundary(std::span<const Message> messages, std::size_t index) {
  const Message& m = messages[index];
  if (m.role != Role::User || is_tool_result_only(m)) return false;
  // A cut right after a message with tool calls would separate them from what answers them.
  return index == 0 || !has_tool_call(messages[index - 1]);
}

std::optional<std::size_t> find_safe_trim_point(std::span<const Message> messages, std::size_t target) {
  if (target >= messages.size()) return std::nullopt;
  // Later boundaries are preferred, then earlier ones, nearest first. With 6 messages and target 3
  // the order is 3, 4, 2, 1, 0; the last index is not offered, so a cut leaves at least two
  // messages.
  for (std::size_t i = target; i + 1 < messages.size(); ++i) {
    if (is_safe_boundary(messages, i)) return i;
  }
  for (std::size_t i = target; i-- > 0;) {
    if (is_safe_boundary(messages, i)) return i;
  }
  return std::nullopt;
}

std::vector<Message> ensure_starts_with_user(std::vector<Message> messages) {
  // Removing orphaned results can empty the user message now in front and expose another assistant
  // turn, hence the loop. A pass that repeats has erased at least one message, so it ends. A list
  // without a user message is returned as it stands.
  for (;;) {
    const auto first_user =
        std::find_if(messages.begin(), messages.end(), [](const Message& m) { return m.role == Role::User; });
    if (first_user == messages.end() || first_user == messages.begin()) return messages;
    const auto dropped = static_cast<std::uint64_t>(first_user - messages.begin());
    messages.erase(messages.begin(), first_user);
    core::log::event(Level::Warn, "Dropping leading assistant turn(s) to ensure history starts with user",
                     {{"dropped", dropped}});
    // Collected again after the erase, so calls that were just cut no longer vouch for their
    // results.
    const std::set<std::string> ids = collect_tool_use_ids(messages);
    std::uint64_t ignored = 0;
    for (auto& m : messages) drop_results_without_call(m, ids, ignored);
    std::erase_if(messages, [](const Message& m) { return types::is_empty_or_blank_content(m.content); });
    if (messages.empty()) return messages;
  }
}

}  // namespace corvexa::runtime
