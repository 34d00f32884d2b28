/*
 * Turns a failed read into an error with a message, a span and a path. The reporting methods of
 * ReadContext return false, so a reader can report and give up in one return statement. They build
 * the message at the point of failure through one shared setter, which also clears the path;
 * enclosing readers then add their keys from the inside out, and the order is turned round when
 * the error is taken. During a probe no message or path is recorded, and only the depth flag is
 * still set. Invalid UTF-8 is repaired when the text is shown, not when it is stored.
 */
#include "core/serde/error.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/serde/float_text.h"
#include "core/text.h"
#include "core/utf8.h"

namespace corvexa::core::serde {
namespace {

// JSON has no form for NaN or infinity, so these take the plain formatter even when the source is
// JSON.
std::string float_found(double v, Source source) {
  if (source == Source::Json && std::isfinite(v)) {
    char buf[kFloatTextCapacity];
    return fmt::format("floating point `{}`", std::string_view(buf, format_double_json(buf, v)));
  }
  return fmt::format("floating point `{}`", format_double_plain(v));
}

}  // namespace

// Messages quote what was read (keys, names, values), and that may be any
// bytes: the text shown is always valid UTF-8.
std::string Error::display() const {
  if (line == 0) return core::utf8_repaired(message);
  return fmt::format("{} at line {} column {}", core::utf8_repaired(message), line, column);
}

// Expects the path outermost key first, as take_error leaves it: "items", "2", "name" gives
// "items.2.name".
std::string Error::path_text() const {
  std::string out;
  for (const auto& key : path) {
    if (!out.empty()) out += '.';
    core::append_utf8_repaired(out, key);
  }
  return out;
}

std::string describe_found(const Value& value, Source source) {
  switch (value.kind()) {
    case Kind::Null: return source == Source::Json ? "null" : "unit value";
    case Kind::Bool: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::UInt: return fmt::format("integer `{}`", value.as_uint());
    case Kind::Int: return fmt::format("integer `{}`", value.as_int());
    // A wide integer is held as text, so its digits are quoted without a conversion.
    case Kind::WideInt: return fmt::format("integer `{}`", value.as_string());
    case Kind::Float: return float_found(value.as_float(), source);
    case Kind::String: {
      std::string out = "string ";
      out += core::quote_escaped(value.as_string());
      return out;
    }
    case Kind::Binary: return "byte array";
    case Kind::Datetime:
      if (source == Source::TomlValue) return "string " + core::quote_escaped(value.as_string());
      return "datetime";
    case Kind::Array: return "sequence";
    case Kind::Map: return "map";
  }
  return "value";
}

// Three names a, b, c give "one of `a`, `b`, `c`", while two are joined by "or" with no lead-in.
std::string expected_one_of(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0: return "there are no variants";
    case 1: return fmt::format("`{}`", names[0]);
    case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        fmt::format_to(std::back_inserter(out), "`{}`", names[i]);
      }
      return out;
    }
  }
}

std::string RecordLabel::text() const {
  if (owner.empty()) return fmt::format("struct {}", name);
  return fmt::format("struct variant {}::{}", owner, name);
}

// Does not look at probing_ itself, so every caller must do so first. Keys have to be pushed after
// this call, since it drops whatever path was there.
bool ReadContext::fail(const Value& at, std::string message) {
  error_.path.clear();
  error_.span = at.span();
  error_.line = error_.column = 0;
  error_.message = std::move(message);
  return false;
}

bool ReadContext::too_deep(const Value& at) {
  // Set before the probing check, so the depth failure still leaves a trace when a probe discards
  // its message.
  too_deep_ = true;
  if (probing_) return false;
  return fail(at, "recursion limit exceeded");
}

bool ReadContext::invalid_type(const Value& at, std::string_view expected) {
  // Checked before the message is formatted, so a probe that fails costs no string building.
  if (probing_) return false;
  return fail(at, fmt::format("invalid type: {}, expected {}", describe_found(at, source_), expected));
}

bool ReadContext::invalid_type(const Value& at, const RecordLabel& expected) {
  if (probing_) return false;
  return invalid_type(at, expected.text());
}

bool ReadContext::invalid_value_named(const Value& at, std::string_view what, std::string_view expected) {
  if (probing_) return false;
  return fail(at, fmt::format("invalid value: {}, expected {}", what, expected));
}

bool ReadContext::invalid_type_named(const Value& at, std::string_view what, std::string_view expected) {
  if (probing_) return false;
  return fail(at, fmt::format("invalid type: {}, expected {}", what, expected));
}

bool ReadContext::invalid_value(const Value& at, std::string_view expected) {
  if (probing_) return false;
  return fail(at, fmt::format("invalid value: {}, expected {}", describe_found(at, source_), expected));
}

bool ReadContext::invalid_length(const Value& at, std::size_t length, std::string_view expected) {
  if (probing_) return false;
  return fail(at, fmt::format("invalid length {}, expected {}", length, expected));
}

bool ReadContext::invalid_length(const Value& at, std::size_t length, const RecordLabel& label,
                                 std::size_t fields) {
  if (probing_) return false;
  return fail(at, fmt::format("invalid length {}, expected {} with {} element{}", length, label.text(),
                              fields, fields == 1 ? "" : "s"));
}

bool ReadContext::invalid_length_in_sequence(const Value& at, std::size_t length, std::size_t expected) {
  if (probing_) return false;
  return fail(at, fmt::format("invalid length {}, expected {} element{} in sequence", length, expected,
                              expected == 1 ? "" : "s"));
}

bool ReadContext::missing_field(const Value& at, std::string_view field) {
  if (probing_) return false;
  return fail(at, fmt::format("missing field `{}`", field));
}

bool ReadContext::duplicate_field(const Value& at, std::string_view field) {
  if (probing_) return false;
  return fail(at, fmt::format("duplicate field `{}`", field));
}

bool ReadContext::unknown_variant(const Value& at, std::string_view given,
                                  std::span<const std::string_view> names) {
  if (probing_) return false;
  return fail(at, fmt::format("unknown variant `{}`, expected {}", given, expected_one_of(names)));
}

bool ReadContext::unknown_field(const Value& at, std::string_view given,
                                std::span<const std::string_view> keys) {
  if (probing_) return false;
  // The shared helper's text for an empty list speaks of variants, so a record without keys gets
  // its own wording.
  if (keys.empty()) return fail(at, fmt::format("unknown field `{}`, there are no fields", given));
  return fail(at, fmt::format("unknown field `{}`, expected {}", given, expected_one_of(keys)));
}

bool ReadContext::custom(const Value& at, std::string message) {
  if (probing_) return false;
  return fail(at, std::move(message));
}

void ReadContext::push_key(std::string_view key) {
  if (!probing_) error_.path.emplace_back(key);
}

// With positions switched off, an element's index is left out and the path reads "items.name"
// instead of "items.2.name".
void ReadContext::push_index(std::size_t index) {
  if (!probing_ && positions_in_path_) error_.path.push_back(std::to_string(index));
}

// Resets the error alone; too_deep_ keeps its value.
void ReadContext::clear_error() { error_ = Error{}; }

// Call once per failure: the path is reversed in place and error_ is left moved from.
Error ReadContext::take_error() {
  std::reverse(error_.path.begin(), error_.path.end());
  return std::move(error_);
}

}  // namespace corvexa::core::serde
