#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/serde/error.h"
#include "core/serde/sink.h"
#include "core/serde/value.h"

namespace corvexa::core::serde {

// Deepest nesting of arrays and objects the JSON reader accepts: the 128th
// level is refused with "recursion limit exceeded".
inline constexpr int kJsonMaxDepth = 128;

// Reads one JSON document (RFC 8259, strict: no comments, no trailing commas,
// UTF-8 only) into a value tree. Object members keep their order and their
// duplicates; every value gets its byte span. Numbers: a non-negative integer
// that fits 64 bits is UInt, a negative one that fits is Int, anything else
// (fractions, exponents, larger integers) a double. Errors read as JSON readers
// commonly word them ("expected value", "EOF while parsing an object",
// "trailing characters", ...) with line and column filled in.
// `max_depth` is the first level of nesting refused (at most kJsonMaxDepth
// for text from outside).
std::expected<Value, Error> parse_json(std::string_view text, int max_depth = kJsonMaxDepth);

// Fills `error.line` and `error.column` from the end of its span in `text`
// (the column of the last byte of the offending value). Used by the record
// readers of JSON text.
void locate_in_text(Error& error, std::string_view text);

enum class JsonStyle : std::uint8_t {
  Compact,  // no whitespace at all
  Pretty,   // two-space indentation, "key": value, one entry per line
};

// Writes JSON text into `out` (appending). Strings are escaped minimally ("\"",
// "\\", \n \t \r \b \f, other control characters as \u00xx) and otherwise kept
// as UTF-8, a byte that is not part of well-formed UTF-8 written as U+FFFD; floats take their shortest round-trip text ("1.0", "1e20"),
// non-finite ones null; keys that are not strings are written as quoted text.
class JsonSink final : public Sink {
 public:
  explicit JsonSink(std::string& out, JsonStyle style = JsonStyle::Compact, Shape shape = Shape::Named)
      : Sink(shape), out_(out), pretty_(style == JsonStyle::Pretty) {}

  void null() override;
  void boolean(bool b) override;
  void uinteger(std::uint64_t u) override;
  void integer(std::int64_t i) override;
  void floating(double d, bool single) override;
  void string(std::string_view s) override;
  void binary(std::string_view bytes) override;
  void begin_array(std::size_t size) override;
  void end_array() override;
  void begin_map(std::size_t size) override;
  void end_map() override;
  bool string_keys_only() const override { return true; }

 private:
  struct Frame {
    bool map;
    std::size_t items;  // values written; in a map, keys and values both count
  };
  // Writes what comes before an item; true when the item is a map key.
  bool before_item();
  void scalar(std::string_view text);
  void newline_indent(std::size_t depth);

  std::string& out_;
  bool pretty_;
  std::vector<Frame> stack_;
};

// Appends `s` as a JSON string literal (invalid UTF-8 replaced by U+FFFD).
void append_json_string(std::string& out, std::string_view s);

// The text a JSON writer uses for a map key: a string (or bin, or date-time)
// as it is, any other value as its compact JSON text.
std::string json_key_text(const Value& key);

// A value tree as JSON text.
std::string write_json(const Value& value, JsonStyle style = JsonStyle::Compact);

}  // namespace corvexa::core::serde

// Records across the code base name the codec as serde::.
namespace corvexa {
namespace serde = core::serde;
}  // namespace corvexa
