#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/serde/value.h"
#include "core/toml/document.h"
#include "core/toml/error.h"
#include "core/toml/parser.h"

namespace corvexa::core::toml {

// The value tree of a parsed node: tables become Kind::Map with string keys
// in document order, arrays Kind::Array, integers UInt (non-negative) or Int,
// floats Float, date-times Kind::Datetime holding their text as written.
// Every value and every key carries its span (see Node::span).
serde::Value to_value(const Node& node);
serde::Value to_value(const Document& document);

// parse() followed by to_value().
std::expected<serde::Value, Error> parse_to_value(std::string_view text, const ParseOptions& options = {});

enum class SpanOf : std::uint8_t { Key, Value };

// The span of the key or of the value at `path` in a tree made by
// to_value(). A path element that meets an array is read as a decimal
// element index. Nothing when the path does not lead anywhere or the span
// is unknown; an empty path gives the root's span.
std::optional<serde::Span> find_span(const serde::Value& root, std::span<const std::string> path,
                                     SpanOf what = SpanOf::Value);

}  // namespace corvexa::core::toml
