#pragma once

// The two sections of the system prompt built by rules of their own: the
// catalogue of granted tools ("## Your Tools", grouped by category with a
// one-line hint each) and the recalled-memory block (bounded bullets under a
// fixed introduction, in one list or in two classes sharing one budget);
// plus the text primitives every prompt cap uses. Budgets and caps count
// characters (Unicode scalar values); no cut splits a character. Pure
// functions, safe from any thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text_cut.h"

namespace corvexa::runtime::prompt {

// A recalled memory: (key or label, remembered text).
using MemoryItem = std::pair<std::string, std::string>;

// The memory block's budget in characters and its item limits.
inline constexpr std::size_t kMemoryBudgetChars = 5'730;
inline constexpr std::size_t kDefaultFirstClassChars = 4'011;
inline constexpr std::size_t kMaxRecalledBullets = 10;
inline constexpr std::size_t kMaxBulletsPerClass = 40;
inline constexpr std::size_t kMaxToolHintChars = 80;

inline constexpr std::string_view kMemoryIntro =
    "You have the following understanding of this person from previous conversations. This is knowledge you have — "
    "not a list to recite. Let it naturally shape how you respond:\n\n"
    "- Reference relevant context when it helps (\"since you're working in Rust...\", \"keeping it concise like you "
    "prefer...\") but only when it genuinely adds value.\n"
    "- Let remembered preferences silently guide your style, format, and depth — you don't need to announce that "
    "you're doing so.\n"
    "- NEVER say \"based on my memory\", \"according to my records\", \"I recall that you...\", or mechanically list "
    "what you know. A friend doesn't preface every remark with \"I remember you told me...\".\n"
    "- NEVER quote, echo, or reproduce the literal text of these memory bullets in your reply. Paraphrase only what "
    "is relevant. These bullets are private context, not chat content to surface back to the user.\n"
    "- If a memory is clearly outdated or the user contradicts it, trust the current conversation over stored "
    "context.\n\n";

inline constexpr std::string_view kLazyToolLoading =
    "\n\n### Lazy Tool Loading\n"
    "Only a small set of tools is declared with full schemas up front (listed in the request). Any other tool from "
    "the catalog above is *available* but must be loaded before use:\n"
    "- `tool_search(query)` — find tools by keyword when you're unsure of the exact name.\n"
    "- `tool_load(name)` — fetch the full input schema. The tool becomes callable on the NEXT turn.\n\n"
    "Prefer the already-declared tools when they cover the task. Only reach for `tool_load` when you genuinely need "
    "a tool whose schema you haven't seen yet.";

// Number of characters (a byte that is not valid UTF-8 counts as one).
using core::char_count;

// The byte index where the character with index `n` starts; the length when
// the text has `n` characters or fewer.
std::size_t char_boundary_at(std::string_view text, std::size_t n);

// The text when it has at most `max_chars` characters, else its first
// `max_chars` characters followed by "...".
std::string cap_str(std::string_view text, std::size_t max_chars);

// A text made safe to show inside the prompt: invisible and direction
// characters dropped, every run of white space and control characters one
// space, square brackets made round, trimmed, then capped with cap_str.
std::string sanitize_for_prompt(std::string_view text, std::size_t max_chars);

// The fixed hint of a built-in tool; empty for any other name.
std::string_view tool_hint(std::string_view name);

// The catalogue category of a tool name: a fixed one for the built-in tools,
// "MCP" for "mcp_…", "Skills" for "skill_…", else "Other".
std::string_view tool_category(std::string_view name);

// The "## Your Tools" section for the granted tools (in order, duplicates
// kept), with the lazy-loading note when "tool_load" is granted; empty when
// nothing is granted. Descriptions give the hint of tools without a fixed one.
std::string build_tool_catalogue_section(std::span<const std::string> granted_tools,
                                         const std::map<std::string, std::string>& tool_descriptions);

struct MemoryBullets {
  std::string text;
  std::size_t shown = 0;
};

// Bullets "- [label] text\n" of `items` in order, stopping after `max_items`
// or at the first item that no longer fits `budget` less `spent`; every
// bullet's characters are added to `spent`. Long texts are cut at a sentence
// end (else a word break) in their last two fifths and marked as truncated.
MemoryBullets fill_memory_bullets(std::span<const MemoryItem> items, std::size_t max_items, std::size_t budget,
                                  std::size_t& spent);

// Appends "\n(n further remembered details are not shown here.)\n" when
// `omitted` is above 0.
void push_memory_omission_note(std::string& text, std::size_t omitted);

// The recalled-memory block of the system prompt: the introduction, at most
// ten bullets within the budget, and the omission note.
std::string recalled_memory_block(std::span<const MemoryItem> items);

// The memory section in two classes: the other items first, then raw
// dialogue, under one shared budget; empty when both lists are. The optional
// percentage (values above 100 count as 100) is the first class's share.
std::string format_memory_items_by_class(std::span<const MemoryItem> items, std::span<const MemoryItem> raw_dialogue,
                                         std::optional<std::uint8_t> budget_pct);

}  // namespace corvexa::runtime::prompt
