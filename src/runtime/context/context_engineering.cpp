/*
 * Slims a message list in two passes. The first walks forward and rebuilds the list, folding long
 * runs of developer-tool steps; the second walks backward from the newest message and edits older
 * assistant messages in place. The order matters, because the second pass counts assistant
 * messages and should count those that survived the first. Steps are kept or dropped as whole
 * pairs of call and result, so no retained step loses its partner.
 */
#include "runtime/context/context_engineering.h"

#include <algorithm>
#include <set>

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "runtime/tools/batch_plan.h"

namespace corvexa::runtime::context {
namespace {

using types::ContentBlock;
using types::Message;
using types::Role;

// Runs shorter than this are never aggregated, whatever the threshold: a run
// of two has no middle.
constexpr std::size_t kMinAggregatedSteps = 3;
// Aggregation is not worth looking for in a shorter list.
constexpr std::size_t kMinMessagesToAggregate = 4;

// Judges by the tool's name alone, without further detail. One call to a tool of another class is
// enough for is_step to reject the whole message.
bool is_developer_tool(std::string_view name) {
  const auto cls = tools::classify_tool(name, nullptr);
  return cls == types::ToolApprovalClass::Mutating || cls == types::ToolApprovalClass::ExecCapable;
}

// Whether (messages[i], messages[i + 1]) is one developer-tool step: the
// assistant calls developer tools only (other blocks allowed), and the next
// message holds nothing but the results of exactly those calls.
bool is_step(const std::vector<Message>& messages, std::size_t i) {
  // Reads messages[i + 1], so the caller must make sure that it exists, as the loop in
  // aggregate_developer_loops does.
  const Message& call = messages[i];
  const auto* uses = call.content.blocks();
  const auto* results = messages[i + 1].content.blocks();
  if (call.role != Role::Assistant || !uses || !results) return false;
  // Sets make the comparison ignore order: calls a, b match results b, a, but not a alone. The
  // views point into `messages`, which stays unchanged here.
  std::set<std::string_view> use_ids;
  for (const auto& b : *uses) {
    if (const auto* use = b.get_if<ContentBlock::ToolUse>()) {
      if (!is_developer_tool(use->name)) return false;
      use_ids.insert(use->id);
    }
  }
  // Without this test, an assistant message with no calls followed by an empty block list would
  // pass as a step, since two empty sets are equal.
  if (use_ids.empty()) return false;
  std::set<std::string_view> result_ids;
  for (const auto& b : *results) {
    const auto* r = b.get_if<ContentBlock::ToolResult>();
    if (!r) return false;
    result_ids.insert(r->tool_use_id);
  }
  return use_ids == result_ids;
}

void append_note(std::string& text, std::string_view note) {
  if (text.empty()) {
    text = note;
  } else {
    text += "\n\n";
    text += note;
  }
}

// Prefers to extend the first tool result, so a message made only of results stays that way; a
// separate text block is added just when there is no result.
void add_note(Message& message, std::string_view note) {
  if (auto* text = std::get_if<std::string>(&message.content.value)) {
    append_note(*text, note);
    return;
  }
  auto& blocks = *message.content.blocks();
  for (auto& b : blocks) {
    if (auto* r = b.get_if<ContentBlock::ToolResult>()) {
      append_note(r->content, note);
      return;
    }
  }
  blocks.push_back(ContentBlock::Text{std::string(note), std::nullopt});
}

std::string aggregation_note(const std::vector<Message>& messages, std::size_t first, std::size_t steps) {
  std::set<std::string> tools;
  // Visits the middle steps only: with 5 steps, s runs over 1, 2 and 3, matching the count steps -
  // 2 in the note. The set sorts the tool names and drops repeats.
  for (std::size_t s = 1; s + 1 < steps; ++s) {
    for (const auto& b : *messages[first + 2 * s].content.blocks()) {
      if (const auto* use = b.get_if<ContentBlock::ToolUse>()) tools.insert(use->name);
    }
  }
  const std::string tools_part = tools.empty() ? "" : fmt::format(" (tools: {})", fmt::join(tools, ", "));
  return fmt::format(
      "[DEVELOPER LOOP AGGREGATED] {} intermediate developer-tool step(s) elided during compaction{}. The first and "
      "last steps are retained for context.",
      steps - 2, tools_part);
}

void aggregate_developer_loops(std::vector<Message>& messages, std::uint32_t threshold) {
  std::vector<Message> out;
  out.reserve(messages.size());
  std::size_t p = 0;
  while (p < messages.size()) {
    // Each step spans two messages, so step number `steps` of this run starts at p + 2 * steps.
    std::size_t steps = 0;
    while (p + 2 * steps + 1 < messages.size() && is_step(messages, p + 2 * steps)) ++steps;
    // The second bound holds even for a threshold of 1 or 2; with a single step, first and last
    // would be the same pair and be written twice. For 5 steps at p = 0, `last` is 8: messages 0,
    // 1, 8 and 9 are kept and p moves to 10.
    if (steps >= threshold && steps >= kMinAggregatedSteps) {
      const std::size_t last = p + 2 * (steps - 1);
      out.push_back(messages[p]);
      out.push_back(messages[p + 1]);
      add_note(out.back(), aggregation_note(messages, p, steps));
      out.push_back(messages[last]);
      out.push_back(messages[last + 1]);
      p = last + 2;
    } else {
      // Moving on by one message cannot turn a run that was too short into a long one, since what
      // is left of it is shorter still.
      out.push_back(messages[p]);
      ++p;
    }
  }
  messages = std::move(out);
}

void strip_reasoning(Message& message) {
  if (auto* text = std::get_if<std::string>(&message.content.value)) {
    *text = strip_think_spans(*text);
    return;
  }
  auto& blocks = *message.content.blocks();
  for (auto& b : blocks) {
    if (auto* t = b.get_if<ContentBlock::Text>()) t->text = strip_think_spans(t->text);
  }
  // Runs after the spans are cut, so text blocks emptied by the cut go too, along with thinking
  // blocks. Tool calls stay, which keeps their results matched.
  std::erase_if(blocks, [](const ContentBlock& b) {
    const auto* t = b.get_if<ContentBlock::Text>();
    return b.get_if<ContentBlock::Thinking>() != nullptr || (t && t->text.empty());
  });
}

}  // namespace

// Folding maps one byte to one byte, so the position found is valid in the original text and can
// be used to cut it.
std::optional<std::size_t> find_ascii_ci(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return std::nullopt;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t at = 0; at + needle.size() <= haystack.size(); ++at) {
    std::size_t k = 0;
    while (k < needle.size() && lower(haystack[at + k]) == lower(needle[k])) ++k;
    if (k == needle.size()) return at;
  }
  return std::nullopt;
}

std::string strip_think_spans(std::string_view text) {
  constexpr std::string_view kOpen = "<think>";
  constexpr std::string_view kClose = "</think>";
  std::string out;
  out.reserve(text.size());
  std::string_view rest = text;
  // For "a<think>b</think>c" the first round copies "a" and skips past the closing tag, and the
  // second finds no opening tag and copies "c", giving "ac". A closing tag with no opening one
  // before it is ordinary text and stays.
  while (true) {
    const auto open = find_ascii_ci(rest, kOpen);
    if (!open) {
      out += rest;
      return out;
    }
    out += rest.substr(0, *open);
    rest.remove_prefix(*open + kOpen.size());
    const auto close = find_ascii_ci(rest, kClose);
    if (!close) return out;
    rest.remove_prefix(*close + kClose.size());
  }
}

void apply_context_engineering(std::vector<Message>& messages, const CompactionConfig& config,
                               types::ReasoningEchoPolicy policy) {
  if (config.aggregate_developer_loops && config.max_loop_steps_before_aggregate != 0 &&
      messages.size() >= kMinMessagesToAggregate) {
    aggregate_developer_loops(messages, config.max_loop_steps_before_aggregate);
  }
  // The policy guards reasoning only; aggregation has already been applied by this point.
  if (config.strip_reasoning_after_turns == 0 || policy == types::ReasoningEchoPolicy::Echo) return;
  std::uint64_t seen = 0;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role != Role::Assistant) continue;
    // With a limit of 2 and four assistant messages, the newest two are left alone and the older
    // two are stripped. Messages of other roles do not advance the count.
    if (++seen > config.strip_reasoning_after_turns) strip_reasoning(*it);
  }
}

}  // namespace corvexa::runtime::context
