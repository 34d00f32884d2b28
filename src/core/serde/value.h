#pragma once

#include <cstdint>
#include <new>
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
// copy and move freely, no shared state. A moved-from value keeps its kind
// with empty content (as a moved-from string or vector is empty).
//
// The payload is a union keyed by the kind, so a node takes 48 bytes where a
// std::variant took 56: trees of thousands of nodes are read for every
// request body and session load, and the smaller node keeps more of them in
// cache. Reading the payload of another kind (as_string() of a number) throws
// std::bad_variant_access, as the variant did.
class Value {
 public:
  Value() noexcept {}
  Value(const Value& other) : kind_(other.kind_), single_(other.single_), signed_form_(other.signed_form_),
                              inline_(other.inline_), span_(other.span_) {
    copy_payload(other);
  }
  Value(Value&& other) noexcept : kind_(other.kind_), single_(other.single_), signed_form_(other.signed_form_),
                                  inline_(other.inline_), span_(other.span_) {
    move_payload(std::move(other));
  }
  // Both assignments take the source whole before releasing the old payload,
  // so a value may be assigned a part of itself (`v = v.as_array()[0]`).
  Value& operator=(const Value& other) {
    if (this != &other) *this = Value(other);
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this == &other) return *this;
    if (is_scalar(kind_) && is_scalar(other.kind_)) {
      take_marks(other);
      data_.raw = other.data_.raw;
      return *this;
    }
    Value taken(std::move(other));
    destroy_payload();
    take_marks(taken);
    move_payload(std::move(taken));
    return *this;
  }
  ~Value() { destroy_payload(); }

  static Value null() { return Value(); }
  static Value boolean(bool b) {
    Value v(Kind::Bool);
    v.data_.b = b;
    return v;
  }
  static Value uinteger(std::uint64_t u) {
    Value v(Kind::UInt);
    v.data_.u = u;
    return v;
  }
  // A non-negative argument is stored as UInt.
  static Value integer(std::int64_t i) {
    if (i >= 0) return uinteger(static_cast<std::uint64_t>(i));
    Value v(Kind::Int);
    v.data_.i = i;
    return v;
  }
  // `single` records that the value came from (or must be written as) a
  // 32-bit float, so MessagePack writes it back in four bytes.
  static Value floating(double d, bool single = false) {
    Value v(Kind::Float);
    v.data_.d = d;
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
  static Value string(std::string s) { return text(Kind::String, std::move(s)); }
  static Value binary(std::string bytes) { return text(Kind::Binary, std::move(bytes)); }
  static Value datetime(std::string text) { return Value::text(Kind::Datetime, std::move(text)); }
  // No record field holds one: readers report it as an integer out of range.
  static Value wide_integer(std::string decimal) { return text(Kind::WideInt, std::move(decimal)); }
  static Value array(Array a = {}) {
    Value v(Kind::Array);
    new (&v.data_.a) Array(std::move(a));
    return v;
  }
  static Value map(Map m = {}) {
    Value v(Kind::Map);
    new (&v.data_.m) Map(std::move(m));
    return v;
  }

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

  bool as_bool() const { return expect(kind_ == Kind::Bool), data_.b; }
  std::uint64_t as_uint() const { return expect(kind_ == Kind::UInt), data_.u; }
  std::int64_t as_int() const { return expect(kind_ == Kind::Int), data_.i; }
  double as_float() const { return expect(kind_ == Kind::Float), data_.d; }
  // Text of a String, Binary, Datetime or WideInt value.
  const std::string& as_string() const { return expect(is_text(kind_)), data_.s; }
  std::string& as_string() { return expect(is_text(kind_)), data_.s; }
  const Array& as_array() const { return expect(kind_ == Kind::Array), data_.a; }
  Array& as_array() { return expect(kind_ == Kind::Array), data_.a; }
  const Map& as_map() const { return expect(kind_ == Kind::Map), data_.m; }
  Map& as_map() { return expect(kind_ == Kind::Map), data_.m; }

  Span span() const { return span_; }
  void set_span(Span s) { span_ = s; }

  // Structural equality: kind and content; spans and the marks (single
  // float, signed form, inline) are ignored.
  friend bool operator==(const Value& a, const Value& b) {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
      case Kind::Null: return true;
      case Kind::Bool: return a.data_.b == b.data_.b;
      case Kind::UInt: return a.data_.u == b.data_.u;
      case Kind::Int: return a.data_.i == b.data_.i;
      case Kind::Float: return a.data_.d == b.data_.d;
      case Kind::String:
      case Kind::Binary:
      case Kind::Datetime:
      case Kind::WideInt: return a.data_.s == b.data_.s;
      case Kind::Array: return a.data_.a == b.data_.a;
      case Kind::Map: return a.data_.m == b.data_.m;
    }
    return false;
  }

 private:
  explicit Value(Kind k) noexcept : kind_(k) {}
  static Value text(Kind k, std::string s) {
    Value v(k);
    new (&v.data_.s) std::string(std::move(s));
    return v;
  }

  static constexpr bool is_text(Kind k) {
    return k == Kind::String || k == Kind::Binary || k == Kind::Datetime || k == Kind::WideInt;
  }
  static constexpr bool is_scalar(Kind k) { return !is_text(k) && k != Kind::Array && k != Kind::Map; }
  static void expect(bool holds) {
    if (!holds) [[unlikely]] throw std::bad_variant_access();
  }

  void take_marks(const Value& other) {
    kind_ = other.kind_;
    single_ = other.single_;
    signed_form_ = other.signed_form_;
    inline_ = other.inline_;
    span_ = other.span_;
  }
  // These construct the payload of `kind_` (already set) into a union that
  // holds none.
  void copy_payload(const Value& other) {
    if (is_text(kind_)) {
      new (&data_.s) std::string(other.data_.s);
    } else if (kind_ == Kind::Array) {
      new (&data_.a) Array(other.data_.a);
    } else if (kind_ == Kind::Map) {
      new (&data_.m) Map(other.data_.m);
    } else {
      data_.raw = other.data_.raw;
    }
  }
  void move_payload(Value&& other) noexcept {
    if (is_text(kind_)) {
      new (&data_.s) std::string(std::move(other.data_.s));
    } else if (kind_ == Kind::Array) {
      new (&data_.a) Array(std::move(other.data_.a));
    } else if (kind_ == Kind::Map) {
      new (&data_.m) Map(std::move(other.data_.m));
    } else {
      data_.raw = other.data_.raw;
    }
  }
  void destroy_payload() noexcept {
    if (is_text(kind_)) {
      data_.s.~basic_string();
    } else if (kind_ == Kind::Array) {
      data_.a.~Array();
    } else if (kind_ == Kind::Map) {
      data_.m.~Map();
    }
  }

  union Payload {
    Payload() noexcept : raw(0) {}
    ~Payload() {}
    std::uint64_t raw;  // the bytes of every scalar payload, copied whole
    bool b;
    std::uint64_t u;
    std::int64_t i;
    double d;
    std::string s;
    Array a;
    Map m;
  };

  Kind kind_ = Kind::Null;
  bool single_ = false;
  bool signed_form_ = false;
  bool inline_ = false;
  Span span_{};
  Payload data_;
};
static_assert(sizeof(Value) <= 16 + sizeof(std::string), "a node is its marks, its span and one payload");

// Map lookup helper: the first entry whose key is the string `key`, or null.
const Value* find(const Map& map, std::string_view key);

}  // namespace corvexa::core::serde

// Records across the code base name the codec as serde::.
namespace corvexa {
namespace serde = core::serde;
}  // namespace corvexa
