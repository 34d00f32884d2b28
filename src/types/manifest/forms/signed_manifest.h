#pragma once

// Signed manifests: an envelope carrying an agent's `radur.toml` text with
// its SHA-256, an Ed25519 signature over that hash text and the signer's key.
// The system checks envelopes and never makes one. The trusted keys (the
// configuration's `trusted_manifest_signers`) are the trust anchor: an empty
// list refuses every envelope, since without it a key of an attacker's own
// would pass the hash and signature checks as well as a genuine one.
//
// Every function here is pure apart from one log event on success, keeps no
// state, and may run on any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/serde/describe.h"
#include "types/error.h"

namespace corvexa::types {

// The envelope, read from JSON (an object with the five keys, any other key
// skipped, or an array of exactly the five values in this order). The byte
// lists are JSON arrays of integers 0 to 255.
struct SignedManifest {
  std::string manifest;      // the `radur.toml` text, handed back unchanged
  std::string content_hash;  // hash_manifest of `manifest`, compared exactly
  std::vector<std::uint8_t> signature;          // Ed25519 over the bytes of content_hash; 64 bytes
  std::vector<std::uint8_t> signer_public_key;  // 32 bytes, one of the trusted keys
  std::string signer_id;                        // a name; decides nothing

  friend bool operator==(const SignedManifest&, const SignedManifest&) = default;
};

constexpr auto serde_describe(serde::Tag<SignedManifest>) {
  using serde::field;
  using S = SignedManifest;
  return serde::record<S>("SignedManifest", field("manifest", &S::manifest), field("content_hash", &S::content_hash),
                          field("signature", &S::signature), field("signer_public_key", &S::signer_public_key),
                          field("signer_id", &S::signer_id));
}

using Ed25519PublicKey = std::array<std::uint8_t, 32>;

// The SHA-256 of the bytes of `manifest_text` exactly as given (no trimming,
// no canonical form), as 64 lower-case hexadecimal digits. Never fails.
std::string hash_manifest(std::string_view manifest_text);

// Decodes the configured trusted signers, in list order: each entry, trimmed
// of white space, must be 64 hexadecimal digits (either case). The first bad
// entry ends the decoding with "trusted_manifest_signers entry "<entry>" is
// not valid hex: <reason>" or "... is <n> bytes, expected 32".
std::expected<std::vector<Ed25519PublicKey>, std::string> decode_trusted_signers(
    std::span<const std::string> entries);

// Checks `envelope` against the trusted keys and answers its manifest text, or
// the refusal text (prefixed "Manifest signature verification failed: "): no
// trusted keys, a key of the wrong length, an untrusted key (naming
// signer_id), a hash that does not match, a key that is no curve point, a
// signature of the wrong length, or a signature that does not verify over the
// 64 hash characters.
std::expected<std::string, std::string> verify_against_trusted_signers(const SignedManifest& envelope,
                                                                       std::span<const Ed25519PublicKey> trusted);

// The whole check of an envelope given as JSON text against the configured
// entries, in this order: reading the envelope ("Invalid signed manifest JSON:
// " and the reader's description with line and column), decoding the trusted
// entries, then verify_against_trusted_signers. Every refusal is
// CorvexaError::config with that text; nothing is logged for it. On success
// logs "Signed manifest verified" (fields `signer`, `hash`) and answers the
// manifest text exactly as it stood in the envelope.
std::expected<std::string, CorvexaError> verify_signed_manifest_json(std::string_view envelope_json,
                                                                    std::span<const std::string> trusted_entries);

}  // namespace corvexa::types
