/*
 * Splits a MessagePack array into one span per top-level element, without decoding any value. The
 * array's own header gives the element count; a walk then finds where each element ends, reading
 * header after header, and that end is where the next element starts. The spans point into the
 * input, so they hold only while its bytes do. String contents are not checked, and bytes after
 * the last element are ignored.
 */
#include "core/serde/msgpack_items.h"

#include <fmt/format.h>

#include <string>

namespace corvexa::core::serde {

namespace {

Error error_at(std::size_t offset, std::string what) {
  Error e;
  e.message = fmt::format("{} at byte {}", what, offset);
  return e;
}

// A big-endian unsigned integer of `n` bytes at `p`.
std::uint64_t big_endian(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// The header of the value at `at`: its own length in bytes (marker, length
// fields and payload of a scalar) and the number of values nested in it
// (elements of an array, keys and values of a map). False when truncated or
// not allowed.
struct Header {
  std::uint64_t size = 1;
  std::uint64_t children = 0;
};

// Needs `at` inside `bytes`, which both callers check first. Only the length field is checked
// here: the returned size may run past the input, so the caller compares it with what is left.
std::expected<Header, Error> header(std::span<const std::uint8_t> bytes, std::size_t at) {
  const std::uint8_t m = bytes[at];
  const std::size_t left = bytes.size() - at;
  const auto need = [&](std::size_t n) -> std::expected<std::uint64_t, Error> {
    if (left < 1 + n) return std::unexpected(error_at(at, "unexpected end of input"));
    return big_endian(bytes.data() + at + 1, n);
  };
  const auto sized = [&](std::size_t n, std::uint64_t extra) -> std::expected<Header, Error> {
    auto len = need(n);
    if (!len) return std::unexpected(std::move(len.error()));
    return Header{1 + n + extra + *len, 0};
  };
  // The children's bytes are not part of the size: 0xdc 0x00 0x10 gives size 3 and 16 children. A
  // map passes `per` 2, since each entry is a key and a value.
  const auto container = [&](std::size_t n, std::uint64_t per) -> std::expected<Header, Error> {
    auto len = need(n);
    if (!len) return std::unexpected(std::move(len.error()));
    return Header{1 + n, *len * per};
  };
  if (m <= 0x7f || m >= 0xe0) return Header{1, 0};
  if (m <= 0x8f) return Header{1, 2u * (m & 0x0f)};
  if (m <= 0x9f) return Header{1, m & 0x0fu};
  // The low five bits are the string's length: 0xa3 gives size 4, the marker and three bytes.
  if (m <= 0xbf) return Header{1u + (m & 0x1f), 0};
  switch (m) {
    case 0xc0: case 0xc2: case 0xc3: return Header{1, 0};
    case 0xc4: return sized(1, 0);
    case 0xc5: return sized(2, 0);
    case 0xc6: return sized(4, 0);
    case 0xca: return Header{5, 0};
    case 0xcb: return Header{9, 0};
    case 0xcc: case 0xd0: return Header{2, 0};
    case 0xcd: case 0xd1: return Header{3, 0};
    case 0xce: case 0xd2: return Header{5, 0};
    case 0xcf: case 0xd3: return Header{9, 0};
    case 0xd9: return sized(1, 0);
    case 0xda: return sized(2, 0);
    case 0xdb: return sized(4, 0);
    case 0xdc: return container(2, 1);
    case 0xdd: return container(4, 1);
    case 0xde: return container(2, 2);
    case 0xdf: return container(4, 2);
    default: break;
  }
  return std::unexpected(error_at(at, fmt::format("invalid MessagePack marker 0x{:02x}", m)));
}

// The offset just after the value at `at`.
std::expected<std::size_t, Error> skip(std::span<const std::uint8_t> bytes, std::size_t at) {
  // Counts values still to pass, nested ones included, so deep nesting uses no call stack.
  std::uint64_t pending = 1;
  while (pending > 0) {
    if (at >= bytes.size()) return std::unexpected(error_at(at, "unexpected end of input"));
    auto h = header(bytes, at);
    if (!h) return std::unexpected(std::move(h.error()));
    if (h->size > bytes.size() - at) return std::unexpected(error_at(at, "unexpected end of input"));
    at += h->size;
    // This value is done and its children are now due. With no children the unsigned sum wraps to
    // a plain decrement: for 0x92 0x01 0x02, pending goes 1, 2, 1, 0.
    pending += h->children - 1;
    // Every pending value takes at least one byte.
    if (pending > bytes.size() - at) return std::unexpected(error_at(at, "unexpected end of input"));
  }
  return at;
}

}  // namespace

std::expected<std::vector<std::span<const std::uint8_t>>, Error> msgpack_array_items(
    std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected(error_at(0, "unexpected end of input"));
  const std::uint8_t m = bytes[0];
  if (!((m >= 0x90 && m <= 0x9f) || m == 0xdc || m == 0xdd)) return std::unexpected(error_at(0, "not an array"));
  auto h = header(bytes, 0);
  if (!h) return std::unexpected(std::move(h.error()));
  std::size_t at = h->size;
  // Each element takes at least one byte, so this bounds the reserve below by the input's length,
  // whatever count the header claims.
  if (h->children > bytes.size() - at) return std::unexpected(error_at(at, "unexpected end of input"));
  std::vector<std::span<const std::uint8_t>> items;
  items.reserve(h->children);
  for (std::uint64_t i = 0; i < h->children; ++i) {
    auto end = skip(bytes, at);
    if (!end) return std::unexpected(std::move(end.error()));
    items.push_back(bytes.subspan(at, *end - at));
    at = *end;
  }
  return items;
}

}  // namespace corvexa::core::serde
