/*
 * Walks MessagePack in place, without building a tree. The work is split in two: Checker goes over
 * the bytes once with full bounds and depth checks, and MsgpackCursor then reads tokens with no
 * checks of its own. The cursor must therefore run only over bytes that have passed
 * msgpack_well_formed, and must not go past the value that was checked. Containers come out as a
 * header token with a count, and their items follow as further tokens.
 */
#include "core/serde/msgpack_cursor.h"

#include <bit>

namespace corvexa::core::serde {
namespace {

// The acceptance rules of parse_msgpack, without building anything.
class Checker {
 public:
  Checker(std::span<const std::uint8_t> bytes, const MsgpackReadOptions& options)
      : p_(bytes.data()), end_(bytes.data() + bytes.size()), options_(options) {}

  // Ending exactly at the end of the input is part of the check, unless the options allow trailing
  // bytes.
  bool run() { return value() && (p_ == end_ || options_.ignore_trailing); }

 private:
  bool need(std::size_t n) const { return static_cast<std::size_t>(end_ - p_) >= n; }

  bool sized(int count, std::size_t& n) {
    if (!need(static_cast<std::size_t>(count))) return false;
    // The length replaces whatever `n` held, and p_ ends up on the first payload byte, ready for
    // fixed or container.
    n = 0;
    for (int i = 0; i < count; ++i) n = n << 8 | *p_++;
    return true;
  }

  bool fixed(std::size_t n) {
    if (!need(n)) return false;
    p_ += n;
    return true;
  }

  bool container(std::size_t n, std::size_t values_per_item) {
    // Applies the same limits as Reader::enter and Reader::fits, so both accept the same nesting.
    // A failure leaves depth_ raised, but then the whole check is over.
    if (++depth_ >= options_.max_depth) return false;
    // Each value takes at least one byte, so a count above this cannot be met. The test also keeps
    // the product in the loop below from overflowing.
    if (n > static_cast<std::size_t>(end_ - p_) / values_per_item) return false;
    for (std::size_t i = 0; i < n * values_per_item; ++i) {
      if (!value()) return false;
    }
    --depth_;
    return true;
  }

  bool value() {
    if (!need(1)) return false;
    const std::uint8_t m = *p_++;
    std::size_t n = 0;
    if (m <= 0x7f || m >= 0xe0) return true;
    if ((m & 0xf0) == 0x80) return container(m & 0x0f, 2);
    if ((m & 0xf0) == 0x90) return container(m & 0x0f, 1);
    if ((m & 0xe0) == 0xa0) return fixed(m & 0x1f);
    // Only the payload size matters here, so markers of different types share a case: a float32, a
    // uint32 and an int32 are each 4 bytes to step over.
    switch (m) {
      case 0xc0:
      case 0xc2:
      case 0xc3: return true;
      case 0xc4:
      case 0xd9: return sized(1, n) && fixed(n);
      case 0xc5:
      case 0xda: return sized(2, n) && fixed(n);
      case 0xc6:
      case 0xdb: return sized(4, n) && fixed(n);
      case 0xcc:
      case 0xd0: return fixed(1);
      case 0xcd:
      case 0xd1: return fixed(2);
      case 0xca:
      case 0xce:
      case 0xd2: return fixed(4);
      case 0xcb:
      case 0xcf:
      case 0xd3: return fixed(8);
      case 0xdc: return sized(2, n) && container(n, 1);
      case 0xdd: return sized(4, n) && container(n, 1);
      case 0xde: return sized(2, n) && container(n, 2);
      case 0xdf: return sized(4, n) && container(n, 2);
      default: return false;  // 0xc1 and the extension types
    }
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
  const MsgpackReadOptions& options_;
  int depth_ = 0;
};

}  // namespace

bool msgpack_well_formed(std::span<const std::uint8_t> bytes, const MsgpackReadOptions& options) {
  return Checker(bytes, options).run();
}

// Advances at_ with no bounds check; the earlier check has established that the bytes are there.
std::uint64_t MsgpackCursor::be(int count) {
  std::uint64_t v = 0;
  for (int i = 0; i < count; ++i) v = v << 8 | bytes_[at_++];
  return v;
}

// Returns one token and leaves at_ just behind it, which for a container means on its first item.
// Text is a view into the input, so the buffer must outlive the token.
MsgpackToken MsgpackCursor::next() {
  MsgpackToken t;
  const std::uint8_t m = bytes_[at_++];
  // The length argument is evaluated before the body runs, so at_ has already moved past the
  // length bytes when the view is formed.
  const auto text = [&](std::size_t n, Kind kind) {
    t.kind = kind;
    t.text = std::string_view(reinterpret_cast<const char*>(bytes_.data() + at_), n);
    at_ += n;
  };
  // A non-negative number in a signed encoding is reported as UInt, with signed_form keeping the
  // trace: d0 05 gives UInt 5, and d0 ff gives Int -1.
  const auto sint = [&](std::int64_t i) {
    t.signed_form = true;
    if (i >= 0) {
      t.kind = Kind::UInt;
      t.uint = static_cast<std::uint64_t>(i);
    } else {
      t.kind = Kind::Int;
      t.sint = i;
    }
  };
  const auto uint = [&](std::uint64_t u) {
    t.kind = Kind::UInt;
    t.uint = u;
  };
  const auto container = [&](Kind kind, std::size_t n) {
    t.kind = kind;
    t.count = n;
  };
  if (m <= 0x7f) {
    uint(m);
  } else if (m >= 0xe0) {
    sint(static_cast<std::int8_t>(m));
  } else if ((m & 0xf0) == 0x80) {
    container(Kind::Map, m & 0x0f);
  } else if ((m & 0xf0) == 0x90) {
    container(Kind::Array, m & 0x0f);
  } else if ((m & 0xe0) == 0xa0) {
    text(m & 0x1f, Kind::String);
  } else {
    switch (m) {
      case 0xc2:
      case 0xc3:
        t.kind = Kind::Bool;
        t.boolean = m == 0xc3;
        break;
      case 0xc4: text(be(1), Kind::Binary); break;
      case 0xc5: text(be(2), Kind::Binary); break;
      case 0xc6: text(be(4), Kind::Binary); break;
      case 0xca:
        t.kind = Kind::Float;
        t.single = true;
        t.number = std::bit_cast<float>(static_cast<std::uint32_t>(be(4)));
        break;
      case 0xcb:
        t.kind = Kind::Float;
        t.number = std::bit_cast<double>(be(8));
        break;
      case 0xcc: uint(be(1)); break;
      case 0xcd: uint(be(2)); break;
      case 0xce: uint(be(4)); break;
      case 0xcf: uint(be(8)); break;
      case 0xd0: sint(static_cast<std::int8_t>(be(1))); break;
      case 0xd1: sint(static_cast<std::int16_t>(be(2))); break;
      case 0xd2: sint(static_cast<std::int32_t>(be(4))); break;
      case 0xd3: sint(static_cast<std::int64_t>(be(8))); break;
      case 0xd9: text(be(1), Kind::String); break;
      case 0xda: text(be(2), Kind::String); break;
      case 0xdb: text(be(4), Kind::String); break;
      case 0xdc: container(Kind::Array, be(2)); break;
      case 0xdd: container(Kind::Array, be(4)); break;
      case 0xde: container(Kind::Map, be(2)); break;
      case 0xdf: container(Kind::Map, be(4)); break;
      default: break;  // 0xc0: null (nothing else passes the check)
    }
  }
  return t;
}

// Passes over one whole value, nested items included, with a counter instead of recursion, so
// depth costs no stack. For {"a": [1, 2]} pending goes from 1 to 0, up to 2 at the map, 1 after
// the key, 0 and then 2 at the array, and down to 0 after its two numbers.
void MsgpackCursor::skip() {
  std::size_t pending = 1;
  while (pending > 0) {
    --pending;
    const MsgpackToken t = next();
    if (t.kind == Kind::Array) pending += t.count;
    // A map's count is in pairs, and each pair is two values to pass.
    if (t.kind == Kind::Map) pending += 2 * t.count;
  }
}

}  // namespace corvexa::core::serde
