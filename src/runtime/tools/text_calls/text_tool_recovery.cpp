/*
 * Reads tool calls out of plain reply text by running a fixed series of passes over the same
 * string, each looking for one written form. A pass cuts out a name and a body, drops names that
 * are not offered, turns the body into JSON and appends to the shared list calls_, which later
 * passes consult to avoid adding the same call twice. The result is therefore ordered by pass
 * first and by position in the text second. The scan for bare JSON objects depends on the others
 * having run, since it starts only while that list is still empty.
 */
#include "runtime/tools/text_calls/text_tool_recovery.h"

#include <algorithm>
#include <optional>
#include <string>

#include <re2/re2.h>

#include "core/json.h"
#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/text.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "runtime/tools/text_calls/text_tool_calls.h"

namespace corvexa::runtime::tools::text_calls {
namespace {

using core::log::Level;

// This opener and the next differ in their last character, so one opening tag cannot match both,
// although the two forms share the same closer.
constexpr std::string_view kFunctionEqualsOpen = "<function=";
constexpr std::string_view kFunctionOpen = "<function>";
constexpr std::string_view kFunctionClose = "</function>";
// Does not match inside "<tool_call>", because the ">" must follow "tool" directly; the two tag
// passes therefore never open on the same tag.
constexpr std::string_view kToolOpen = "<tool>";
constexpr std::string_view kToolClose = "</tool>";
constexpr std::string_view kBracketOpen = "[TOOL_CALL]";
constexpr std::string_view kBracketClose = "[/TOOL_CALL]";
constexpr std::string_view kToolCallOpen = "<tool_call>";
constexpr std::string_view kToolCallClose = "</tool_call>";
constexpr std::string_view kFence = "```";

// The escaped-attribute form: group 1 the tool name, group 2 the escaped
// parameters. RE2 matches in linear time whatever the reply holds.
const RE2& function_tag_re() {
  // Built on first use and deliberately kept on the heap, so no destructor runs at exit while
  // another thread might still be matching. Group 2 stops at the first raw double quote, which is
  // why quotes inside the parameters have to be written as entities:
  // parameters="{&quot;a&quot;:1}" is captured whole.
  static const RE2* const FUNCTION_TAG_RE =
      new RE2(R"re(<function\s+name="([^"]+)"\s+parameters="([^"]*)"[^/]*/?>)re");
  return *FUNCTION_TAG_RE;
}

// The entity replacements of the escaped-attribute form, in this order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kEntities = {{
    {"&quot;", "\""}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&apos;", "'"}}};

// Copies the stretches between matches and puts `to` in place of each match. The search goes on in
// the source after the match, so inserted text is not searched again in the same call. `from` must
// not be empty, or the position would never advance.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, pos)) {
    out.append(text, pos, at - pos);
    out += to;
    pos = at + from.size();
  }
  out.append(text, pos);
  return out;
}

// The byte length of the white-space code point at `i`, 0 when there is none.
std::size_t white_space_at(std::string_view text, std::size_t i) {
  // An index at or past the end gives 0, which is what stops the loop in skip_white_space.
  // Returning a byte length rather than a flag lets callers step over a multi-byte space as a
  // whole.
  if (i >= text.size()) return 0;
  const std::size_t n = core::utf8_sequence_length(text.data() + i, text.data() + text.size());
  if (n == 0) return 0;
  return core::is_blank(text.substr(i, n)) ? n : 0;
}

std::size_t skip_white_space(std::string_view text, std::size_t i) {
  while (const std::size_t n = white_space_at(text, i)) i += n;
  return i;
}

// Flag-style arguments ("--key value", "--key=\"quoted\"", "--flag") into an
// object of strings (a flag without a value is true).
Json parse_flag_arguments(std::string_view text) {
  // For example, --path "a b", --force gives {"path": "a b", "force": true}. Values stay strings,
  // so --n 5 gives "5" and not a number, and a repeated key keeps its last value.
  Json object = Json::object();
  // Where the next "," or "}" stands, remembered so that repeated searches do
  // not read the rest of the text again.
  std::size_t delimiter = 0;
  bool delimiter_known = false;
  auto next_delimiter = [&](std::size_t from) {
    // The remembered position holds as long as it is not behind `from`. A remembered npos stays
    // valid for good, because the callers' positions only move forward and nothing can turn up
    // later.
    if (!delimiter_known || (delimiter != std::string_view::npos && delimiter < from)) {
      delimiter = text.find_first_of(",}", from);
      delimiter_known = true;
    }
    return delimiter;
  };
  std::size_t pos = 0;
  while (true) {
    const std::size_t dashes = text.find("--", pos);
    if (dashes == std::string_view::npos) break;
    const std::size_t key_start = dashes + 2;
    std::size_t key_end = key_start;
    while (key_end < text.size() && text[key_end] != '=' && text[key_end] != '"' && !white_space_at(text, key_end)) {
      ++key_end;
    }
    // Dashes followed directly by "=", a quote, white space or the end have no key. Stepping past
    // the two dashes guarantees progress.
    if (key_end == key_start) {
      pos = key_start;
      continue;
    }
    const std::string key(text.substr(key_start, key_end - key_start));
    std::size_t i = skip_white_space(text, key_end);
    if (i < text.size() && text[i] == '=') ++i;
    i = skip_white_space(text, i);
    if (i < text.size() && text[i] == '"') {
      const std::size_t quote = text.find('"', i + 1);
      // An unclosed quote takes all the remaining text as its value, so nothing is left to scan.
      if (quote == std::string_view::npos) {
        object[key] = std::string(text.substr(i + 1));
        break;
      }
      object[key] = std::string(text.substr(i + 1, quote - i - 1));
      i = quote + 1;
    } else {
      // An unquoted value runs to the next "," or "}"; only when neither lies ahead does the next
      // "--" end it, and failing that the end of the text. In --a 1 --b 2 this gives a = "1" and b
      // = "2".
      std::size_t end = next_delimiter(i);
      if (end == std::string_view::npos) end = text.find("--", i);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view value = core::trim_white_space(text.substr(i, end - i));
      object[key] = value.empty() ? Json(true) : Json(std::string(value));
      i = end;
    }
    i = skip_white_space(text, i);
    if (i < text.size() && text[i] == ',') ++i;
    pos = i;
  }
  return object;
}

// One recovery run over one reply.
class Recovery {
 public:
  // The text and the tool definitions are only viewed, so both must outlive this object; the names
  // are copied into strings.
  Recovery(std::string_view text, std::span<const types::ToolDefinition> tools) : text_(text), tools_(tools) {
    names_.reserve(tools.size());
    for (const auto& tool : tools) names_.push_back(tool.name);
  }

  // Callable only on an rvalue because it moves the calls out, leaving the object spent. The order
  // of the passes fixes the order of the result and which form of a repeated call is kept.
  std::vector<types::ToolCall> run() && {
    function_equals_blocks();
    function_tag_blocks();
    tool_tag_blocks();
    fenced_blocks();
    backtick_spans();
    bracket_blocks();
    tool_call_blocks();
    escaped_attribute_tags();
    // Runs only when no other form gave a call, so JSON that sits inside a recognised block is not
    // scanned again as a bare object.
    if (calls_.empty()) bare_json_objects();
    return std::move(calls_);
  }

 private:
  bool known(std::string_view name) const {
    return std::find(names_.begin(), names_.end(), name) != names_.end();
  }

  // Both name and input must match: the same call written in a fence and again in a tool tag
  // counts once, while two calls to one tool with different inputs are both kept.
  bool duplicate(std::string_view name, const Json& input) const {
    return std::any_of(calls_.begin(), calls_.end(),
                       [&](const types::ToolCall& c) { return c.name == name && json_equal(c.input, input); });
  }

  // The log line has to come first, since the statement after it moves the name away. Each call
  // gets a fresh random identifier, because the text supplies none.
  void accept(std::string name, Json input, std::string_view message) {
    core::log::event(Level::Info, message, {{"tool", name}});
    calls_.push_back({std::string(kRecoveredCallIdPrefix) + core::Uuid::new_v4().to_string(), std::move(name),
                      std::move(input)});
  }

  // Used by every pass except function_equals_blocks, which calls accept directly; two identical
  // "<function=NAME>" blocks therefore yield two calls.
  void accept_unique(std::string name, Json input, std::string_view message) {
    if (duplicate(name, input)) return;
    accept(std::move(name), std::move(input), message);
  }

  // A body read as JSON, else as parameter elements typed by the tool's
  // schema; the JSON error when neither gives a value.
  std::expected<Json, std::string> read_body(std::string_view name, std::string_view body) const {
    // JSON is tried first, and its error is the one reported even if the parameter form was tried
    // as well.
    auto parsed = serde::parse_json_value(body);
    if (parsed) return *std::move(parsed);
    if (auto params = parse_parameter_style_body(body, tool_input_schema(name, tools_))) return *std::move(params);
    return std::unexpected(parsed.error().display());
  }

  // Blocks "<function=NAME>BODY</function>". Once a ">" or a closer is
  // missing, no later block can have one either, so the pass ends there.
  void function_equals_blocks() {
    std::size_t pos = 0;
    while (true) {
      const std::size_t open = text_.find(kFunctionEqualsOpen, pos);
      if (open == std::string_view::npos) return;
      const std::size_t name_start = open + kFunctionEqualsOpen.size();
      const std::size_t gt = text_.find('>', name_start);
      if (gt == std::string_view::npos) return;
      const std::size_t close = text_.find(kFunctionClose, gt + 1);
      if (close == std::string_view::npos) return;
      // Moved past the closer before any check, so that each `continue` below goes on with the
      // next block. In <function=f>{}</function> the name starts at 10, the ">" is at 11, the
      // closer at 14, and the next search begins at 25.
      pos = close + kFunctionClose.size();
      const std::string name(text_.substr(name_start, gt - name_start));
      const std::string_view body = core::trim_white_space(text_.substr(gt + 1, close - gt - 1));
      if (!known(name)) {
        core::log::event(Level::Warn, "Text-based tool call for unknown tool — skipping", {{"tool", name}});
        continue;
      }
      auto input = read_body(name, body);
      if (!input) {
        core::log::event(Level::Warn, "Failed to parse text-based tool call JSON — skipping",
                         {{"tool", name}, {"error", input.error()}});
        continue;
      }
      accept(name, *std::move(input), "Recovered text-based tool call → synthetic ToolUse");
    }
  }

  // The inner texts of every OPEN ... CLOSE block, left to right.
  template <class F>
  void each_block(std::string_view open_tag, std::string_view close_tag, F&& visit) {
    // A block ends at the first closer after its opener, so blocks do not nest and a second opener
    // inside is plain inner text. With no closer ahead, no later opener can have one either, hence
    // the return. A visitor that returns early gives up only its own block.
    std::size_t pos = 0;
    while (true) {
      const std::size_t open = text_.find(open_tag, pos);
      if (open == std::string_view::npos) return;
      const std::size_t inner = open + open_tag.size();
      const std::size_t close = text_.find(close_tag, inner);
      if (close == std::string_view::npos) return;
      pos = close + close_tag.size();
      visit(text_.substr(inner, close - inner));
    }
  }

  void function_tag_blocks() {
    each_block(kFunctionOpen, kFunctionClose, [&](std::string_view inner) {
      // The name ends where the JSON or the first parameter element begins. npos is the largest
      // size_t, so std::min picks whichever character is present, and gives npos only when both
      // are missing. In read{"p":1} the split is at 4, and the body keeps its opening brace.
      const std::size_t split = std::min(inner.find('{'), inner.find('<'));
      if (split == std::string_view::npos) return;
      const std::string name(core::trim_white_space(inner.substr(0, split)));
      const std::string_view body = core::trim_white_space(inner.substr(split));
      if (name.empty()) return;
      if (!known(name)) {
        core::log::event(Level::Warn, "Text-based tool call (variant 2) for unknown tool — skipping",
                         {{"tool", name}});
        return;
      }
      auto input = read_body(name, body);
      if (!input) {
        core::log::event(Level::Warn, "Failed to parse text-based tool call JSON (variant 2) — skipping",
                         {{"tool", name}, {"error", input.error()}});
        return;
      }
      accept_unique(name, *std::move(input), "Recovered text-based tool call (variant 2) → synthetic ToolUse");
    });
  }

  // NAME followed by a JSON value, read silently: nothing for an empty or
  // unknown name or JSON that does not parse.
  std::optional<std::pair<std::string, Json>> name_then_json(std::string_view candidate, bool name_without_spaces) {
    const std::size_t brace = candidate.find('{');
    if (brace == std::string_view::npos) return std::nullopt;
    const std::string_view name = core::trim_white_space(candidate.substr(0, brace));
    if (name.empty() || !known(name)) return std::nullopt;
    // The name is already known to be offered here, so this turns away only an offered name that
    // itself contains a space. Only the backtick pass asks for it.
    if (name_without_spaces && name.find(' ') != std::string_view::npos) return std::nullopt;
    auto input = serde::parse_json_value(core::trim_white_space(candidate.substr(brace)));
    if (!input) return std::nullopt;
    return std::pair<std::string, Json>{std::string(name), *std::move(input)};
  }

  void tool_tag_blocks() {
    each_block(kToolOpen, kToolClose, [&](std::string_view inner) {
      if (auto call = name_then_json(inner, false)) {
        accept_unique(std::move(call->first), std::move(call->second),
                      "Recovered text-based tool call (<tool> variant) → synthetic ToolUse");
      }
    });
  }

  // Walks the text line by line; an engaged `buffer` means the walk is inside a fence. Any text
  // after the opening backticks, such as a language label, is dropped, so the tool name must stand
  // in the body. A fence that is never closed yields nothing, because the buffer is read only at
  // the closing line.
  void fenced_blocks() {
    std::optional<std::string> buffer;
    std::size_t pos = 0;
    while (pos <= text_.size()) {
      std::size_t end = text_.find('\n', pos);
      if (end == std::string_view::npos) end = text_.size();
      std::string_view line = text_.substr(pos, end - pos);
      if (line.ends_with('\r')) line.remove_suffix(1);
      line = core::trim_white_space(line);
      pos = end + 1;
      if (line.starts_with(kFence)) {
        if (!buffer) {
          buffer.emplace();
          continue;
        }
        if (auto call = name_then_json(core::trim_white_space(*buffer), false)) {
          accept_unique(std::move(call->first), std::move(call->second),
                        "Recovered tool call from markdown code block");
        }
        buffer.reset();
      } else if (buffer) {
        // Lines are joined again with "\n" after trimming. No separator is added while the buffer
        // is empty, so leading blank lines vanish.
        if (!buffer->empty()) *buffer += '\n';
        *buffer += line;
      }
      // The last line has no newline and sets `end` to the text's size. A text that ends in a
      // newline gets one more, empty line before this stops the loop.
      if (end == text_.size()) break;
    }
  }

  void backtick_spans() {
    std::size_t start = 0;
    for (std::size_t segment = 0;; ++segment) {
      const std::size_t tick = text_.find('`', start);
      const std::size_t end = tick == std::string_view::npos ? text_.size() : tick;
      // Splitting at every backtick puts quoted text in the odd segments: "a `f {}` b" has "f {}"
      // as segment 1. The body of a three-backtick fence lands in an odd segment too, and
      // accept_unique drops a call the fence pass already took. A final odd segment is tried even
      // when its closing backtick is missing.
      if (segment % 2 == 1) {
        if (auto call = name_then_json(core::trim_white_space(text_.substr(start, end - start)), true)) {
          accept_unique(std::move(call->first), std::move(call->second),
                        "Recovered tool call from backtick-wrapped text");
        }
      }
      if (tick == std::string_view::npos) return;
      start = tick + 1;
    }
  }

  void bracket_blocks() {
    each_block(kBracketOpen, kBracketClose, [&](std::string_view raw) {
      const std::string_view inner = core::trim_white_space(raw);
      if (auto call = parse_json_tool_call_object(inner, names_)) {
        accept_unique(std::move(call->first), std::move(call->second),
                      "Recovered tool call from [TOOL_CALL] block (JSON)");
        return;
      }
      if (auto call = arrow_form(inner)) {
        accept_unique(std::move(call->first), std::move(call->second),
                      "Recovered tool call from [TOOL_CALL] block (arrow syntax)");
      }
    });
  }

  // `tool => NAME` with `args => {...}` inside a bracket block.
  std::optional<std::pair<std::string, Json>> arrow_form(std::string_view inner) const {
    std::size_t at = inner.find("tool =>");
    if (at == std::string_view::npos) at = inner.find("tool=>");
    if (at == std::string_view::npos) return std::nullopt;
    // Adding 4 steps over "tool", and the 2 below over the arrow, so one path serves both
    // spellings. For {tool => "f"} the match is at 1, the arrow at 6 and the quote at 9.
    std::size_t i = skip_white_space(inner, at + 4);
    i = skip_white_space(inner, i + 2);  // the "=>"
    std::string name;
    if (i < inner.size() && inner[i] == '"') {
      const std::size_t quote = inner.find('"', i + 1);
      if (quote == std::string_view::npos) return std::nullopt;
      name = inner.substr(i + 1, quote - i - 1);
    } else {
      std::size_t end = i;
      while (end < inner.size() && inner[end] != ',' && inner[end] != '}' && !white_space_at(inner, end)) ++end;
      name = inner.substr(i, end - i);
    }
    if (name.empty() || !known(name)) return std::nullopt;
    return std::pair<std::string, Json>{std::move(name), arrow_arguments(inner)};
  }

  // Missing arguments, or ones that do not open with a brace, become an empty object, so the call
  // itself is still made. The arrow length follows the spelling found: 7 bytes with the space, 6
  // without.
  static Json arrow_arguments(std::string_view inner) {
    std::size_t at = inner.find("args =>");
    std::size_t arrow_len = 7;
    if (at == std::string_view::npos) {
      at = inner.find("args=>");
      arrow_len = 6;
    }
    if (at == std::string_view::npos) return Json::object();
    const std::size_t i = skip_white_space(inner, at + arrow_len);
    if (i >= inner.size() || inner[i] != '{') return Json::object();
    const std::string_view rest = inner.substr(i);
    if (auto whole = serde::parse_json_value(rest)) return *std::move(whole);
    // Finds the brace that closes the first one. The text starts with "{", so depth is 1 before
    // any "}" is met and cannot drop below zero. For {--a 1}} the match is at 6, leaving --a 1 for
    // the flag parser; if nothing closes it, everything after the first brace is used.
    std::size_t depth = 0, close = rest.size();
    for (std::size_t k = 0; k < rest.size(); ++k) {
      if (rest[k] == '{') {
        ++depth;
      } else if (rest[k] == '}' && --depth == 0) {
        close = k;
        break;
      }
    }
    return parse_flag_arguments(core::trim_white_space(rest.substr(1, close - 1)));
  }

  void tool_call_blocks() {
    each_block(kToolCallOpen, kToolCallClose, [&](std::string_view inner) {
      if (auto call = parse_json_tool_call_object(core::trim_white_space(inner), names_)) {
        accept_unique(std::move(call->first), std::move(call->second), "Recovered tool call from <tool_call> block");
      }
    });
  }

  void escaped_attribute_tags() {
    // FindAndConsume advances `input` past each match, so skipping a tag still moves on. The match
    // pieces point into the reply text, hence the copies into strings before use.
    re2::StringPiece input(text_.data(), text_.size());
    re2::StringPiece name_match, params_match;
    while (RE2::FindAndConsume(&input, function_tag_re(), &name_match, &params_match)) {
      const std::string name(name_match.data(), name_match.size());
      if (!known(name)) {
        core::log::event(Level::Warn, "XML-attribute tool call for unknown tool — skipping", {{"tool", name}});
        continue;
      }
      std::string params(params_match.data(), params_match.size());
      for (const auto& [from, to] : kEntities) params = replace_all(std::move(params), from, to);
      auto parsed = serde::parse_json_value(params);
      if (!parsed) {
        core::log::event(Level::Warn, "Failed to parse XML-attribute tool call params — skipping",
                         {{"tool", name}, {"error", parsed.error().display()}});
        continue;
      }
      accept_unique(name, *std::move(parsed), "Recovered XML-attribute tool call → synthetic ToolUse");
    }
  }

  void bare_json_objects() {
    // A text of 1000 bytes gets a budget of 9024. If it were 1000 opening braces with no end
    // found, the scans would cost 1000, 999, 998 and so on; nine of them come to 8964, and the
    // tenth passes the limit.
    const std::size_t budget = kBareJsonScanBudgetFactor * text_.size() + 1024;
    std::size_t spent = 0;
    std::size_t pos = 0;
    while (true) {
      const std::size_t brace = text_.find('{', pos);
      if (brace == std::string_view::npos) return;
      const std::string_view from = text_.substr(brace);
      const auto end = find_json_object_end(from);
      // A closed object is charged twice its length, once for finding the end and once for the
      // parse that follows; an unclosed one costs the rest of the text. Charging before the parse
      // keeps that work inside the budget too. Calls found before the limit are kept.
      spent += end ? 2 * *end : from.size();
      if (spent > budget) {
        core::log::event(Level::Warn, "Bare JSON tool-call scan stopped at its work limit",
                         {{"text_len", text_.size()}, {"position", brace}});
        return;
      }
      if (!end) {
        pos = brace + 1;
        continue;
      }
      auto call = parse_json_tool_call_object(from.substr(0, *end), names_);
      if (!call) {
        // Moves on by a single brace, so a call nested in an object that is not a call itself is
        // still reached.
        pos = brace + 1;
        continue;
      }
      accept_unique(std::move(call->first), std::move(call->second), "Recovered tool call from bare JSON object in text");
      // Skips the whole accepted object; otherwise an object among its arguments could be taken
      // for a further call.
      pos = brace + *end;
    }
  }

  std::string_view text_;
  std::span<const types::ToolDefinition> tools_;
  // The offered names on their own, in the form parse_json_tool_call_object takes; `known`
  // searches the same list.
  std::vector<std::string> names_;
  std::vector<types::ToolCall> calls_;
};

}  // namespace

std::vector<types::ToolCall> recover_text_tool_calls(std::string_view text,
                                                     std::span<const types::ToolDefinition> tools) {
  return Recovery(text, tools).run();
}

}  // namespace corvexa::runtime::tools::text_calls
