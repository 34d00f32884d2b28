#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace corvexa::core {

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits. Never
// fails; any thread may call it.
std::string sha256_hex(std::string_view bytes);

// The raw 32-byte SHA-256 digest of `bytes`.
std::string sha256_raw(std::string_view bytes);

// HMAC-SHA256 (RFC 2104) of `data` keyed with `key`, as 64 lower-case
// hexadecimal digits. Never fails; any thread may call it.
std::string hmac_sha256_hex(std::string_view key, std::string_view data);
// The same MAC as its raw 32 bytes (a key longer than the 64-byte block is
// hashed first, as RFC 2104 says).
std::string hmac_sha256_raw(std::string_view key, std::string_view data);

// The raw 64-byte BLAKE2b-512 digest of `bytes`.
std::string blake2b512_raw(std::string_view bytes);

// True when `signature` is a valid Ed25519 signature of `message` under the
// 32-byte public `key`; false for a malformed key or signature.
bool ed25519_verify(std::span<const std::uint8_t> key, std::span<const std::uint8_t> signature,
                    std::string_view message);

// True when `a` and `b` are the same bytes. The time taken depends only on
// the lengths, never on where the texts differ; texts of different lengths
// are unequal.
bool constant_time_equals(std::string_view a, std::string_view b);
// A SHA-256 digest fed piece by piece, for inputs made of several parts that
// need not be joined first. One object per digest, used by one thread.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything fed so far, as 64 lower-case hexadecimal
  // digits; the object is spent afterwards.
  std::string hex_digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvexa::core
