#pragma once

// Time-based one-time passwords (RFC 6238 over the HOTP of RFC 4226, with
// HMAC-SHA-1), the strict base32 reading of their shared secrets (RFC 4648,
// unpadded, upper case only) and the check of a submitted code against a
// window of time steps. Pure functions; any thread may call them.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace corvexa::core::totp {

inline constexpr unsigned kDigits = 6;
inline constexpr std::int64_t kStepSecs = 30;
// Steps accepted on either side of the current one.
inline constexpr std::int64_t kSkewSteps = 1;
// A shorter decoded secret is refused (128 bits).
inline constexpr std::size_t kMinSecretBytes = 16;
// Secret texts longer than this are refused before decoding; enrolment makes
// 32 characters.
inline constexpr std::size_t kMaxSecretChars = 1024;

// Decodes unpadded base32: only 'A'-'Z' and '2'-'7'. Eight characters make
// five bytes; a trailing partial group gives floor(5 * chars / 8) bytes in
// all (its leftover bits are dropped). Any other character (lower case, '=',
// white space, non-ASCII) and a text over kMaxSecretChars answer nothing.
std::expected<std::string, std::monostate> base32_decode(std::string_view text);

// The unpadded upper-case base32 text of `bytes` (20 bytes give 32
// characters); base32_decode reads it back.
std::string base32_encode(std::string_view bytes);

// The HOTP value of `key` at `counter`, as exactly `digits` decimal digits
// (leading zeros kept). `digits` is 6 to 8.
std::string hotp(std::string_view key, std::uint64_t counter, unsigned digits = kDigits);

// A configured generator: secret bytes and issuer checked once, then any
// number of checks. Copyable; holds the secret, so never log it.
class Generator {
 public:
  // Fails with a description when the secret is shorter than
  // kMinSecretBytes or the issuer contains ':' (it would break the account
  // label of the key URI).
  static std::expected<Generator, std::string> create(std::string secret, std::string_view issuer);

  // The code of the step holding `unix_secs` (negative counts as 0).
  std::string code_at(std::int64_t unix_secs) const;

  // True when `code` is exactly kDigits ASCII digits and equals the code of
  // the step holding `unix_secs` or of one of the kSkewSteps steps on either
  // side (never below step 0). Nothing is trimmed. Compares in constant time.
  bool check(std::string_view code, std::int64_t unix_secs) const;

 private:
  explicit Generator(std::string secret) : secret_(std::move(secret)) {}
  std::string secret_;
};

}  // namespace corvexa::core::totp
