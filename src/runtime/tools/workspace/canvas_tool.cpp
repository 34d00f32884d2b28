/*
 * Turns HTML from the model into a standalone page under the workspace's "output" folder and
 * answers with JSON that describes it. tool_canvas_present refuses empty, oversized or forbidden
 * input first, then sanitize_canvas_html rebuilds the markup from left to right, asking
 * is_allowed_tag about each tag and kept_attributes about what stays on it; href and src values go
 * through is_safe_url, which judges them in decoded form. The byte limit is applied to the input,
 * to the growing output and to the finished document, and the file is written only after all three
 * pass.
 */
#include "runtime/tools/workspace/canvas_tool.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>

#include "core/fs.h"
#include "core/text.h"
#include "core/uuid.h"
#include "runtime/tools/workspace/workspace_paths.h"

namespace corvexa::runtime::tools::workspace {
namespace {

// Applies only while no tag list is configured. Entries must be lower case, since they are
// compared with names that were already lowered.
constexpr std::array<std::string_view, 47> kBuiltinAllowedTags = {
    "p",     "br",     "hr",    "b",      "i",          "u",       "s",       "strong",  "em",      "span",
    "div",   "h1",     "h2",    "h3",     "h4",         "h5",      "h6",      "ul",      "ol",      "li",
    "dl",    "dt",     "dd",    "table",  "thead",      "tbody",   "tfoot",   "tr",      "th",      "td",
    "caption", "colgroup", "col", "a",    "img",        "figure",  "figcaption", "blockquote", "pre", "code",
    "details", "summary", "mark", "small", "sub",       "sup",     "abbr"};

// These are written with " />" at the end instead of ">".
constexpr std::array<std::string_view, 4> kVoidTags = {"br", "hr", "img", "col"};

// Searched in this order; the first found is the one reported.
constexpr std::array<std::string_view, 17> kForbiddenFragments = {
    "<script", "</script", "<iframe", "</iframe", "<object", "</object", "<embed",  "<applet", "</applet",
    "<form",   "</form",   "<input",  "<button", "</button", "<meta",    "<link",   "<base"};

// The closing semicolon is part of the match: "data:image/png;base64,..." passes, while
// "data:image/png,..." and image types not listed here do not.
constexpr std::array<std::string_view, 4> kSafeDataImages = {"data:image/png;", "data:image/jpeg;", "data:image/gif;",
                                                             "data:image/webp;"};

// The named references a URL is decoded through before it is judged.
struct NamedReference {
  std::string_view name;
  char32_t value;
};
// Names are lower case because decode_url lowers what it looks up. "colon" is needed to recognise
// a scheme written as "javascript&colon;"; "tab" and "newline" decode to control characters, which
// is_safe_url refuses.
constexpr std::array<NamedReference, 8> kUrlReferences = {{{"lt", U'<'},
                                                          {"gt", U'>'},
                                                          {"amp", U'&'},
                                                          {"tab", U'\t'},
                                                          {"apos", U'\''},
                                                          {"quot", U'"'},
                                                          {"colon", U':'},
                                                          {"newline", U'\n'}}};
// Keeps a semicolon much further along in the URL from being taken as the end of this reference;
// the longest listed name has 7 characters.
constexpr std::size_t kMaxReferenceChars = 16;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Checks before it appends, so `out` is unchanged on failure and never exceeds the limit. With 98
// bytes held and a limit of 100, the 5 bytes of "&amp;" would make 103 and are refused.
std::expected<void, std::string> append_sanitized_html(std::string& out, std::string_view chunk, std::size_t limit) {
  const std::size_t next = out.size() + chunk.size();
  if (next > limit) return std::unexpected(fmt::format("Sanitized HTML too large: {} bytes (max {})", next, limit));
  out += chunk;
  return {};
}

// The code point of a numeric reference body ("123" or "x7b"), or none.
std::optional<char32_t> numeric_reference(std::string_view digits, bool hex) {
  // Eight digits are the most that fit 32 bits in base 16, so the sum below can't wrap. An empty
  // body, as in "&#;", is no reference.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  char32_t value = 0;
  for (char c : digits) {
    // Relies on the caller to pass only digits of the chosen base, without the "#" or "x". For hex
    // "3A" the value goes from 3 to 3 * 16 + 10 = 58, a colon.
    const int d = is_digit(c) ? c - '0' : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    value = value * (hex ? 16 : 10) + static_cast<char32_t>(d);
  }
  return value;
}

// `value` with its numeric and the few named references decoded, as code
// points; anything undecodable stays literal.
std::u32string decode_url(std::string_view value) {
  // One pass from left to right; decoded characters are not looked at again, so "&amp;lt;" becomes
  // the text "&lt;" and not a "<".
  std::u32string out;
  std::size_t i = 0;
  while (i < value.size()) {
    if (value[i] == '&' && i + 1 < value.size()) {
      if (value[i + 1] == '#') {
        const bool hex = i + 2 < value.size() && (value[i + 2] == 'x' || value[i + 2] == 'X');
        std::size_t j = i + (hex ? 3 : 2);
        const std::size_t start = j;
        while (j < value.size() && (hex ? is_hex(value[j]) : is_digit(value[j]))) ++j;
        if (auto code = numeric_reference(value.substr(start, j - start), hex)) {
          out += *code;
          // The semicolon is optional for numeric references, as it is in browsers:
          // "&#106avascript" decodes to "javascript".
          if (j < value.size() && value[j] == ';') ++j;
          i = j;
          continue;
        }
      } else {
        // A named reference, by contrast, counts only with its semicolon.
        const std::size_t semicolon = value.find(';', i + 1);
        if (semicolon != std::string_view::npos && semicolon - i - 1 <= kMaxReferenceChars) {
          const std::string name = core::ascii_lower(value.substr(i + 1, semicolon - i - 1));
          const auto found = std::find_if(kUrlReferences.begin(), kUrlReferences.end(),
                                          [&](const NamedReference& r) { return r.name == name; });
          if (found != kUrlReferences.end()) {
            out += found->value;
            i = semicolon + 1;
            continue;
          }
        }
      }
    }
    // Copies single bytes, so a multi-byte UTF-8 character becomes several values of 128 and
    // above. That is enough for is_safe_url, which compares ASCII only.
    out += static_cast<char32_t>(static_cast<unsigned char>(value[i]));
    ++i;
  }
  return out;
}

// Takes the value as written in the tag, quotes included. The order matters: quotes and outer
// spaces go first, then references are decoded, and only the decoded, lowered text is compared
// with the schemes. Relative addresses and schemes not named below are accepted.
bool is_safe_url(std::string_view raw) {
  std::string_view value = core::trim_white_space(raw);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = core::trim_white_space(value.substr(1, value.size() - 2));
  }
  const std::u32string decoded = decode_url(value);
  std::string ascii;
  for (char32_t c : decoded) {
    // Browsers drop tabs and line breaks inside a URL, so "java&#9;script:" would run as a script
    // address although it matches no prefix below. A control character anywhere therefore refuses
    // the value.
    if (c < 32 || c == 127) return false;
    ascii += c < 128 ? static_cast<char>(c) : '?';
  }
  // Trimmed once more because decoding can bring out new leading spaces, as in "&#32;javascript:".
  const std::string lowered = core::ascii_lower(core::trim_white_space(ascii));
  if (lowered.starts_with("javascript:") || lowered.starts_with("vbscript:")) return false;
  if (lowered.starts_with("data:")) {
    return std::any_of(kSafeDataImages.begin(), kSafeDataImages.end(),
                       [&](std::string_view prefix) { return lowered.starts_with(prefix); });
  }
  return true;
}

// The kept attributes of a tag's attribute text, each as written.
std::vector<std::string> kept_attributes(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (is_space(text[i]) || text[i] == '/')) ++i;
    if (i >= text.size()) break;
    const std::size_t name_start = i;
    while (i < text.size() && !is_space(text[i]) && text[i] != '=' && text[i] != '/' && text[i] != '>') ++i;
    const std::string_view name = text.substr(name_start, i - name_start);
    // Stays empty for a bare name such as "open", which is then written back without "="; a name
    // with "=" but nothing behind it gets an empty quoted value.
    std::optional<std::string> value;
    // Looks ahead over spaces for an "=", so that "href = x" is one attribute. `i` moves along
    // only when one is found; otherwise the next word is a new attribute.
    std::size_t j = i;
    while (j < text.size() && is_space(text[j])) ++j;
    if (j < text.size() && text[j] == '=') {
      ++j;
      while (j < text.size() && is_space(text[j])) ++j;
      if (j < text.size() && (text[j] == '"' || text[j] == '\'')) {
        const std::size_t close = text.find(text[j], j + 1);
        // Happens when the tag text was cut at a ">" inside the quotes. For title="a>b" the text
        // here ends at "a", so title is kept with an empty value and the rest is treated as page
        // text by the sanitizer.
        if (close == std::string_view::npos) {
          value = "\"\"";
          j = text.size();
        } else {
          // Keeps the surrounding quotes, since the value is written back exactly as it stands.
          value = std::string(text.substr(j, close - j + 1));
          j = close + 1;
        }
      } else {
        const std::size_t start = j;
        while (j < text.size() && !is_space(text[j]) && text[j] != '>') ++j;
        value = start == j ? std::string("\"\"") : std::string(text.substr(start, j - start));
      }
      i = j;
    }
    // Reached for a stray "=" without a name; it is dropped together with the value behind it.
    if (name.empty()) {
      ++i;
      continue;
    }
    const std::string lowered = core::ascii_lower(name);
    // The prefix test covers event handlers such as onclick and onload without a list of them, and
    // drops other names that start with "on" as well.
    if (lowered.starts_with("on") || lowered == "style") continue;
    if ((lowered == "href" || lowered == "src") && value && !is_safe_url(*value)) continue;
    out.push_back(value ? std::string(name) + "=" + *value : std::string(name));
  }
  return out;
}

// True when the "&" at `at` starts a well-formed reference.
bool is_entity(std::string_view html, std::size_t at) {
  const std::size_t semicolon = html.find(';', at + 1);
  // Without a semicolon the "&" is treated as text, so "&copy 2" is written as "&amp;copy 2".
  if (semicolon == std::string_view::npos) return false;
  const std::string_view body = html.substr(at + 1, semicolon - at - 1);
  if (body.empty()) return false;
  // Names are checked for their letters only, not against a table, so an unknown name is also left
  // as written.
  if (std::all_of(body.begin(), body.end(), is_ascii_alpha)) return true;
  if (body[0] != '#') return false;
  const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
  const std::string_view digits = body.substr(hex ? 2 : 1);
  return !digits.empty() && std::all_of(digits.begin(), digits.end(), hex ? is_hex : is_digit);
}

// Works on one input character at a time, so the "&" of a replacement is never escaped a second
// time. Both kinds of quotes are covered too.
std::string escape_title(std::string_view title) {
  std::string out;
  for (char c : title) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// A configured list replaces the built-in one instead of adding to it. `name` must already be
// lower case; configured entries are lowered here.
bool is_allowed_tag(std::string_view name, std::span<const std::string> configured) {
  if (configured.empty()) {
    return std::find(kBuiltinAllowedTags.begin(), kBuiltinAllowedTags.end(), name) != kBuiltinAllowedTags.end();
  }
  return std::any_of(configured.begin(), configured.end(),
                     [&](const std::string& tag) { return core::ascii_lower(tag) == name; });
}

// Each round consumes a comment, a closing tag, an opening tag or a single character. Tags that
// are not allowed vanish but the text between them stays, and nothing checks that opening and
// closing tags match.
std::expected<std::string, std::string> sanitize_canvas_html(std::string_view html, std::size_t max_bytes,
                                                             std::span<const std::string> allowed_tags) {
  std::string out;
  std::size_t i = 0;
  // Every write goes through the limit check.
  const auto put = [&](std::string_view chunk) { return append_sanitized_html(out, chunk, max_bytes); };
  while (i < html.size()) {
    const char c = html[i];
    std::expected<void, std::string> step;
    if (html.substr(i).starts_with("<!--")) {
      // The search starts behind the four opening characters, so their own dashes can't serve as
      // the end. An unclosed comment refuses the whole input.
      const std::size_t end = html.find("-->", i + 4);
      if (end == std::string_view::npos) return std::unexpected("Unclosed HTML comment");
      i = end + 3;
      continue;
    }
    if (c == '<' && i + 1 < html.size() && html[i + 1] == '/') {
      const std::size_t close = html.find('>', i + 2);
      // Without a ">" control falls through to the next branch, which finds an empty name in front
      // of the "/" and writes the "<" as text.
      if (close != std::string_view::npos) {
        const std::string name = core::ascii_lower(core::trim_white_space(html.substr(i + 2, close - i - 2)));
        if (is_allowed_tag(name, allowed_tags)) step = put("</" + name + ">");
        if (!step) return std::unexpected(std::move(step.error()));
        i = close + 1;
        continue;
      }
    }
    if (c == '<') {
      std::size_t name_end = i + 1;
      while (name_end < html.size() && !is_space(html[name_end]) && html[name_end] != '>' && html[name_end] != '/') {
        ++name_end;
      }
      const std::size_t close = html.find('>', name_end);
      // A "<" with no name behind it, as in "a < b", or with no later ">" is text. Only this one
      // character is consumed; what follows is read as usual.
      if (name_end == i + 1 || close == std::string_view::npos) {
        if (auto put_lt = put("&lt;"); !put_lt) return std::unexpected(std::move(put_lt.error()));
        ++i;
        continue;
      }
      const std::string name = core::ascii_lower(html.substr(i + 1, name_end - i - 1));
      if (is_allowed_tag(name, allowed_tags)) {
        // The tag is built anew instead of copied: an IMG tag with SRC="a.png" and onclick=x comes
        // out as a lower-case img that keeps SRC="a.png" as written, loses onclick and ends in "
        // />".
        std::string tag = "<" + name;
        for (const std::string& attribute : kept_attributes(html.substr(name_end, close - name_end))) {
          tag += " " + attribute;
        }
        const bool is_void = std::find(kVoidTags.begin(), kVoidTags.end(), name) != kVoidTags.end();
        tag += is_void ? " />" : ">";
        step = put(tag);
        if (!step) return std::unexpected(std::move(step.error()));
      }
      i = close + 1;
      continue;
    }
    if (c == '>') {
      step = put("&gt;");
    } else if (c == '&') {
      // An "&" that already starts a reference is kept, otherwise "&lt;" in the input would turn
      // into "&amp;lt;".
      step = put(is_entity(html, i) ? "&" : "&amp;");
    } else {
      step = put(html.substr(i, 1));
    }
    if (!step) return std::unexpected(std::move(step.error()));
    ++i;
  }
  return out;
}

// The checks of the input run before anything touches the disk, and the path is resolved before
// the folder is created, so a refused path creates nothing.
ToolOutcome tool_canvas_present(const Json& input, const std::optional<std::filesystem::path>& workspace_root,
                                std::size_t max_bytes, std::span<const std::string> allowed_tags) {
  auto html = required_text(input, "html");
  if (!html) return std::unexpected(std::move(html.error()));
  std::string title = "Canvas";
  if (const auto found = input.find("title"); found != input.end() && found->is_string()) title = found->get<std::string>();
  if (html->empty()) return std::unexpected(ToolError::invalid_parameter("html", "Empty HTML content"));
  if (html->size() > max_bytes) {
    return std::unexpected(ToolError::invalid_parameter(
        "html", fmt::format("HTML too large: {} bytes (max {})", html->size(), max_bytes)));
  }
  // Searches the raw text, comments and attribute values included, and ahead of the tag list: a
  // configured list that names "form" still can't admit one.
  const std::string lowered = core::ascii_lower(*html);
  for (std::string_view fragment : kForbiddenFragments) {
    if (lowered.find(fragment) != std::string::npos) {
      return std::unexpected(
          ToolError::invalid_parameter("html", fmt::format("Forbidden HTML tag detected: {}", fragment)));
    }
  }
  // The limit is passed on because escaping makes text longer: under a limit of 10, the 3 bytes
  // "&&&" pass the check above but would grow to 15.
  auto sanitized = sanitize_canvas_html(*html, max_bytes, allowed_tags);
  if (!sanitized) return std::unexpected(ToolError::invalid_parameter("html", std::move(sanitized.error())));

  // The file goes through the workspace's confinement like every file
  // tool's: an "output" that is a link out of the workspace is refused, and
  // without a workspace nothing is written.
  const std::string id = core::Uuid::new_v4().to_string();
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // The time is UTC, so 14:05:09 gives "140509". The first 8 characters of the id keep canvases
  // made within the same second apart.
  const std::string relative = fmt::format("output/canvas_{:%Y%m%d_%H%M%S}_{}.html", utc, id.substr(0, 8));
  auto file = resolve_file_path_ext(relative, workspace_root, {});
  if (!file) return std::unexpected(ToolError::upstream_msg("Failed to create output directory: " + file.error()));
  std::error_code ec;
  std::filesystem::create_directories(file->parent_path(), ec);
  if (ec) return std::unexpected(ToolError::upstream_msg("Failed to create output directory: " + ec.message()));
  const std::string document = "<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\"><title>" + escape_title(title) +
                               "</title></head>\n<body>\n" + *sanitized + "\n</body>\n</html>";
  // The frame adds 97 bytes plus the escaped title, 103 with the default "Canvas". Under a limit
  // of 1,000, a sanitized body of 897 bytes just fits and one of 898 is refused.
  if (document.size() > max_bytes) {
    return std::unexpected(ToolError::invalid_parameter(
        "html", fmt::format("Full canvas document too large: {} bytes (max {})", document.size(), max_bytes)));
  }
  if (auto written = core::atomic_write(*file, document); !written) {
    return std::unexpected(ToolError::upstream_msg("Failed to save canvas: " + written.error().display()));
  }
  Json result = Json::object();
  result["canvas_id"] = id;
  // The title goes back as given, not escaped, while size_bytes below counts the whole document
  // with its frame.
  result["title"] = title;
  result["saved_to"] = file->string();
  result["size_bytes"] = static_cast<std::uint64_t>(document.size());
  return dump_json(result, 2);
}

}  // namespace corvexa::runtime::tools::workspace
