#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/serde/value.h"
#include "core/toml/error.h"
#include "core/toml/layout.h"

namespace corvexa::core::toml {

// The canonical text of single keys and values, as the writer and the
// editor put them in a document.

// Bare when the key is non-empty ASCII letters, digits, "_" and "-"; else a
// literal string when it holds a backslash or double quote but no single
// quote and no control character; else an escaped basic string.
std::string format_key(std::string_view key);

// The first form that holds the text: basic, literal, multi-line basic,
// multi-line literal, else an escaped basic string (multi-line when the text
// has a newline).
std::string format_string(std::string_view text);

// "24.0", "0.1", "-0.0", "nan", "-nan", "inf", "-inf": the shortest digits
// that read back as the same double, in plain positional notation.
std::string format_float(double value);
// The same with the shortest digits of a 32-bit float (0.7f is "0.7"); the
// writer uses it for values marked as single floats.
std::string format_float32(float value);

// A value as it stands after "key = ": arrays laid out by `layout` (by
// default arrays of 0 or 1 element on one line, longer ones one element per
// line indented four spaces, each followed by a comma); maps as inline
// tables "{ a = 1, b = 2 }". Fails with "unsupported unit type" on a null
// and "map key was not a string" on other keys.
std::expected<std::string, Error> format_value(const serde::Value& value,
                                               ArrayLayout layout = ArrayLayout::OnePerLine);

}  // namespace corvexa::core::toml
