/*
 * Decodes MessagePack bytes into a Value tree and encodes sink calls back into bytes. The reader
 * is a recursive descent over one moving pointer: value marks the start, decode picks a case by
 * the marker byte, and array and map call value again for their items. Lengths are checked against
 * the remaining input before they are used. The first failure sets a flag that unwinds the whole
 * read, so run returns either a complete tree or one error. The writer needs no state beyond its
 * output buffer, because container headers state their size up front.
 */
#include "core/serde/msgpack.h"

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <optional>

namespace corvexa::core::serde {
namespace {

// Items a container reserves room for before they are read.
constexpr std::size_t kMaxReserve = 256;

// Keeps begin_ <= p_ <= end_ throughout. A method that fails returns a null Value, which looks
// just like a decoded nil, so callers must test failed_ to tell the two apart.
class Reader {
 public:
  Reader(std::span<const std::uint8_t> bytes, const MsgpackReadOptions& options)
      : begin_(bytes.data()), p_(bytes.data()), end_(bytes.data() + bytes.size()), options_(options) {}

  std::expected<Value, Error> run() {
    Value root = value();
    if (failed_) return std::unexpected(std::move(error_));
    if (p_ != end_ && !options_.ignore_trailing) {
      fail(fmt::format("trailing bytes after the MessagePack value at byte {}", offset(p_)));
      return std::unexpected(std::move(error_));
    }
    return root;
  }

 private:
  std::uint32_t offset(const std::uint8_t* at) const { return static_cast<std::uint32_t>(at - begin_); }

  // Records the error; the value being read is abandoned.
  void fail(std::string message) {
    failed_ = true;
    error_.message = std::move(message);
    // The span is taken from p_, so a caller that wants the error placed elsewhere moves p_ first.
    error_.span = Span{offset(p_), offset(p_)};
  }

  bool need(std::size_t n, const std::uint8_t* start) {
    // Compares with the bytes left instead of forming p_ + n, which could point beyond the buffer.
    // For the input cd 01, the marker wants 2 bytes and 1 is left, so the message asks for 1 more.
    if (static_cast<std::size_t>(end_ - p_) >= n) return true;
    fail(fmt::format("truncated MessagePack data: the value at byte {} needs {} more byte{}", offset(start),
                     n - static_cast<std::size_t>(end_ - p_), n - static_cast<std::size_t>(end_ - p_) == 1 ? "" : "s"));
    return false;
  }

  // Reads big-endian and advances p_ without a bounds check, so need must have succeeded for the
  // same count. The bytes 01 2c give 1 << 8 | 0x2c = 300.
  std::uint64_t be(int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | *p_++;
    return v;
  }

  // A length of `bytes` bytes, or nothing when they are missing.
  std::optional<std::size_t> sized(int bytes, const std::uint8_t* start) {
    if (!need(static_cast<std::size_t>(bytes), start)) return std::nullopt;
    return static_cast<std::size_t>(be(bytes));
  }

  Value text(std::size_t n, const std::uint8_t* start, bool bin) {
    if (!need(n, start)) return Value();
    const auto* at = reinterpret_cast<const char*>(p_);
    p_ += n;
    return bin ? Value::binary(std::string(at, n)) : Value::string(std::string(at, n));
  }
  Value text(std::optional<std::size_t> n, const std::uint8_t* start, bool bin) {
    // An absent length means sized has already recorded the error, so nothing is added to it here.
    return n ? text(*n, start, bin) : Value();
  }

  // A container header claiming `n` items of at least `item_bytes` bytes
  // each: refused at once when the bytes that remain cannot hold them, so a
  // damaged length never drives an allocation.
  // The error names the end of the data, where the first missing item would
  // start, and the fewest bytes still missing.
  bool fits(std::size_t n, std::size_t item_bytes) {
    // Dividing the remaining bytes avoids a product on the untrusted count. A map header claiming
    // 1000 pairs with 10 bytes left fails, as 1000 > 10 / 2, and reports 1000 * 2 - 10 = 1990
    // missing bytes.
    const auto remaining = static_cast<std::size_t>(end_ - p_);
    if (n <= remaining / item_bytes) return true;
    const std::size_t missing = n * item_bytes - remaining;  // n < 2^32: no overflow
    p_ = end_;
    fail(fmt::format("truncated MessagePack data: the value at byte {} needs {} more byte{}", offset(end_), missing,
                     missing == 1 ? "" : "s"));
    return false;
  }

  // Room reserved up front for a container: what its header claims, but no
  // more than kMaxReserve items; a longer one grows as its items arrive, so
  // memory follows the items actually read, however deep the nesting.
  static std::size_t reserve_for(std::size_t n) { return std::min(n, kMaxReserve); }

  bool enter() {
    // Counts the container before comparing, so with max_depth 2 the value [1] reads but [[]] is
    // refused. A failure leaves depth_ raised, which does no harm because the read ends there.
    if (++depth_ < options_.max_depth) return true;
    fail("depth limit exceeded");
    return false;
  }

  // Each item is made once and moved once, into the container.
  Value array(std::size_t n) {
    if (!enter() || !fits(n, 1)) return Value();
    Array a;
    a.reserve(reserve_for(n));
    for (std::size_t i = 0; i < n; ++i) {
      a.push_back(value());
      // Stopping at once keeps the first error; another call to value could overwrite it with a
      // later one.
      if (failed_) return Value();
    }
    --depth_;
    return Value::array(std::move(a));
  }
  Value array(std::optional<std::size_t> n) { return n ? array(*n) : Value(); }

  Value map(std::size_t n) {
    if (!enter() || !fits(n, 2)) return Value();
    Map m;
    m.reserve(reserve_for(n));
    for (std::size_t i = 0; i < n; ++i) {
      // Key and item are read in separate statements because the evaluation order of two calls
      // within one argument list is unspecified.
      Value key = value();
      if (failed_) return Value();
      Value item = value();
      if (failed_) return Value();
      m.emplace_back(std::move(key), std::move(item));
    }
    --depth_;
    return Value::map(std::move(m));
  }
  Value map(std::optional<std::size_t> n) { return n ? map(*n) : Value(); }

  // Reads one value; after a failure (failed_) the result is null.
  Value value() {
    const std::uint8_t* start = p_;
    Value out = decode(start);
    // The span runs from the marker to the byte after the value, so a container's span covers its
    // items as well.
    if (!failed_) out.set_span(Span{offset(start), offset(p_)});
    return out;
  }

  Value decode(const std::uint8_t* start) {
    if (!need(1, start)) return Value();
    const std::uint8_t m = *p_++;
    // These tests peel off the markers that hold their value or length within themselves, leaving
    // 0xc0 to 0xdf for the switch. For example, 0xa3 is a string of 3 bytes and 0x92 an array of 2
    // items.
    if (m <= 0x7f) return Value::uinteger(m);
    // Read as a signed byte, 0xff is -1 and 0xe0 is -32.
    if (m >= 0xe0) return Value::signed_form(static_cast<std::int8_t>(m));
    if ((m & 0xf0) == 0x80) return map(std::size_t{m & 0x0fu});
    if ((m & 0xf0) == 0x90) return array(std::size_t{m & 0x0fu});
    if ((m & 0xe0) == 0xa0) return text(std::size_t{m & 0x1fu}, start, false);
    switch (m) {
      case 0xc0: return Value();
      case 0xc2: return Value::boolean(false);
      case 0xc3: return Value::boolean(true);
      case 0xc4: return text(sized(1, start), start, true);
      case 0xc5: return text(sized(2, start), start, true);
      case 0xc6: return text(sized(4, start), start, true);
      case 0xca:
        if (!need(4, start)) return Value();
        return Value::floating(std::bit_cast<float>(static_cast<std::uint32_t>(be(4))), true);
      case 0xcb:
        if (!need(8, start)) return Value();
        return Value::floating(std::bit_cast<double>(be(8)));
      case 0xcc: return need(1, start) ? Value::uinteger(be(1)) : Value();
      case 0xcd: return need(2, start) ? Value::uinteger(be(2)) : Value();
      case 0xce: return need(4, start) ? Value::uinteger(be(4)) : Value();
      case 0xcf: return need(8, start) ? Value::uinteger(be(8)) : Value();
      // be returns the bytes zero-extended, so the cast to the matching width restores the sign:
      // d0 80 is read as 128 and becomes -128.
      case 0xd0: return need(1, start) ? Value::signed_form(static_cast<std::int8_t>(be(1))) : Value();
      case 0xd1: return need(2, start) ? Value::signed_form(static_cast<std::int16_t>(be(2))) : Value();
      case 0xd2: return need(4, start) ? Value::signed_form(static_cast<std::int32_t>(be(4))) : Value();
      case 0xd3: return need(8, start) ? Value::signed_form(static_cast<std::int64_t>(be(8))) : Value();
      case 0xd9: return text(sized(1, start), start, false);
      case 0xda: return text(sized(2, start), start, false);
      case 0xdb: return text(sized(4, start), start, false);
      case 0xdc: return array(sized(2, start));
      case 0xdd: return array(sized(4, start));
      case 0xde: return map(sized(2, start));
      case 0xdf: return map(sized(4, start));
      case 0xc1:
        // Steps back over the marker so that the error's span points at it and not at the byte
        // after.
        p_ = start;
        fail(fmt::format("invalid MessagePack marker 0xc1 at byte {}", offset(start)));
        return Value();
      default:  // 0xc7-0xc9 and 0xd4-0xd8: extension types
        p_ = start;
        fail(fmt::format("MessagePack extension types are not supported (marker 0x{:02x} at byte {})", m,
                         offset(start)));
        return Value();
    }
  }

  const std::uint8_t* begin_;
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  MsgpackReadOptions options_;
  // Containers open at the moment; array and map lower it again only when they succeed.
  int depth_ = 0;
  bool failed_ = false;
  Error error_;
};

}  // namespace

std::expected<Value, Error> parse_msgpack(std::span<const std::uint8_t> bytes, const MsgpackReadOptions& options) {
  return Reader(bytes, options).run();
}

void MsgpackSink::be(std::uint64_t v, int bytes) {
  // Emits the highest byte first, the order Reader::be expects: 300 in two bytes gives 01 2c. The
  // cast drops all bits above the requested width.
  for (int i = bytes - 1; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void MsgpackSink::uinteger(std::uint64_t u) {
  if (u < 0x80) {
    out_.push_back(static_cast<std::uint8_t>(u));
  } else if (u <= 0xff) {
    out_.push_back(0xcc);
    be(u, 1);
  } else if (u <= 0xffff) {
    out_.push_back(0xcd);
    be(u, 2);
  } else if (u <= 0xffffffff) {
    out_.push_back(0xce);
    be(u, 4);
  } else {
    out_.push_back(0xcf);
    be(u, 8);
  }
}

void MsgpackSink::integer(std::int64_t i) {
  if (i >= 0) return uinteger(static_cast<std::uint64_t>(i));
  // Conversion to unsigned keeps the two's complement bits, and be then writes only the low bytes.
  // So -32 fits in the single byte e0, -33 becomes d0 df, and -200 becomes d1 ff 38.
  const auto u = static_cast<std::uint64_t>(i);
  if (i >= -32) {
    out_.push_back(static_cast<std::uint8_t>(i));
  } else if (i >= INT8_MIN) {
    out_.push_back(0xd0);
    be(u, 1);
  } else if (i >= INT16_MIN) {
    out_.push_back(0xd1);
    be(u, 2);
  } else if (i >= INT32_MIN) {
    out_.push_back(0xd2);
    be(u, 4);
  } else {
    out_.push_back(0xd3);
    be(u, 8);
  }
}

void MsgpackSink::floating(double d, bool single) {
  if (single) {
    out_.push_back(0xca);
    be(std::bit_cast<std::uint32_t>(static_cast<float>(d)), 4);
  } else {
    out_.push_back(0xcb);
    be(std::bit_cast<std::uint64_t>(d), 8);
  }
}

void MsgpackSink::header(std::size_t size, std::uint8_t fix, std::size_t fix_limit, std::uint8_t m8,
                         std::uint8_t m16, std::uint8_t m32) {
  // A fix_limit of 0 rules out the one-byte header, and an m8 of 0 says the type has no 8-bit
  // length form. A string of 5 bytes starts with a5 and one of 40 with d9 28, while an array of 20
  // items skips m8 and starts with dc 00 14.
  if (size < fix_limit) {
    out_.push_back(static_cast<std::uint8_t>(fix | size));
  } else if (m8 != 0 && size <= 0xff) {
    out_.push_back(m8);
    be(size, 1);
  } else if (size <= 0xffff) {
    out_.push_back(m16);
    be(size, 2);
  } else {
    out_.push_back(m32);
    be(size, 4);
  }
}

void MsgpackSink::string(std::string_view s) {
  header(s.size(), 0xa0, 32, 0xd9, 0xda, 0xdb);
  out_.insert(out_.end(), s.begin(), s.end());
}

void MsgpackSink::binary(std::string_view bytes) {
  // Binary has no short form, so even empty data takes two bytes, c4 00.
  header(bytes.size(), 0, 0, 0xc4, 0xc5, 0xc6);
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

// No end marker is written, so the caller must follow with exactly `size` items, or `size` key and
// value pairs for a map. Any other number would make a reader take neighbouring bytes for items.
void MsgpackSink::begin_array(std::size_t size) { header(size, 0x90, 16, 0, 0xdc, 0xdd); }
void MsgpackSink::begin_map(std::size_t size) { header(size, 0x80, 16, 0, 0xde, 0xdf); }

std::vector<std::uint8_t> write_msgpack(const Value& value) {
  std::vector<std::uint8_t> out;
  MsgpackSink sink(out);
  write_value(value, sink);
  return out;
}

}  // namespace corvexa::core::serde
