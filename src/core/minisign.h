#pragma once

// Minisign signatures (the format of the minisign tool): public key files
// and signature files as text, and the check of a signature over some bytes.
// Both the plain ("Ed") and the prehashed ("ED", BLAKE2b-512 of the data)
// signatures are accepted; the trusted comment is covered by the global
// signature and checked too. Pure functions; any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvexa::core {

// The largest key or signature file read.
inline constexpr std::size_t kMaxMinisignFileBytes = 4096;

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads a public key file: an "untrusted comment:" line, then the base64 of
// the 42-byte key record ("Ed", the key id, the key). A text naming what is
// wrong otherwise.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view file_text);

// Checks the signature file `signature_text` (untrusted comment, signature
// line, "trusted comment:" line, global signature line) over `data` with
// `key`. A text naming what is wrong otherwise: a malformed file, another
// key's signature, or a signature that does not verify.
std::expected<void, std::string> minisign_verify(const MinisignPublicKey& key, std::string_view signature_text,
                                                 std::string_view data);

}  // namespace corvexa::core
