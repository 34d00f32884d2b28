#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/serde/value.h"

namespace corvexa::core::toml {

// A failure to read, write or edit TOML text: a message, the byte span of
// the offending text when known, and the keys from the root table down to
// the offending value (outermost first).
struct Error {
  std::string message;
  std::optional<serde::Span> span;
  std::vector<std::string> key_path;

  // The report text (see render_error); `source` is the text the span
  // points into.
  std::string display(std::string_view source) const;
};

// Renders an error report. With a span:
//   TOML parse error at line {line}, column {column}
//   {gutter}|
//   {line} | {source line}
//   {gutter}| {spaces up to the column}{one ^ per character of the span}
//   {message}
// where the gutter is as many spaces as the line number has digits, plus
// one, and line and column count from 1, the column in characters. A span
// reaching past its line is cut at the line's end; an empty one still gets
// one ^. Without a span: the message, then "in `a.b`" when `key_path` is
// not empty. Every line ends with a newline.
std::string render_error(std::string_view source, std::optional<serde::Span> span, std::string_view message,
                         std::span<const std::string> key_path = {});

}  // namespace corvexa::core::toml
