/*
 * Writes keys and values as TOML text. One recursive writer appends to a shared string and stops
 * at the first value or map key TOML has no form for, leaving partial text that the public
 * function drops. Strings and keys get the first quoting style that can hold them, with escapes as
 * the last resort. Finite floating-point numbers are laid out without an exponent and with a
 * decimal point, so they read back as floats and not as integers.
 */
#include "core/toml/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace corvexa::core::toml {

namespace {

// The cast matters where char is signed: the bytes of non-ASCII UTF-8 text would be negative there
// and pass for control characters.
bool is_control(char c) { return (static_cast<unsigned char>(c) < 0x20) || c == 0x7F; }
bool has(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }
bool has_control_except(std::string_view s, std::string_view allowed) {
  return std::any_of(s.begin(), s.end(), [&](char c) { return is_control(c) && allowed.find(c) == std::string_view::npos; });
}

// Escaped basic string body. In the multi-line form newlines stay as they
// are and only the third of three consecutive double quotes is escaped.
std::string escape_basic(std::string_view text, bool multi_line) {
  std::string out;
  out.reserve(text.size() + 8);
  int quotes = 0;
  for (char c : text) {
    quotes = c == '"' ? quotes + 1 : 0;
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += multi_line ? "\n" : "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      case '"':
        // Resetting the count after an escape leaves at most two bare quotes in a row, so the body
        // cannot close the string early. Five quotes come out as two bare, one escaped, two bare.
        if (!multi_line || quotes == 3) {
          out += "\\\"";
          quotes = 0;
        } else {
          out += '"';
        }
        break;
      default:
        if (is_control(c)) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string delimited(std::string_view delimiter, std::string_view body, bool leading_newline) {
  std::string out;
  out.reserve(body.size() + 2 * delimiter.size() + 1);
  out.append(delimiter);
  // TOML drops a newline directly after a multi-line opening delimiter. Adding one here keeps a
  // text that itself starts with a newline from losing it.
  if (leading_newline) out += '\n';
  out.append(body);
  out.append(delimiter);
  return out;
}

std::expected<void, Error> append_value(const serde::Value& value, ArrayLayout layout, std::string& out);

std::expected<void, Error> append_array(const serde::Array& items, ArrayLayout layout, std::string& out) {
  // Arrays of fewer than two items stay on one line in either layout. In the other layout a nested
  // array is passed the same setting and indents its items by the same four spaces, not deeper.
  if (items.size() < 2 || layout == ArrayLayout::OneLine) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ", ";
      if (auto r = append_value(items[i], layout, out); !r) return r;
    }
    out += ']';
    return {};
  }
  out += "[\n";
  for (const auto& item : items) {
    out += "    ";
    if (auto r = append_value(item, layout, out); !r) return r;
    out += ",\n";
  }
  out += ']';
  return {};
}

std::expected<void, Error> append_inline_table(const serde::Map& entries, ArrayLayout layout, std::string& out) {
  if (entries.empty()) {
    out += "{}";
    return {};
  }
  out += "{ ";
  bool first = true;
  for (const auto& [key, value] : entries) {
    if (!key.is_string()) return std::unexpected(Error{"map key was not a string", {}, {}});
    if (!first) out += ", ";
    first = false;
    out += format_key(key.as_string());
    out += " = ";
    if (auto r = append_value(value, layout, out); !r) return r;
  }
  out += " }";
  return {};
}

std::expected<void, Error> append_value(const serde::Value& value, ArrayLayout layout, std::string& out) {
  switch (value.kind()) {
    case serde::Kind::Null: return std::unexpected(Error{fmt::format("unsupported {} type", "unit"), {}, {}});
    case serde::Kind::Bool: out += value.as_bool() ? "true" : "false"; break;
    case serde::Kind::UInt: out += fmt::format("{}", value.as_uint()); break;
    case serde::Kind::Int: out += fmt::format("{}", value.as_int()); break;
    case serde::Kind::Float:
      // A value marked as single precision is narrowed first, so that it gets the short digits of
      // a float.
      out += value.is_single_float() ? format_float32(static_cast<float>(value.as_float()))
                                     : format_float(value.as_float());
      break;
    case serde::Kind::String: out += format_string(value.as_string()); break;
    case serde::Kind::Datetime:
    // Both kinds already carry their text, which is written without quotes; quoted, they would
    // read back as strings.
    case serde::Kind::WideInt: out += value.as_string(); break;
    case serde::Kind::Binary: {
      // Bytes have no TOML form of their own: an array of their values.
      serde::Array bytes;
      // Going through unsigned char keeps the numbers within 0 to 255: a byte 0xFF gives 255, not
      // -1.
      for (char c : value.as_string()) bytes.push_back(serde::Value::uinteger(static_cast<unsigned char>(c)));
      return append_array(bytes, layout, out);
    }
    case serde::Kind::Array: return append_array(value.as_array(), layout, out);
    case serde::Kind::Map: return append_inline_table(value.as_map(), layout, out);
  }
  return {};
}

}  // namespace

std::string format_key(std::string_view key) {
  // An empty key is not bare, since TOML requires quotes around it.
  const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  if (bare) return std::string(key);
  // Single quotes are used only where they save escaping, as in 'a"b'. A literal string has no
  // escapes, so the key must hold neither a single quote nor a control character.
  if ((has(key, "\\") || has(key, "\"")) && !has(key, "'") && !has_control_except(key, "")) {
    return delimited("'", key, false);
  }
  return delimited("\"", escape_basic(key, false), false);
}

std::string format_string(std::string_view text) {
  const bool newline = has(text, "\n");
  const bool other_controls = has_control_except(text, "\t");
  const bool controls_beyond_newline = has_control_except(text, "\t\n");
  // The order runs from the plainest form to the escaped one. A newline counts in
  // `other_controls`, so the first two forms take single-line text only. A text such as it's "q"
  // here fails both and goes between triple double quotes unescaped. A carriage return rules out
  // the first four forms, and escaping then handles it.
  if (!has(text, "\"") && !has(text, "\\") && !other_controls) return delimited("\"", text, false);
  if (!has(text, "'") && !other_controls) return delimited("'", text, false);
  if (!has(text, "\\") && !controls_beyond_newline && !has(text, "\"\"\"")) {
    return delimited("\"\"\"", text, newline);
  }
  if (!controls_beyond_newline && !has(text, "'''")) return delimited("'''", text, newline);
  if (newline) return delimited("\"\"\"", escape_basic(text, true), true);
  return delimited("\"", escape_basic(text, false), false);
}

namespace {

template <class F>
std::string format_floating(F value) {
  // The sign bit is read directly because a comparison with NaN is false whatever its sign.
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits come from the scientific form; they are then
  // laid out positionally ("1e-07" becomes "0.0000001").
  char buffer[64];
  // The longest shortest-form double takes 24 characters, so the buffer cannot run out.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  int exponent = 0;
  // std::from_chars accepts a minus sign but no plus, so a plus is skipped.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);

  std::string out;
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  // 1.25e+01 has the digits 125 and `point` 2, giving 12.5. 1.5e+03 has 15 and 4, so two zeros are
  // added for 1500.0. 1e-07 has `point` -6, which puts six zeros after "0.". Zero has one digit
  // and `point` 1 and becomes 0.0.
  const long point = static_cast<long>(exponent) + 1;  // digits before the decimal point
  const long count = static_cast<long>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace

std::string format_float(double value) { return format_floating(value); }

// Converting from float itself yields 0.1 for 0.1f; widened to double first, it would print as
// 0.10000000149011612.
std::string format_float32(float value) { return format_floating(value); }

std::expected<std::string, Error> format_value(const serde::Value& value, ArrayLayout layout) {
  std::string out;
  if (auto r = append_value(value, layout, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

}  // namespace corvexa::core::toml
