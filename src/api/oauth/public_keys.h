#pragma once

// Public keys read from their published components and signature checks on
// them, shared by the token checks of single sign-on and the passkey
// ceremonies. Every function is safe on any thread.

#include <openssl/types.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace corvexa::api {

struct PublicKeyFree {
  void operator()(EVP_PKEY* key) const;
};
using PublicKey = std::unique_ptr<EVP_PKEY, PublicKeyFree>;

enum class EcCurve { P256, P384 };

// An RSA key from its big-endian modulus and exponent.
std::expected<PublicKey, std::string> rsa_public_key(std::string_view n, std::string_view e);
// An EC key from its big-endian affine coordinates, each exactly the
// curve's size; a point off the curve is refused.
std::expected<PublicKey, std::string> ec_public_key(EcCurve curve, std::string_view x, std::string_view y);
// An Ed25519 key from its 32 raw bytes.
std::expected<PublicKey, std::string> ed25519_public_key(std::string_view x);

// The digest a signature is made over; None for Ed25519, which hashes itself.
enum class SignatureDigest { None, Sha256, Sha384, Sha512 };

// True when `signature` (DER for ECDSA, PKCS #1 v1.5 for RSA, raw for
// Ed25519) is `key`'s signature of `data`.
bool signature_verifies(EVP_PKEY* key, SignatureDigest digest, std::string_view data, std::string_view signature);

}  // namespace corvexa::api
