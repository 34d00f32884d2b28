/*
 * Turns tool grants and remembered texts into bounded prompt text, with sizes counted in
 * characters while slices are taken at byte offsets. Decoding a text into code points with their
 * offsets underlies both the cleaning of labels and the shortening of memories; capping works on
 * the bytes directly. For the catalogue, each granted name is looked up in a fixed table, then by
 * prefix, and filed under its category. For memories, one bullet-filling routine serves both the
 * single list and the two-class layout. Its running `spent` total is passed from call to call, so
 * successive passes draw on the same budget and their order decides who gets the room.
 */
#include "runtime/prompt/prompt_sections.h"

#include <algorithm>
#include <array>

#include <fmt/core.h>

#include "core/text.h"
#include "core/utf8.h"

namespace corvexa::runtime::prompt {
namespace {

// Room for the remembered text itself, after the dash, label and line feed. With less than this
// left, filling ends even if the next text is short enough to fit.
constexpr std::size_t kMinBulletRoom = 80;
// Applies to the text including its truncation marker, but not to the dash, label or line feed
// around it.
constexpr std::size_t kMaxBulletChars = 500;
constexpr std::size_t kMaxMemoryLabelChars = 64;
constexpr std::string_view kTruncatedMarker = " […truncated]";
// Must match the marker above in characters, not bytes: the ellipsis is one character but three
// bytes, so `size()` would give 15.
constexpr std::size_t kTruncatedMarkerChars = 13;
constexpr std::string_view kCatalogueHead = "## Your Tools\nYou have access to these capabilities:\n";

// One row of the table below, matched by exact name. A new row needs the array size raised too:
// surplus rows do not compile, while too large a size leaves an all-empty row that an empty tool
// name would match.
struct FixedTool {
  std::string_view name, category, hint;
};

// Every built-in tool with a fixed category or hint.
constexpr std::array<FixedTool, 50> kFixedTools = {{
    {"file_read", "Files", "read file contents"},
    {"file_write", "Files", "create or overwrite a file"},
    {"file_list", "Files", "list directory contents"},
    {"file_move", "Files", "move or rename a file"},
    {"file_copy", "Files", "copy a file"},
    {"file_delete", "Files", "delete a file"},
    {"file_search", "Files", "search files by name pattern"},
    {"code_search", "Files", "regex-search file contents across the workspace"},
    {"deliver_file", "Files", "deliver a created file to the user via an upload link"},
    {"web_fetch", "Web", "fetch a URL and get its content as markdown"},
    {"web_search", "Web", "search the web for information"},
    {"web_fetch_to_file", "Web", "fetch a URL straight into a workspace file (body never enters context)"},
    {"shell_exec", "Shell", "execute a shell command"},
    {"shell_background", "Shell", "run a command in the background"},
    {"radur_send", "Agents", "send a message to another agent"},
    {"radur_list", "Agents", "list running agents"},
    {"radur_kill", "Agents", "terminate an agent"},
    {"radur_spawn", "Agents", "create a new agent"},
    {"memory_list", "Memory", "list stored memory keys"},
    {"memory_store", "Memory", "save a key-value pair to memory"},
    {"memory_recall", "Memory", "recall a stored value by its exact key (use memory_list to find keys)"},
    {"memory_delete", "Memory", "delete a memory entry"},
    {"browser_navigate", "Browser", "open a URL in the browser"},
    {"browser_click", "Browser", "click an element on the page"},
    {"browser_type", "Browser", "type text into an input field"},
    {"browser_screenshot", "Browser", "capture a screenshot"},
    {"browser_read_page", "Browser", "extract page content as text"},
    {"browser_close", "Browser", "close the browser session"},
    {"browser_scroll", "Browser", "scroll the page"},
    {"browser_wait", "Browser", "wait for an element or condition"},
    {"browser_evaluate", "Browser", "run JavaScript on the page"},
    {"browser_select", "Browser", "select a dropdown option"},
    {"browser_back", "Browser", "go back to the previous page"},
    {"image_describe", "Media", "describe an image"},
    {"image_generate", "Media", "generate an image from a prompt"},
    {"tts_speak", "Media", "convert text to speech"},
    {"audio_transcribe", "Media", "transcribe audio to text"},
    {"docker_run", "Docker", "start a Docker container"},
    {"docker_exec", "Docker", "run a command in a container"},
    {"docker_build", "Docker", "build a Docker image"},
    {"goal_update", "Goals", "update a goal's status or progress"},
    {"cron_list", "Scheduling", "list scheduled tasks"},
    {"cron_create", "Scheduling", "schedule a recurring task"},
    {"cron_delete", "Scheduling", "remove a scheduled task"},
    {"process_start", "Processes", "start a long-running process (REPL, server)"},
    {"process_poll", "Processes", "read stdout/stderr from a running process"},
    {"process_write", "Processes", "write to a process's stdin"},
    {"process_kill", "Processes", "terminate a running process"},
    {"process_list", "Processes", "list active processes"},
    {"channel_send", "Other", "send a message, image, file, or poll to a channel user"},
}};

// The pointer refers into the static table, so it and the views in the row stay valid for the
// whole program.
const FixedTool* fixed_tool(std::string_view name) {
  const auto it = std::find_if(kFixedTools.begin(), kFixedTools.end(), [&](const FixedTool& t) { return t.name == name; });
  return it == kFixedTools.end() ? nullptr : &*it;
}

// Zero-width, joining, direction and variation characters.
bool is_invisible(char32_t c) {
  switch (c) {
    case 0x00AD: case 0x034F: case 0x115F: case 0x1160: case 0x17B4: case 0x17B5: case 0x180E:
    case 0x200B: case 0x200C: case 0x200D: case 0x3164: case 0xFEFF: case 0xFFA0: case 0x061C:
    case 0x200E: case 0x200F:
      return true;
    default:
      return (c >= 0x2060 && c <= 0x2064) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
             (c >= 0xFE00 && c <= 0xFE0F);
  }
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// One decoded character with its byte offset and length, so that code can decide by value yet copy
// the original bytes.
struct CodePoint {
  std::size_t at = 0, size = 1;
  char32_t value = 0xFFFD;  // an undecodable byte stands alone
};

std::vector<CodePoint> code_points(std::string_view text) {
  std::vector<CodePoint> out;
  const char* begin = text.data();
  const char* end = begin + text.size();
  for (const char* p = begin; p != end;) {
    CodePoint cp{static_cast<std::size_t>(p - begin), core::utf8_sequence_length(p, end), 0xFFFD};
    // An undecodable byte advances by one and keeps the value 0xFFFD; without this the loop would
    // never move on.
    if (cp.size == 0) {
      cp.size = 1;
    } else {
      const auto lead = static_cast<unsigned char>(*p);
      // The mask strips the length bits from the lead byte, and each following byte adds six bits.
      // For C3 A9 the size is 2 and the mask 0x1F, so 3 shifted by six plus 0x29 gives U+00E9.
      cp.value = cp.size == 1 ? lead : lead & (0x7F >> cp.size);
      for (std::size_t k = 1; k < cp.size; ++k) cp.value = (cp.value << 6) | (static_cast<unsigned char>(p[k]) & 0x3F);
    }
    out.push_back(cp);
    p += cp.size;
  }
  return out;
}

bool is_sentence_end(char32_t c) {
  switch (c) {
    case '\n': case '!': case '.': case ';': case '?':
    case 0x2026: case 0x3002: case 0xFF01: case 0xFF1B: case 0xFF1F:
      return true;
    default:
      return false;
  }
}

// A memory text cut to `limit` characters at the last sentence end (or else
// word break) in its last two fifths, marked as truncated.
std::string shorten_memory_text(std::string_view text, std::size_t limit) {
  const std::vector<CodePoint> cps = code_points(text);
  if (cps.size() <= limit) return std::string(text);
  // Reserves room for the marker so that the result stays within `limit`. The bullet filler passes
  // limits from 80 to 500; at 500 the cut falls within the first 487 characters and the threshold
  // is 292.
  const std::size_t cut_chars = limit > kTruncatedMarkerChars ? limit - kTruncatedMarkerChars : 0;
  const std::size_t threshold = cut_chars * 60 / 100;
  std::optional<std::size_t> after_sentence, before_space;
  for (std::size_t i = 0; i < cut_chars; ++i) {
    const CodePoint& cp = cps[i];
    // A sentence mark is kept, so the kept length is `i + 1`; a blank is dropped, so below it is
    // `i`. Later matches overwrite earlier ones, leaving the last suitable place of each kind.
    if (is_sentence_end(cp.value) && i + 1 >= threshold) after_sentence = cp.at + cp.size;
    if (i >= threshold && core::is_blank(text.substr(cp.at, cp.size))) before_space = cp.at;
  }
  // A sentence end wins even over a later word break. With neither, the cut falls after exactly
  // `cut_chars` characters, an index that exists because the text is longer than `limit`.
  const std::size_t cut = after_sentence ? *after_sentence : before_space ? *before_space : cps[cut_chars].at;
  // Trailing white space goes before the marker.
  std::size_t kept = 0;
  for (const CodePoint& cp : cps) {
    if (cp.at >= cut) break;
    if (!core::is_blank(text.substr(cp.at, cp.size))) kept = cp.at + cp.size;
  }
  return std::string(text.substr(0, kept)) + std::string(kTruncatedMarker);
}

// The hint of a tool without a fixed one: the first sentence of its
// description, without full stops at its end, on one line, capped.
std::string description_hint(std::string_view description) {
  // Needs a full stop followed by a space, so "v1.2" does not end the sentence. Without a match,
  // `npos` makes `substr` take the whole description.
  const std::size_t stop = description.find(". ");
  std::string_view first = core::trim_white_space(description.substr(0, stop));
  while (!first.empty() && first.back() == '.') first.remove_suffix(1);
  // A description of only blanks or full stops gives no hint, and the catalogue then shows the
  // bare name without parentheses.
  if (first.empty()) return {};
  std::string line(first);
  std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return cap_str(line, kMaxToolHintChars);
}

}  // namespace

std::size_t char_boundary_at(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes do not start a character. In "héy" with `n` = 2, h and é are
    // counted, the second byte of é is skipped, and the result is byte 3, where y starts.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == n) return i;
    ++seen;
  }
  return text.size();
}

std::string cap_str(std::string_view text, std::size_t max_chars) {
  const std::size_t end = char_boundary_at(text, max_chars);
  // Reaching the end means nothing was cut. Otherwise the dots come on top of the cap, so a cut
  // result has `max_chars` + 3 characters.
  if (end == text.size()) return std::string(text);
  std::string out(text.substr(0, end));
  out += "...";
  return out;
}

std::string sanitize_for_prompt(std::string_view text, std::size_t max_chars) {
  std::string out;
  out.reserve(text.size());
  bool last_was_space = false;
  for (const CodePoint& cp : code_points(text)) {
    // Skipped without touching `last_was_space`, so two spaces with a zero-width character between
    // them still collapse into one.
    if (is_invisible(cp.value)) continue;
    const std::string_view raw = text.substr(cp.at, cp.size);
    if (is_control(cp.value) || core::is_blank(raw)) {
      if (!last_was_space) out += ' ';
      last_was_space = true;
      continue;
    }
    last_was_space = false;
    // Memory labels are later wrapped in square brackets, so a bracket inside a key must not look
    // like the end of the label.
    if (cp.value == '[') {
      out += '(';
    } else if (cp.value == ']') {
      out += ')';
    } else {
      out.append(raw);
    }
  }
  // Trimming comes first so that a leading space does not use up part of the cap.
  return cap_str(core::trim_white_space(out), max_chars);
}

std::string_view tool_hint(std::string_view name) {
  const FixedTool* tool = fixed_tool(name);
  return tool ? tool->hint : std::string_view();
}

// Each result is a view of a string literal, which lets the catalogue use it as a map key without
// owning the text. A category built at run time would leave those keys dangling.
std::string_view tool_category(std::string_view name) {
  if (const FixedTool* tool = fixed_tool(name)) return tool->category;
  if (name.starts_with("mcp_")) return "MCP";
  if (name.starts_with("skill_")) return "Skills";
  return "Other";
}

std::string build_tool_catalogue_section(std::span<const std::string> granted_tools,
                                         const std::map<std::string, std::string>& tool_descriptions) {
  if (granted_tools.empty()) return {};
  // Categories in byte order of their names; tools keep their grant order.
  std::map<std::string_view, std::vector<std::string>> by_category;
  bool lazy = false;
  for (const std::string& name : granted_tools) {
    lazy = lazy || name == "tool_load";
    // A fixed hint takes precedence; the supplied description is consulted only when there is
    // none. A tool "mcp_x" described as "Reads a page. Slow." is listed under MCP as "mcp_x (Reads
    // a page)".
    std::string hint(tool_hint(name));
    if (hint.empty()) {
      if (const auto found = tool_descriptions.find(name); found != tool_descriptions.end()) {
        hint = description_hint(found->second);
      }
    }
    by_category[tool_category(name)].push_back(hint.empty() ? name : fmt::format("{} ({})", name, hint));
  }
  std::string out(kCatalogueHead);
  for (const auto& [category, entries] : by_category) {
    out += fmt::format("\n**{}**: ", category);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) out += ", ";
      out += entries[i];
    }
  }
  if (lazy) out += kLazyToolLoading;
  return out;
}

MemoryBullets fill_memory_bullets(std::span<const MemoryItem> items, std::size_t max_items, std::size_t budget,
                                  std::size_t& spent) {
  MemoryBullets out;
  for (const auto& [key, text] : items) {
    if (out.shown >= max_items) break;
    const std::string label = sanitize_for_prompt(key, kMaxMemoryLabelChars);
    const std::string prefix = label.empty() ? std::string() : fmt::format("[{}] ", label);
    // `spent` may already exceed this call's `budget`, because passes use different budgets with
    // one total; the guard keeps the unsigned subtraction from wrapping.
    std::size_t room = budget > spent ? budget - spent : 0;
    // The 3 stands for the leading "- " and the closing line feed.
    const std::size_t overhead = char_count(prefix) + 3;
    room = room > overhead ? room - overhead : 0;
    // Stops instead of trying later, shorter items, so the shown items are always a leading run of
    // the list. The two-class layout relies on this to resume at index `shown`.
    if (room < kMinBulletRoom) break;
    const std::string bullet = fmt::format("- {}{}\n", prefix, shorten_memory_text(text, std::min(room, kMaxBulletChars)));
    spent += char_count(bullet);
    out.text += bullet;
    ++out.shown;
  }
  return out;
}

void push_memory_omission_note(std::string& text, std::size_t omitted) {
  if (omitted > 0) text += fmt::format("\n({} further remembered details are not shown here.)\n", omitted);
}

std::string recalled_memory_block(std::span<const MemoryItem> items) {
  std::size_t spent = 0;
  // The introduction and omission note are not charged to the budget. A bullet takes at most 500 +
  // 70 + 3 = 573 characters for valid UTF-8, as a capped label with its brackets and space takes
  // 70, so ten of them use exactly 5,730.
  const MemoryBullets bullets = fill_memory_bullets(items, kMaxRecalledBullets, kMemoryBudgetChars, spent);
  std::string block = std::string(kMemoryIntro) + bullets.text;
  push_memory_omission_note(block, items.size() - bullets.shown);
  return block;
}

std::string format_memory_items_by_class(std::span<const MemoryItem> items, std::span<const MemoryItem> raw_dialogue,
                                         std::optional<std::uint8_t> budget_pct) {
  if (items.empty() && raw_dialogue.empty()) return {};
  std::size_t spent = 0;
  // A share of 70 gives 70 × 5,730 / 100 = 4,011, the same as the default. A share of 0 lets raw
  // dialogue choose first.
  const std::size_t first_budget =
      budget_pct ? std::min<std::size_t>(*budget_pct, 100) * kMemoryBudgetChars / 100 : kDefaultFirstClassChars;
  MemoryBullets first = fill_memory_bullets(items, kMaxBulletsPerClass, first_budget, spent);
  // Measured against the whole budget, so dialogue also gets whatever the first class left of its
  // share.
  const MemoryBullets second = fill_memory_bullets(raw_dialogue, kMaxBulletsPerClass, kMemoryBudgetChars, spent);
  // Items held back by the first share get a second chance at room the dialogue did not use. They
  // are appended to the first class's text, so they still appear before the dialogue, and the
  // 40-item limit covers both passes together.
  if (first.shown < items.size()) {
    const MemoryBullets rest =
        fill_memory_bullets(items.subspan(first.shown), kMaxBulletsPerClass - std::min(first.shown, kMaxBulletsPerClass),
                            kMemoryBudgetChars, spent);
    first.text += rest.text;
    first.shown += rest.shown;
  }
  std::string section = std::string(kMemoryIntro) + first.text + second.text;
  push_memory_omission_note(section, items.size() + raw_dialogue.size() - first.shown - second.shown);
  return section;
}

}  // namespace corvexa::runtime::prompt
