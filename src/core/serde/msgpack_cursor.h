#pragma once

// A pull reader over MessagePack bytes, for readers that take values straight
// from the bytes instead of through a value tree: one call gives the head of
// the next value (a scalar whole, a container's entry count), another passes
// over a value. The cursor checks nothing: it runs only over bytes that
// msgpack_well_formed accepted.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/serde/msgpack.h"
#include "core/serde/value.h"

namespace corvexa::core::serde {

// True exactly when parse_msgpack accepts `bytes` with `options`: every
// marker known, nothing truncated, nesting within the bound, no trailing
// bytes unless the options ignore them. Linear in the input; allocates
// nothing.
bool msgpack_well_formed(std::span<const std::uint8_t> bytes, const MsgpackReadOptions& options);

// The head of one value, with the kinds and marks parse_msgpack gives it.
struct MsgpackToken {
  Kind kind = Kind::Null;   // Null, Bool, UInt, Int, Float, String, Binary, Array or Map
  bool signed_form = false;  // an integer from a signed form (see Value::signed_form)
  bool single = false;       // a float32
  bool boolean = false;
  std::uint64_t uint = 0;    // UInt
  std::int64_t sint = 0;     // Int
  double number = 0;         // Float
  std::string_view text;     // String and Binary: the bytes, pointing into the input
  std::size_t count = 0;     // Array: items; Map: entries (key and value pairs)
};

class MsgpackCursor {
 public:
  // `bytes` must have passed msgpack_well_formed with `max_depth`; the
  // cursor keeps a view.
  MsgpackCursor(std::span<const std::uint8_t> bytes, int max_depth) : bytes_(bytes), max_depth_(max_depth) {}

  // Reads the head of the next value: a scalar whole, an array or a map up
  // to its first item (its items follow, each read or skipped in turn).
  MsgpackToken next();
  // Passes over the next value whole (a container with all its items).
  void skip();

  // The next value is nil.
  bool at_null() const { return bytes_[at_] == 0xc0; }

  std::size_t position() const { return at_; }
  void seek(std::size_t position) { at_ = position; }
  std::span<const std::uint8_t> bytes() const { return bytes_; }
  // The nesting bound the bytes were checked with.
  int max_depth() const { return max_depth_; }

 private:
  std::uint64_t be(int count);

  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  int max_depth_;
};

}  // namespace corvexa::core::serde

// Records across the code base name the codec as serde::.
namespace corvexa {
namespace serde = core::serde;
}  // namespace corvexa
