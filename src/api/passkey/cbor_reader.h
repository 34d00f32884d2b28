#pragma once

// A small reader of CBOR (RFC 8949) for what authenticators send: the
// attestation object, the credential public key (a COSE key) and the
// extension outputs of authenticator data. Only definite lengths are read;
// integers, byte and text strings, arrays, maps and the simple values
// false, true and null. Tags, floats and indefinite lengths are refused, as
// is a map that names one key twice. Every read is bounded by the limits
// below, so hostile input costs at most linear work and never deep
// recursion. Plain values; any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvexa::api {

// The deepest nesting of arrays and maps (the top item is depth 1).
inline constexpr std::size_t kMaxCborDepth = 8;
// The most items (every value, map keys included) in one document.
inline constexpr std::size_t kMaxCborItems = 512;
// The longest document read.
inline constexpr std::size_t kMaxCborBytes = 16 * 1024;

struct CborValue {
  enum class Kind { Unsigned, Negative, Bytes, Text, Array, Map, Bool, Null };
  Kind kind = Kind::Null;
  // Unsigned: the value. Negative: the encoded argument n of -1 - n.
  std::uint64_t number = 0;
  bool boolean = false;
  std::string bytes;  // Bytes and Text
  std::vector<CborValue> items;
  std::vector<std::pair<CborValue, CborValue>> members;

  // The integer, when this is one that fits a signed 64-bit number.
  std::expected<std::int64_t, std::string> as_int() const;
  // The member under the text key `key`, or null.
  const CborValue* find(std::string_view key) const;
  // The member under the integer key `key`, or null.
  const CborValue* find(std::int64_t key) const;
};

// One item at the start of `bytes` and the number of bytes it took; the
// rest is left for the caller (authenticator data puts the extension map
// right after the key).
struct CborPrefix {
  CborValue value;
  std::size_t consumed = 0;
};
std::expected<CborPrefix, std::string> read_cbor_prefix(std::string_view bytes);

// The one item that makes up all of `bytes`; trailing bytes are an error.
std::expected<CborValue, std::string> read_cbor(std::string_view bytes);

}  // namespace corvexa::api
