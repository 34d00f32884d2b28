#pragma once

// Conversions between decoded value trees and the program's JSON value type.
// Includes nlohmann/json.hpp (through core/json.h).

#include <optional>

#include "core/json.h"
#include "core/serde/error.h"
#include "core/serde/sink.h"
#include "core/serde/value.h"

namespace corvexa::core::serde {

// A value tree as a JSON value. A key given twice keeps the later value at the
// first key's position; keys that are not strings become their JSON text (a
// string key as is); Binary becomes an array of byte numbers, a Datetime its
// text, a non-finite float null.
Json value_to_json(const Value& value);

// A JSON value as a value tree (no spans).
Value json_to_value(const Json& json);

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
// The reader of a Json field: any value; a MessagePack string that is not
// UTF-8 is refused ("invalid type: byte array, expected any valid JSON value").
bool read_json_value(const Value& v, Json& out, ReadContext& ctx);
}  // namespace detail

}  // namespace corvexa::core::serde

// Records across the code base name the codec as serde::.
namespace corvexa {
namespace serde = core::serde;
}  // namespace corvexa
