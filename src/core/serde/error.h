#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/serde/value.h"

namespace corvexa::core::serde {

// The format a value tree was decoded from. A few texts and rules depend on it:
// JSON names null "null" and shows floats as its writer does, MessagePack names
// nil "unit value" and lets enumerations be given by position, TOML has its own
// texts for the table forms of an enumeration.
//
// TOML comes in two flavours that differ in a few checks: `Toml` is TOML text
// read by from_toml (extra elements of a positional record are ignored, the
// table of a struct variant may hold only that variant's fields), `TomlValue`
// is a TOML tree handed over already parsed, such as a template or a merged
// configuration (extra elements are refused, unknown keys of a struct variant
// skipped, a variant that is neither string nor table is "string only", and a
// date-time counts as its text wherever a string is read).
enum class Source : std::uint8_t { Json, MessagePack, Toml, TomlValue };

constexpr bool is_toml(Source source) { return source == Source::Toml || source == Source::TomlValue; }

// Why a document could not be decoded or read as a record. A plain value.
//
// `message` is the text the conventions fix ("missing field `role`", "invalid
// type: integer `5`, expected a string", ...). `path` holds the keys from the
// root to the offending value (array positions as decimal text); `span` is the
// offending value's byte range in the source text when the reader knew it.
// Readers of JSON text also fill `line` and `column` (1-based; the column of the
// last byte of the offending value, or of the offending byte for a syntax error).
struct Error {
  std::string message;
  std::vector<std::string> path;
  Span span{};
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  // The message, followed by " at line {line} column {column}" when the error
  // was read from JSON text, as JSON readers commonly word it.
  std::string display() const;
  // The key path joined with ".", empty at the root.
  std::string path_text() const;

  friend bool operator==(const Error&, const Error&) = default;
};

// The description of a found value used in "invalid type: {found}, expected
// {expected}": `string "text"`, "integer `5`", "floating point `1.5`",
// "boolean `true`", "map", "sequence", "byte array", and "null" (JSON) or
// "unit value" (other sources) for null.
std::string describe_found(const Value& value, Source source);

// The list of a "unknown variant" message: "`a`", "`a` or `b`", or
// "one of `a`, `b`, `c`" ("there are no variants" for none).
std::string expected_one_of(std::span<const std::string_view> names);

// What a positional read that ran out of values expected, such as
// "struct Message with 4 elements" or "struct variant ContentBlock::Text with 2
// elements". Kept in parts so that nothing is formatted unless a read fails.
struct RecordLabel {
  std::string_view owner;    // the enclosing union of a struct variant, else empty
  std::string_view name;     // the record's (or variant's) name
  std::string text() const;  // "struct Name" or "struct variant Owner::Name"
};

// State of one read: the source format, the first error, and whether strings
// may be moved out of the value tree. Not shared between threads.
class ReadContext {
 public:
  explicit ReadContext(Source source, bool may_consume = false)
      : source_(source), may_consume_(may_consume) {}

  Source source() const { return source_; }
  // True while trying the alternatives of an untagged union: errors are not
  // formatted (they are thrown away) and nothing is moved out of the tree.
  bool probing() const { return probing_; }
  void set_probing(bool p) { probing_ = p; }
  // Strings may be moved out of the tree (the caller owns a temporary tree).
  bool may_consume() const { return may_consume_ && !probing_; }

  // The text used in place of a number type's own name ("usize" for a u64
  // field, say) while one field is read; empty when none.
  std::string_view expecting_override() const { return expecting_; }
  void set_expecting_override(std::string_view e) { expecting_ = e; }

  // Each of these records the error at `at` and returns false, so that a
  // reader can write `return ctx.invalid_type(v, "a string");`.
  bool invalid_type(const Value& at, std::string_view expected);
  bool invalid_type(const Value& at, const RecordLabel& expected);
  bool invalid_value(const Value& at, std::string_view expected);
  bool invalid_length(const Value& at, std::size_t length, std::string_view expected);
  bool invalid_length(const Value& at, std::size_t length, const RecordLabel& label,
                      std::size_t fields);
  bool invalid_length_in_sequence(const Value& at, std::size_t length, std::size_t expected);
  bool missing_field(const Value& at, std::string_view field);
  bool duplicate_field(const Value& at, std::string_view field);
  bool unknown_variant(const Value& at, std::string_view given,
                       std::span<const std::string_view> names);
  // "unknown field `{given}`, expected {the keys}" (a record that refuses
  // keys it does not declare).
  bool unknown_field(const Value& at, std::string_view given, std::span<const std::string_view> keys);
  // "recursion limit exceeded": the value nests deeper than the reader's
  // bound. Unlike the others it is remembered while probing, so an untagged
  // union whose alternatives failed on it says so rather than "did not
  // match any variant".
  bool too_deep(const Value& at);
  // Takes the mark too_deep left; false when none.
  bool take_too_deep() { return std::exchange(too_deep_, false); }
  // A message of the reader's own ("data did not match any variant ...").
  bool custom(const Value& at, std::string message);
  // "invalid type: {what}, expected {expected}" with a found text of the
  // caller's choosing ("unit variant", say).
  bool invalid_type_named(const Value& at, std::string_view what, std::string_view expected);
  bool invalid_value_named(const Value& at, std::string_view what, std::string_view expected);

  // Called by a reader whose child failed, on the way out: adds the child's
  // key to the error path (the path is built leaf first and reversed by
  // take_error()).
  void push_key(std::string_view key);
  void push_index(std::size_t index);

  // Whether list elements add their position to the error path (they do
  // unless turned off, for readers whose paths name keys only).
  void set_positions_in_path(bool on) { positions_in_path_ = on; }

  // Forgets the current error (after a lenient field swallowed it).
  void clear_error();
  // The error with its path root first.
  Error take_error();
  const Error& error() const { return error_; }

 private:
  bool fail(const Value& at, std::string message);

  Source source_;
  bool may_consume_;
  bool probing_ = false;
  bool too_deep_ = false;
  bool positions_in_path_ = true;
  std::string_view expecting_;
  Error error_;
};

}  // namespace corvexa::core::serde

// Records across the code base name the codec as serde::.
namespace corvexa {
namespace serde = core::serde;
}  // namespace corvexa
