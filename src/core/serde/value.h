#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvexa::core::serde {

// Byte offsets [begin, end) of a value in the source text it was read from.
// Every reader of text or bytes fills spans in (JSON, MessagePack, TOML); a
// default span means "position unknown" (a tree built in code).
struct Span {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  bool known() const { return end > begin || begin != 0; }
  friend bool operator==(const Span&, const Span&) = default;
};

enum class Kind : std::uint8_t {
  Null,
  Bool,
  UInt,      // non-negative integer
  Int,       // negative integer (a non-negative one is always UInt)
  Float,
  String,
  Binary,    // MessagePack bin; readers may take it where a string is expected
  Datetime,  // TOML date-time literal, kept as its source text
  WideInt,   // TOML integer beyond 64 bits (up to 128), kept as its decimal text
  Array,
  Map,
};

class Value;
using Array = std::vector<Value>;
// Maps keep their entries in source order and keep duplicate keys, so the
// record readers can report "duplicate field" and accept non-string keys
// (MessagePack allows any key).
using Map = std::vector<std::pair<Value, Value>>;

// A decoded document of any of the formats the records travel in (JSON,
// MessagePack, TOML), before a record reader interprets it. A plain value:
// copy and move freely, no shared state.
class Value {
 public:
  Value() = default;
  static Value null() { return Value(); }
  static Value boolean(bool b) { return Value(Kind::Bool, b); }
  static Value uinteger(std::uint64_t u) { return Value(Kind::UInt, u); }
  // A non-negative argument is stored as UInt.
  static Value integer(std::int64_t i) {
    return i >= 0 ? Value(Kind::UInt, static_cast<std::uint64_t>(i)) : Value(Kind::Int, i);
  }
  // `single` records that the value came from (or must be written as) a
  // 32-bit float, so MessagePack writes it back in four bytes.
  static Value floating(double d, bool single = false) {
    Value v(Kind::Float, d);
    v.single_ = single;
    return v;
  }
  // An integer read from a signed MessagePack form (negative fixint, int 8 to
  // int 64). A non-negative one is still UInt, but keeps the mark: a variant
  // position or a union tag must be written in an unsigned form.
  static Value signed_form(std::int64_t i) {
    Value v = integer(i);
    v.signed_form_ = true;
    return v;
  }
  static Value string(std::string s) { return Value(Kind::String, std::move(s)); }
  static Value binary(std::string bytes) { return Value(Kind::Binary, std::move(bytes)); }
  static Value datetime(std::string text) { return Value(Kind::Datetime, std::move(text)); }
  // No record field holds one: readers report it as an integer out of range.
  static Value wide_integer(std::string decimal) { return Value(Kind::WideInt, std::move(decimal)); }
  static Value array(Array a = {}) { return Value(Kind::Array, std::move(a)); }
  static Value map(Map m = {}) { return Value(Kind::Map, std::move(m)); }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_map() const { return kind_ == Kind::Map; }
  bool is_single_float() const { return kind_ == Kind::Float && single_; }
  bool is_signed_form() const { return signed_form_; }
  // A TOML inline table or inline array ({...} or [...] in its source): the
  // TOML writer keeps it inline, so a table read back keeps its key order.
  bool is_inline() const { return inline_; }
  void set_inline(bool on) { inline_ = on; }

  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(data_); }
  double as_float() const { return std::get<double>(data_); }
  // Text of a String, Binary, Datetime or WideInt value.
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Map& as_map() const { return std::get<Map>(data_); }
  Map& as_map() { return std::get<Map>(data_); }

  Span span() const { return span_; }
  void set_span(Span s) { span_ = s; }

  // Structural equality: kind and content; spans and the marks (single
  // float, signed form, inline) are ignored.
  friend bool operator==(const Value& a, const Value& b) { return a.kind_ == b.kind_ && a.data_ == b.data_; }

 private:
  using Data = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Map>;
  template <typename T>
  Value(Kind k, T&& payload) : kind_(k), data_(std::forward<T>(payload)) {}

  Kind kind_ = Kind::Null;
  bool single_ = false;
  bool signed_form_ = false;
  bool inline_ = false;
  Span span_{};
  Data data_{};
};

// Map lookup helper: the first entry whose key is the string `key`, or null.
const Value* find(const Map& map, std::string_view key);

}  // namespace corvexa::core::serde

// Records across the code base name the codec as serde::.
namespace corvexa {
namespace serde = core::serde;
}  // namespace corvexa
