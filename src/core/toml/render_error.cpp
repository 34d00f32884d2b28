/*
 * Turns an error and the text it came from into a report for people: a heading with line and
 * column, the source line, and carets under the faulty part. The byte offsets of the span are
 * clamped to the source, widened to the line around them, then counted in code points.
 * Error::display hands its own fields to render_error.
 */
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/toml/error.h"
#include "core/utf8.h"

namespace corvexa::core::toml {

namespace {

// Code points in UTF-8 text: every byte that does not continue a sequence.
std::size_t count_chars(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) {
    // Continuation bytes have the top bits 10, so the two bytes C3 A9 count as one.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

std::string render_error(std::string_view source, std::optional<serde::Span> span, std::string_view message,
                         std::span<const std::string> key_path) {
  if (!span) {
    std::string out = fmt::format("{}\n", message);
    if (!key_path.empty()) out += fmt::format("in `{}`\n", fmt::join(key_path, "."));
    return utf8_repaired(out);
  }
  const std::size_t begin = std::min<std::size_t>(span->begin, source.size());
  const std::size_t end = std::max<std::size_t>(begin, std::min<std::size_t>(span->end, source.size()));
  std::size_t line_start = 0;
  // Searching from begin - 1 keeps a span that starts on a newline on the line which that newline
  // ends; at 0 the subtraction would wrap.
  if (begin > 0) {
    const std::size_t newline = source.rfind('\n', begin - 1);
    if (newline != std::string_view::npos) line_start = newline + 1;
  }
  std::size_t line_end = source.find('\n', begin);
  if (line_end == std::string_view::npos) line_end = source.size();
  std::string_view line_text = source.substr(line_start, line_end - line_start);
  if (!line_text.empty() && line_text.back() == '\r') line_text.remove_suffix(1);

  const std::size_t line = 1 + static_cast<std::size_t>(std::count(source.begin(), source.begin() + begin, '\n'));
  const std::size_t column = 1 + count_chars(source.substr(line_start, begin - line_start));
  // An empty span still gets one caret, and a span over several lines is cut at the end of its
  // first.
  const std::size_t carets = std::max<std::size_t>(1, count_chars(source.substr(begin, std::min(end, line_end) - begin)));
  // One wider than the line number, so the three bars line up.
  const std::string gutter(fmt::formatted_size("{}", line) + 1, ' ');

  // The quoted source line and the message may hold any bytes; the text shown
  // is always valid UTF-8.
  return utf8_repaired(fmt::format("TOML parse error at line {}, column {}\n{}|\n{} | {}\n{}| {}{}\n{}\n", line, column, gutter,
                     line, line_text, gutter, std::string(column - 1, ' '), std::string(carets, '^'), message));
}

std::string Error::display(std::string_view source) const { return render_error(source, span, message, key_path); }

}  // namespace corvexa::core::toml
