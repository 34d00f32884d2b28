/*
 * Makes and checks time-based codes from a shared secret, and converts secrets between raw bytes
 * and base32 text. Generator::create checks the secret once; code_at and check turn a Unix time
 * into a step number and pass it to hotp as the counter, check doing so for neighbouring steps
 * too. A secret in text form has to go through base32_decode before create, which measures raw
 * bytes.
 */
#include "core/totp.h"

#include <algorithm>
#include <array>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "core/digest.h"

namespace corvexa::core::totp {

namespace {

// The value of one base32 character, or -1.
int base32_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

bool all_ascii_digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::expected<std::string, std::monostate> base32_decode(std::string_view text) {
  if (text.size() > kMaxSecretChars) return std::unexpected(std::monostate{});
  std::string out;
  out.reserve(text.size() * 5 / 8);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const int value = base32_value(c);
    if (value < 0) return std::unexpected(std::monostate{});
    // At most 7 unread bits wait here before 5 more arrive, so bits shifted off the top were
    // already written. "MY" gives 12 and 24, together 408; 408 >> 2 is 102, 'f', with two bits
    // left over.
    buffer = (buffer << 5) | static_cast<std::uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

std::string base32_encode(std::string_view bytes) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : bytes) {
    buffer = (buffer << 8) | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kAlphabet[(buffer >> bits) & 0x1F]);
    }
  }
  // Fills the last group with zero bits on the right: 'f' leaves 110, which becomes 11000, or 24,
  // 'Y'.
  if (bits > 0) out.push_back(kAlphabet[(buffer << (5 - bits)) & 0x1F]);
  return out;
}

std::string hotp(std::string_view key, std::uint64_t counter, unsigned digits) {
  std::array<unsigned char, 8> message{};
  // The counter goes into the message big-endian, lowest byte last.
  for (int i = 7; i >= 0; --i) {
    message[static_cast<std::size_t>(i)] = static_cast<unsigned char>(counter & 0xFF);
    counter >>= 8;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int size = 0;
  // HMAC pads a short key with zeros; an empty key still needs a pointer.
  static const unsigned char kEmpty = 0;
  const void* key_bytes = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
  HMAC(EVP_sha1(), key_bytes, static_cast<int>(key.size()), message.data(), message.size(), mac.data(), &size);
  // Dynamic truncation (RFC 4226 section 5.3).
  const unsigned offset = mac[size - 1] & 0x0F;
  // The offset is 0 to 15 and a SHA-1 MAC has 20 bytes, so the last index read is at most 18.
  const std::uint32_t binary = (static_cast<std::uint32_t>(mac[offset] & 0x7F) << 24) |
                               (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                               (static_cast<std::uint32_t>(mac[offset + 2]) << 8) |
                               static_cast<std::uint32_t>(mac[offset + 3]);
  std::uint32_t modulus = 1;
  for (unsigned i = 0; i < digits; ++i) modulus *= 10;
  std::string code = std::to_string(binary % modulus);
  // A remainder of 42 becomes "000042" for six digits; it never has more than `digits` digits, so
  // the subtraction cannot wrap.
  return std::string(digits - code.size(), '0') + code;
}

std::expected<Generator, std::string> Generator::create(std::string secret, std::string_view issuer) {
  if (secret.size() < kMinSecretBytes) {
    return std::unexpected("secret must be at least 128 bits, got " + std::to_string(secret.size() * 8) + " bits");
  }
  if (issuer.find(':') != std::string_view::npos) return std::unexpected(std::string("issuer must not contain ':'"));
  return Generator(std::move(secret));
}

std::string Generator::code_at(std::int64_t unix_secs) const {
  // Without the clamp, a negative step would turn into a huge counter in the cast.
  const std::int64_t step = unix_secs < 0 ? 0 : unix_secs / kStepSecs;
  return hotp(secret_, static_cast<std::uint64_t>(step));
}

bool Generator::check(std::string_view code, std::int64_t unix_secs) const {
  if (code.size() != kDigits || !all_ascii_digits(code)) return false;
  const std::int64_t current = unix_secs < 0 ? 0 : unix_secs / kStepSecs;
  bool matched = false;
  for (std::int64_t step = std::max<std::int64_t>(current - kSkewSteps, 0); step <= current + kSkewSteps; ++step) {
    // No early exit, so the number of codes computed does not depend on which step matched. At 95
    // seconds the steps are 2, 3 and 4; at 10 seconds, 0 and 1.
    matched |= constant_time_equals(hotp(secret_, static_cast<std::uint64_t>(step)), code);
  }
  return matched;
}

}  // namespace corvexa::core::totp
