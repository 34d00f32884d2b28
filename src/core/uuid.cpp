/*
 * Makes, reads and prints UUIDs held as 16 raw bytes. Parsing picks the layout from the text's
 * length alone, checks any wrapper, then hands the bare 32 or 36 characters to one shared reader,
 * which reports faults as positions in the caller's whole input. The two makers fill 16 bytes,
 * from random data or from a SHA-1 digest, and then overwrite the version and variant bits.
 */
#include "core/uuid.h"

#include <openssl/evp.h>

#include "core/random.h"

#include <fmt/core.h>

#include <cstring>
#include <new>

namespace corvexa::core {

namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
// The accepted lengths are 32, 36, 36 + 2 = 38 and 36 + 9 = 45. They must stay distinct, since
// parse switches on them, and the Length message in display repeats them as plain text.
constexpr std::size_t kSimpleLength = 32;
constexpr std::size_t kHyphenatedLength = 36;
constexpr std::size_t kBracedLength = kHyphenatedLength + 2;
constexpr std::size_t kUrnLength = kHyphenatedLength + kUrnPrefix.size();

// Returns -1 for a non-digit because 0 is a real value, so callers test for a negative result
// before using it.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Reads 32 hex digits from `text`, skipping hyphens exactly at the positions of
// the hyphenated form when `hyphenated`. `offset` is where `text` starts in the
// caller's input, for error positions.
std::expected<Uuid, UuidError> read_digits(std::string_view text, bool hyphenated,
                                           std::size_t offset) {
  // The caller must pass exactly 32 characters, or 36 when hyphenated (36 - 4 = 32 digits),
  // because the digit count is not checked against the 16-byte array.
  Uuid::Bytes bytes{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_here = hyphenated && (i == 8 || i == 13 || i == 18 || i == 23);
    if (hyphen_here) {
      if (text[i] != '-') return std::unexpected(UuidError(UuidError::Kind::Layout, offset + i));
      continue;
    }
    const int value = hex_value(text[i]);
    if (value < 0) return std::unexpected(UuidError(UuidError::Kind::Character, offset + i));
    // The first digit of a pair ends up as the high half: for "6b" the byte goes from 0x00 to 0x06
    // to 0x6b.
    bytes[digit / 2] = static_cast<std::uint8_t>(bytes[digit / 2] << 4 | value);
    ++digit;
  }
  return Uuid(bytes);
}

}  // namespace

std::string UuidError::display() const {
  switch (kind_) {
    case Kind::Length:
      return fmt::format("invalid UUID: found {} characters, expected 32, 36, 38 or 45", detail_);
    case Kind::Character:
      // Positions are stored from 0 and shown from 1: a bad first digit inside braces has detail 1
      // and is shown as position 2.
      return fmt::format("invalid UUID: invalid character at position {}", detail_ + 1);
    case Kind::Layout:
      return fmt::format("invalid UUID: misplaced group separator at position {}", detail_ + 1);
  }
  return "invalid UUID";
}

Uuid Uuid::new_v4() {
  // Random identifiers double as unguessable handles (session ids), so they
  // come from the same generator as every other secret.
  Bytes bytes;
  fill_random(bytes);
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return Uuid(bytes);
}

Uuid Uuid::new_v5(const Uuid& name_space, std::string_view name) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // SHA-1 over the name space's bytes followed by the name. These calls fail
  // only when memory runs out.
  const bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_sha1(), nullptr) == 1 &&
                  EVP_DigestUpdate(context, name_space.bytes().data(), name_space.bytes().size()) == 1 &&
                  EVP_DigestUpdate(context, name.data(), name.size()) == 1 &&
                  EVP_DigestFinal_ex(context, digest, &digest_length) == 1;
  // Runs on success and failure alike, before the throw, so the context never leaks; freeing null
  // does nothing.
  EVP_MD_CTX_free(context);
  if (!ok) throw std::bad_alloc();
  Bytes bytes;
  // SHA-1 gives 20 bytes; the first 16 are kept.
  std::memcpy(bytes.data(), digest, bytes.size());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x50);  // version 5
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return Uuid(bytes);
}

std::expected<Uuid, UuidError> Uuid::parse(std::string_view text) {
  switch (text.size()) {
    case kSimpleLength:
      return read_digits(text, false, 0);
    case kHyphenatedLength:
      return read_digits(text, true, 0);
    case kBracedLength:
      if (text.front() != '{') return std::unexpected(UuidError(UuidError::Kind::Layout, 0));
      if (text.back() != '}') {
        return std::unexpected(UuidError(UuidError::Kind::Layout, text.size() - 1));
      }
      return read_digits(text.substr(1, kHyphenatedLength), true, 1);
    case kUrnLength:
      // A wrong prefix is reported at position 0, wherever in it the difference lies.
      if (!equals_ignoring_ascii_case(text.substr(0, kUrnPrefix.size()), kUrnPrefix)) {
        return std::unexpected(UuidError(UuidError::Kind::Layout, 0));
      }
      return read_digits(text.substr(kUrnPrefix.size()), true, kUrnPrefix.size());
    default:
      return std::unexpected(UuidError(UuidError::Kind::Length, text.size()));
  }
}

std::string Uuid::to_string() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(kHyphenatedLength);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // Breaks before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[bytes_[i] >> 4]);
    out.push_back(kDigits[bytes_[i] & 0x0f]);
  }
  return out;
}

}  // namespace corvexa::core
