#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "core/serde/error.h"
#include "core/serde/sink.h"
#include "core/serde/value.h"

namespace corvexa::core::serde {

// Nesting of arrays and maps at which the MessagePack reader stops ("depth
// limit exceeded"): the outermost container is level 1, so 1,023 levels read.
// Stored blobs from earlier releases were written under this bound.
inline constexpr int kMsgpackMaxDepth = 1024;

// How parse_msgpack reads, for stored blobs whose bounds differ from the
// defaults.
struct MsgpackReadOptions {
  // Deepest nesting of arrays and maps accepted.
  int max_depth = kMsgpackMaxDepth;
  // Bytes after the first complete value are ignored instead of refused.
  bool ignore_trailing = false;
};

// Reads exactly one MessagePack value into a value tree: nil, booleans, every
// integer form (non-negative ones as UInt), float32 (marked single) and
// float64, str as String (its UTF-8 is checked only when a reader takes it as
// a string), bin as Binary, arrays, and maps with keys of any kind in their
// order. Extension types, the unused marker 0xc1, truncated input, bytes after
// the value (unless the options ignore them) and nesting beyond the bound are
// errors naming the byte offset. Spans are byte offsets into `bytes`.
std::expected<Value, Error> parse_msgpack(std::span<const std::uint8_t> bytes,
                                          const MsgpackReadOptions& options = {});
inline std::expected<Value, Error> parse_msgpack(std::string_view bytes, const MsgpackReadOptions& options = {}) {
  return parse_msgpack(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), options);
}

// Appends MessagePack to `out` with the compact standard mapping: integers in
// their smallest form (non-negative ones always with the unsigned markers),
// 32-bit floats as float32 and all others as float64, strings as
// fixstr/str8/str16/str32, bytes as bin, containers with the smallest header.
class MsgpackSink final : public Sink {
 public:
  explicit MsgpackSink(std::vector<std::uint8_t>& out, Shape shape = Shape::Named)
      : Sink(shape), out_(out) {}

  void null() override { out_.push_back(0xc0); }
  void boolean(bool b) override { out_.push_back(b ? 0xc3 : 0xc2); }
  void uinteger(std::uint64_t u) override;
  void integer(std::int64_t i) override;
  void floating(double d, bool single) override;
  void string(std::string_view s) override;
  void binary(std::string_view bytes) override;
  void begin_array(std::size_t size) override;
  void end_array() override {}
  void begin_map(std::size_t size) override;
  void end_map() override {}
  bool prefers_binary() const override { return true; }

 private:
  void header(std::size_t size, std::uint8_t fix, std::size_t fix_limit, std::uint8_t m8,
              std::uint8_t m16, std::uint8_t m32);
  void be(std::uint64_t v, int bytes);

  std::vector<std::uint8_t>& out_;
};

// A value tree as MessagePack.
std::vector<std::uint8_t> write_msgpack(const Value& value);

}  // namespace corvexa::core::serde

// Records across the code base name the codec as serde::.
namespace corvexa {
namespace serde = core::serde;
}  // namespace corvexa
