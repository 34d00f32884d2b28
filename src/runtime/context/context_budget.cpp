/*
 * Keeps tool results within a share of the context window, measured in characters.
 * truncate_tool_result_dynamic limits one result by itself, while apply_context_guard limits the
 * sum over a whole history and rewrites the messages in place. Both turn tokens into characters
 * through saturating_count and shorten through head_and_tail_cut, which keeps the start and the
 * end of a text. Limits are counted in characters and converted to byte offsets only for slicing,
 * so the two units must not be mixed.
 */
#include "runtime/context/context_budget.h"

#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "core/log.h"
#include "core/text_cut.h"
#include "core/utf8.h"

namespace corvexa::runtime::context {
namespace {

using types::ContentBlock;
using types::Message;

constexpr std::string_view kMiddleMarker = "\n\n[...truncated middle...]\n\n";
// Must equal the length of kMiddleMarker, 2 + 24 + 2, because the cut subtracts it from the room
// for content.
constexpr std::size_t kMiddleMarkerChars = 28;
// How far, in bytes, a cut looks for a line break to end or start at.
constexpr std::size_t kBreakSearchBytes = 200;
constexpr double kHeadShare = 0.6;
// The truncation note spells this share out as 30%, so the two must change together.
constexpr double kSingleResultShare = 0.3;
constexpr double kGuardHeadroomShare = 0.75;
constexpr double kGuardSingleCapShare = 0.5;
// What pass 2 of the guard leaves of one result; agent-to-agent replies keep more.
constexpr std::size_t kGuardResultCap = 2000;
constexpr std::size_t kGuardSendResultCap = 8000;
constexpr std::string_view kSendToolName = "radur_send";

// The head-and-tail cut of `content` (`n` characters) to `cap` characters,
// ending with `note`.
std::string head_and_tail_cut(std::string_view content, std::size_t n, std::size_t cap, std::string_view note) {
  const std::size_t note_chars = core::char_count(note);
  // Without room for note and marker, a bare prefix is all that fits, and the cut goes unmarked.
  if (cap <= note_chars + kMiddleMarkerChars) return hard_char_prefix(content, cap);
  const std::size_t room = cap - note_chars - kMiddleMarkerChars;
  // With a cap of 1000 and a note of 50 characters the room is 922: the head gets 553 and the tail
  // the remaining 369.
  const std::size_t head = saturating_count(static_cast<double>(room) * kHeadShare);
  const std::size_t tail = room - head;
  // The head's end moves only backwards and the tail's start only forwards, so looking for line
  // breaks can shorten the pieces but never push them over the cap.
  const std::size_t head_end = find_safe_break_before(content, byte_index_at_char(content, head));
  const std::size_t tail_start =
      find_safe_break_after(content, byte_index_at_char(content, n > tail ? n - tail : 0));
  std::string candidate;
  if (tail_start > head_end) {
    candidate.reserve(head_end + kMiddleMarker.size() + (content.size() - tail_start) + note.size());
    candidate.append(content.substr(0, head_end));
    candidate.append(kMiddleMarker);
    candidate.append(content.substr(tail_start));
  } else {
    const std::size_t keep = cap > note_chars ? cap - note_chars : 0;
    candidate.append(content.substr(0, find_safe_break_before(content, byte_index_at_char(content, keep))));
  }
  candidate.append(note);
  return enforce_char_cap(std::move(candidate), content, cap);
}

// Locates a result by index, which stays valid because the guard replaces contents but never adds
// or removes messages or blocks.
struct GuardEntry {
  std::size_t message = 0;
  std::size_t block = 0;
  std::size_t chars = 0;
  bool send_result = false;
};

std::string& result_content(std::vector<Message>& messages, const GuardEntry& e) {
  return (*messages[e.message].content.blocks())[e.block].get_if<ContentBlock::ToolResult>()->content;
}

// Cuts one planned result to `cap` when longer and keeps the running total.
void cut_entry(std::vector<Message>& messages, GuardEntry& e, std::size_t cap, std::size_t& total) {
  if (e.chars <= cap) return;
  std::string& content = result_content(messages, e);
  content = truncate_to(content, cap);
  // Counted again because a cut at a line break can come out shorter than the cap, and later
  // passes rely on the true total.
  const std::size_t now = core::char_count(content);
  total = (total > e.chars ? total - e.chars : 0) + now;
  e.chars = now;
}

}  // namespace

// Drops the fraction, turns NaN and negatives into 0 and pins values from 2^64 up to the largest
// count, since a plain cast of these would be undefined.
std::uint64_t saturating_count(double value) {
  if (std::isnan(value) || value <= 0.0) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// A character can take several bytes: in a text starting with é, character 1 begins at byte 2.
std::size_t byte_index_at_char(std::string_view text, std::size_t n) {
  return core::prefix_chars(text, n).size();
}

std::string hard_char_prefix(std::string_view text, std::size_t n) { return std::string(core::prefix_chars(text, n)); }

std::size_t find_safe_break_before(std::string_view text, std::size_t pos) {
  const std::size_t p = core::utf8_floor_boundary(text, std::min(pos, text.size()));
  if (p == 0) return 0;
  std::size_t w = p > kBreakSearchBytes ? p - kBreakSearchBytes : 0;
  if (w > 0) w = core::utf8_floor_boundary(text, w);
  const std::size_t lf = text.substr(w, p - w).rfind('\n');
  // The line feed itself is left out of the head, as the marker or note that follows brings its
  // own.
  return lf == std::string_view::npos ? p : w + lf;
}

std::size_t find_safe_break_after(std::string_view text, std::size_t pos) {
  const std::size_t p = core::utf8_ceil_boundary(text, std::min(pos, text.size()));
  const std::size_t e = core::utf8_ceil_boundary(text, std::min(p + kBreakSearchBytes, text.size()));
  const std::size_t lf = text.substr(p, e - p).find('\n');
  // Starts just after the line feed, so the tail opens with a whole line; without one nearby the
  // position stays.
  return lf == std::string_view::npos ? p : p + lf + 1;
}

// Last check on a finished cut: if it is still too long, it is dropped for a plain prefix of the
// source, so the cap holds in any case.
std::string enforce_char_cap(std::string candidate, std::string_view source, std::size_t max_chars) {
  if (core::char_count(candidate) <= max_chars) return candidate;
  return hard_char_prefix(source, max_chars);
}

std::string truncate_tool_result_dynamic(std::string_view content, std::size_t context_window_tokens,
                                         double tool_chars_per_token) {
  // A window of 200000 tokens allows 60000, which at 2 characters per token makes a cap of 120000.
  // The note is counted within that cap.
  const std::uint64_t budget_tokens = saturating_count(static_cast<double>(context_window_tokens) * kSingleResultShare);
  const std::size_t cap = saturating_count(static_cast<double>(budget_tokens) * tool_chars_per_token);
  const std::size_t n = core::char_count(content);
  if (n <= cap) return std::string(content);
  const std::string note = fmt::format("\n\n[TRUNCATED: result was {} chars (budget: 30% of {}K context window)]", n,
                                       context_window_tokens / 1000);
  return head_and_tail_cut(content, n, cap, note);
}

std::string truncate_to(std::string_view content, std::size_t max_chars) {
  const std::size_t n = core::char_count(content);
  if (n <= max_chars) return std::string(content);
  return head_and_tail_cut(content, n, max_chars, fmt::format("\n\n[COMPACTED: {} chars by context guard]", n));
}

// Shortens results in up to three passes, each harsher and the last two oldest first, until the
// sum fits the headroom. At 2 characters per token a window of 100000 gives a headroom of 150000
// and a single cap of 100000. Results of 120000 and 60000 exceed it; the first pass brings the
// older to at most 100000, the second to at most 2000, and the newer stays whole.
void apply_context_guard(std::vector<Message>& messages, const ContextBudget& budget) {
  const double window = static_cast<double>(budget.context_window_tokens);
  const std::size_t headroom = saturating_count(
      static_cast<double>(saturating_count(window * kGuardHeadroomShare)) * budget.tool_chars_per_token);
  const std::size_t single_cap = saturating_count(
      static_cast<double>(saturating_count(window * kGuardSingleCapShare)) * budget.tool_chars_per_token);

  std::vector<GuardEntry> plan;
  std::size_t total = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto* blocks = messages[i].content.blocks();
    if (!blocks) continue;
    for (std::size_t j = 0; j < blocks->size(); ++j) {
      const auto* result = (*blocks)[j].get_if<ContentBlock::ToolResult>();
      if (!result) continue;
      const std::size_t chars = core::char_count(result->content);
      plan.push_back({i, j, chars, result->tool_name == kSendToolName});
      total += chars;
    }
  }
  // While the sum fits, nothing is touched, even a result above the single cap.
  if (total <= headroom) return;
  core::log::event(core::log::Level::Debug, "Context guard: tool results exceed headroom, compacting oldest",
                   {{"total_chars", total}, {"headroom", headroom}, {"results", plan.size()}});

  // This pass does not stop early: every result above the single cap is cut, the newest included.
  for (auto& e : plan) cut_entry(messages, e, single_cap, total);
  for (auto& e : plan) {
    if (total <= headroom) break;
    cut_entry(messages, e, e.send_result ? kGuardSendResultCap : kGuardResultCap, total);
  }
  for (auto& e : plan) {
    if (total <= headroom) break;
    const std::size_t excess = total - headroom;
    // Removes just the excess: at 500 over, a result of 2000 goes down to at most 1500. A result
    // no longer than the excess is emptied, but its block stays, so the tool call keeps its
    // answer.
    cut_entry(messages, e, e.chars > excess ? e.chars - excess : 0, total);
  }
}

}  // namespace corvexa::runtime::context
