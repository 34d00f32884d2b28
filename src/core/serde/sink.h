#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/serde/value.h"

namespace corvexa::core::serde {

// How records are written: a map keyed by field names, or an array of the
// field values in declaration order.
enum class Shape : std::uint8_t { Named, Positional };

// The target of one writer: JSON text, MessagePack bytes, a Value tree or a
// JSON value. Writers call it depth first; inside a map each entry is a key
// call followed by a value call. Containers announce their size up front
// (MessagePack needs it). A sink is single-use and not thread-safe.
class Sink {
 public:
  explicit Sink(Shape shape) : shape_(shape) {}
  virtual ~Sink() = default;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // The record shape this sink asks for.
  Shape shape() const { return shape_; }

  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void uinteger(std::uint64_t u) = 0;
  virtual void integer(std::int64_t i) = 0;  // any sign; non-negative ones as uinteger
  // `single` marks a 32-bit float: MessagePack writes float32, JSON the
  // shortest float digits. Non-finite values become null in JSON.
  virtual void floating(double d, bool single) = 0;
  virtual void string(std::string_view s) = 0;
  virtual void binary(std::string_view bytes) = 0;
  // A TOML date-time literal (Value trees only); other sinks write the text.
  virtual void datetime(std::string_view text) { string(text); }
  virtual void begin_array(std::size_t size) = 0;
  virtual void end_array() = 0;
  virtual void begin_map(std::size_t size) = 0;
  virtual void end_map() = 0;

  // Text sinks whose keys must be strings (JSON) answer true; write_value()
  // then turns other keys into text first.
  virtual bool string_keys_only() const { return false; }
  // Binary formats (MessagePack) answer true: a type with a raw-byte form of
  // its own (a UUID identifier's 16 bytes) writes that in place of its text.
  virtual bool prefers_binary() const { return false; }
  // Sinks for a format without null (TOML) answer true: record writers then
  // leave out the fields whose optional value is absent. A null met anyway
  // (inside a held JSON value, say) stays a null.
  virtual bool omits_absent() const { return false; }
  // A sink that builds a value tree takes a whole decoded tree as it is,
  // with its spans and marks (a TOML inline table stays inline), and answers
  // true; other sinks answer false and are written to piece by piece.
  virtual bool take_tree(const Value&) { return false; }

 private:
  Shape shape_;
};

// Writes a decoded value tree as it is.
void write_value(const Value& value, Sink& sink);

// Builds a Value tree (the form the TOML writer takes). Take the result with
// take() once the single top-level value is written.
class ValueSink final : public Sink {
 public:
  explicit ValueSink(Shape shape = Shape::Named, bool omit_absent = false)
      : Sink(shape), omit_absent_(omit_absent) {}

  void null() override { put(Value()); }
  void boolean(bool b) override { put(Value::boolean(b)); }
  void uinteger(std::uint64_t u) override { put(Value::uinteger(u)); }
  void integer(std::int64_t i) override { put(Value::integer(i)); }
  void floating(double d, bool single) override { put(Value::floating(d, single)); }
  void string(std::string_view s) override { put(Value::string(std::string(s))); }
  void binary(std::string_view b) override { put(Value::binary(std::string(b))); }
  void datetime(std::string_view t) override { put(Value::datetime(std::string(t))); }
  void begin_array(std::size_t size) override;
  void end_array() override { close(); }
  void begin_map(std::size_t size) override;
  void end_map() override { close(); }

  Value take() { return std::move(root_); }
  bool omits_absent() const override { return omit_absent_; }
  bool take_tree(const Value& v) override {
    put(v);
    return true;
  }

 private:
  struct Frame {
    Value value;
    bool has_key = false;  // maps: a key waits for its value
  };
  void put(Value v);
  void close();

  std::vector<Frame> stack_;
  Value root_;
  bool omit_absent_;
};

}  // namespace corvexa::core::serde

// Records across the code base name the codec as serde::.
namespace corvexa {
namespace serde = core::serde;
}  // namespace corvexa
