#pragma once

// Conversions between decoded value trees and the program's JSON value type.
// Includes nlohmann/json.hpp (through core/json.h).

#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "core/serde/error.h"
#include "core/serde/json_text.h"
#include "core/serde/sink.h"
#include "core/serde/value.h"

namespace corvexa::core::serde {

// A value tree as a JSON value. A key given twice keeps the later value at the
// first key's position; keys that are not strings become their JSON text (a
// string key as is); Binary becomes an array of byte numbers, a Datetime its
// text, a non-finite float null.
Json value_to_json(const Value& value);

// Deepest nesting of a JSON value that a record holds (tool arguments,
// provider metadata, a Json field): the kJsonValueMaxDepth-th level is
// refused with "recursion limit exceeded". It leaves kJsonRecordNesting
// levels below the document bound for the records and documents around the
// value (a session export puts a tool input five levels down), so whatever
// reads into a record writes back to text that reads again.
inline constexpr int kJsonRecordNesting = 16;
inline constexpr int kJsonValueMaxDepth = kJsonMaxDepth - kJsonRecordNesting;

// Reads JSON text from outside (a provider's reply, a stream payload, a
// model's tool arguments, a request body, a stored blob) into the program's
// JSON value type. Every such text goes through here rather than through
// nlohmann's own parser: nesting is bounded (kJsonValueMaxDepth, "recursion
// limit exceeded"), so nothing that later walks the value recursively can
// exhaust the stack and any record may hold the value; work and memory stay
// linear in the text whatever the member count; a key given twice keeps its
// later value at the first key's position. The error is the reader's own,
// with line and column; its display() is valid UTF-8.
std::expected<Json, Error> parse_json_value(std::string_view text);

// A JSON value as a value tree (no spans). The value may come from anywhere
// (nlohmann's parser included), so its nesting is checked as the JSON reader
// checks text: the kJsonMaxDepth-th level is refused with "recursion limit
// exceeded" before it is walked, and the walk's stack stays bounded.
std::expected<Value, Error> json_to_value(const Json& json);

// Members of one JSON object being built from outside input: a key given
// again replaces the earlier value at the first key's position, in constant
// time, so building stays linear in the member count. Borrows `object`,
// which must outlive the builder and change only through it.
class JsonObjectBuilder {
 public:
  explicit JsonObjectBuilder(Json::object_t& object);
  ~JsonObjectBuilder();
  JsonObjectBuilder(JsonObjectBuilder&&) noexcept;
  JsonObjectBuilder& operator=(JsonObjectBuilder&&) = delete;

  void set(std::string key, Json value);

 private:
  struct Index;
  Json::object_t* object_;
  std::unique_ptr<Index> index_;  // built once the object grows
};

// Writes a JSON value to any sink.
void write_json_value(const Json& json, Sink& sink);

// Builds a JSON value from writer calls. Take the result with take() once the
// single top-level value is written.
class JsonValueSink final : public Sink {
 public:
  explicit JsonValueSink(Shape shape = Shape::Named);
  ~JsonValueSink() override;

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

  Json take();

 private:
  struct Frame;
  void put(Json j);

  std::vector<Frame> stack_;
  Json root_;
};

namespace detail {
// The reader of a Json field: any value; from JSON or TOML, one nested less
// than kJsonValueMaxDepth deep ("recursion limit exceeded"; MessagePack blobs
// are stored under their own bound); a MessagePack string that is not UTF-8
// is refused ("invalid type: byte array, expected any valid JSON value").
bool read_json_value(const Value& v, Json& out, ReadContext& ctx);
}  // namespace detail

}  // namespace corvexa::core::serde

// Records across the code base name the codec as serde::.
namespace corvexa {
namespace serde = core::serde;
}  // namespace corvexa
