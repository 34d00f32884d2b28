/*
 * Decides whether the manifest text of an envelope may be handed on. The JSON is read, the
 * configured hex entries become 32-byte keys, and the envelope then goes through a chain of checks
 * that ends at the first refusal. The checks lean on each other: the trusted list vouches for the
 * key, the key for the signed hash text, and the recomputed hash for the manifest, so dropping one
 * breaks the link between key and text. Failures travel as text and become configuration errors
 * only in the outermost function.
 */
#include "types/manifest/forms/signed_manifest.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>

#include <fmt/format.h>

#include "core/digest.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "core/utf8.h"

namespace corvexa::types {
namespace {

constexpr std::string_view kVerifyPrefix = "Manifest signature verification failed: ";
constexpr std::string_view kNoSigners =
    "manifest signature rejected: no trusted_manifest_signers configured \u2014 add the signer's Ed25519 public key "
    "to `trusted_manifest_signers` in config.toml";
// The fixed reason of every Ed25519 failure: it carries no detail.
constexpr std::string_view kSignatureError = "signature error";
// Also the fixed extent of the span is_curve_point takes, so it has to stay equal to the size of
// Ed25519PublicKey.
constexpr std::size_t kPublicKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

// Gives 0 to 15 for a digit of either case ('b' is 1 + 10 = 11) and -1 for any other byte, which
// callers must test before using the value.
int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Callers pass the entry as configured, before trimming, so the operator can find it again in the
// list.
std::string entry_refusal(std::string_view entry, std::string_view what) {
  return fmt::format("trusted_manifest_signers entry {} {}", core::quote_escaped(entry), what);
}

std::string refused(std::string_view text) { return fmt::format("{}{}", kVerifyPrefix, text); }

// These deleters release the OpenSSL objects on every return path of is_curve_point, the early
// ones included.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Whether 32 bytes decode to a point of the Ed25519 curve: with y the low 255
// bits (little-endian, reduced modulo p), x² = (y² − 1) / (d·y² + 1) must have
// a square root modulo p = 2^255 − 19. OpenSSL imports any 32 bytes as a
// public key, so this is checked here to tell a bad key from a bad signature.
bool is_curve_point(std::span<const std::uint8_t, kPublicKeyBytes> key) {
  std::array<std::uint8_t, kPublicKeyBytes> y_bytes{};
  std::copy(key.begin(), key.end(), y_bytes.begin());
  // The top bit of the last byte is the sign of x and no part of y, so 0xFF becomes 0x7F.
  y_bytes[31] &= 0x7F;
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn p(BN_new()), d(BN_new()), y(BN_lebin2bn(y_bytes.data(), kPublicKeyBytes, nullptr)), y2(BN_new()), u(BN_new()),
      v(BN_new()), vinv(BN_new()), ratio(BN_new()), exponent(BN_new()), legendre(BN_new()), num(BN_new()),
      den(BN_new());
  // A failed allocation counts as "not a point", so the key is refused rather than let through.
  if (!ctx || !p || !d || !y || !y2 || !u || !v || !vinv || !ratio || !exponent || !legendre || !num || !den) {
    return false;
  }
  // p = 2^255 - 19; d = -121665 / 121666 mod p.
  BN_set_bit(p.get(), 255);
  BN_sub_word(p.get(), 19);
  BN_set_word(num.get(), 121665);
  // p - 121665 is the residue of -121665, which keeps the number non-negative.
  BN_sub(num.get(), p.get(), num.get());
  BN_set_word(den.get(), 121666);
  if (!BN_mod_inverse(den.get(), den.get(), p.get(), ctx.get())) return false;
  BN_mod_mul(d.get(), num.get(), den.get(), p.get(), ctx.get());

  // 255 bits can hold values from p upward; p + 1, for instance, becomes 1 here.
  BN_nnmod(y.get(), y.get(), p.get(), ctx.get());
  BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get());
  BN_one(u.get());
  BN_mod_sub(u.get(), y2.get(), u.get(), p.get(), ctx.get());  // y² - 1
  BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get());
  // This addition is not modular and can reach p itself, so the reduction after it is what makes
  // the zero test below valid.
  BN_add_word(v.get(), 1);
  BN_nnmod(v.get(), v.get(), p.get(), ctx.get());  // d·y² + 1
  // Zero has no inverse, so this case is settled before the division: the curve equation then
  // holds only if y² - 1 is zero too.
  if (BN_is_zero(v.get())) return BN_is_zero(u.get());
  if (!BN_mod_inverse(vinv.get(), v.get(), p.get(), ctx.get())) return false;
  BN_mod_mul(ratio.get(), u.get(), vinv.get(), p.get(), ctx.get());
  // With y = 1 the numerator is 0 and x = 0 is the root. Euler's criterion would give 0 here, not
  // 1, so the case needs its own answer.
  if (BN_is_zero(ratio.get())) return true;
  // Euler's criterion: ratio^((p-1)/2) is 1 exactly for a square.
  BN_copy(exponent.get(), p.get());
  BN_sub_word(exponent.get(), 1);
  // p - 1 is even, so the shift halves it exactly.
  BN_rshift1(exponent.get(), exponent.get());
  BN_mod_exp(legendre.get(), ratio.get(), exponent.get(), p.get(), ctx.get());
  // A non-square gives p - 1 instead of 1 and is reported as no point.
  return BN_is_one(legendre.get());
}

}  // namespace

std::string hash_manifest(std::string_view manifest_text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(manifest_text.data(), manifest_text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xAF becomes "af".
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 0x0F];
  }
  return out;
}

std::expected<std::vector<Ed25519PublicKey>, std::string> decode_trusted_signers(
    std::span<const std::string> entries) {
  std::vector<Ed25519PublicKey> keys;
  keys.reserve(entries.size());
  for (const std::string& entry : entries) {
    const std::string_view hex = core::trim_white_space(entry);
    // Tested before the loop, which reads digits in pairs and relies on hex[i + 1] existing. An
    // empty entry passes here and is refused below as 0 bytes.
    if (hex.size() % 2 != 0) return std::unexpected(entry_refusal(entry, "is not valid hex: Odd number of digits"));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      // Both digits of a pair are tested from left to right, so the first bad one is named. The
      // position counts from 0 in the trimmed text: "0g" fails at position 1.
      for (std::size_t j = i; j < i + 2; ++j) {
        if (hex_digit(static_cast<unsigned char>(hex[j])) >= 0) continue;
        std::string shown;  // a byte outside ASCII shows as the character of that value
        core::append_utf8(shown, static_cast<unsigned char>(hex[j]));
        return std::unexpected(
            entry_refusal(entry, fmt::format("is not valid hex: Invalid character '{}' at position {}", shown, j)));
      }
      // Both digits are known to be valid by now; "4f" gives 4 * 16 + 15 = 79.
      bytes.push_back(static_cast<std::uint8_t>(hex_digit(static_cast<unsigned char>(hex[i])) * 16 +
                                                hex_digit(static_cast<unsigned char>(hex[i + 1]))));
    }
    if (bytes.size() != kPublicKeyBytes) {
      return std::unexpected(entry_refusal(entry, fmt::format("is {} bytes, expected 32", bytes.size())));
    }
    Ed25519PublicKey key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    keys.push_back(key);
  }
  return keys;
}

std::expected<std::string, std::string> verify_against_trusted_signers(const SignedManifest& envelope,
                                                                       std::span<const Ed25519PublicKey> trusted) {
  if (trusted.empty()) return std::unexpected(refused(kNoSigners));
  const auto& key = envelope.signer_public_key;
  // Must come before the curve check, whose span is built with a fixed length of 32 from this
  // vector.
  if (key.size() != kPublicKeyBytes) return std::unexpected(refused("invalid public key length (expected 32 bytes)"));
  const bool is_trusted = std::any_of(trusted.begin(), trusted.end(), [&](const Ed25519PublicKey& t) {
    return std::equal(t.begin(), t.end(), key.begin(), key.end());
  });
  if (!is_trusted) {
    return std::unexpected(refused(fmt::format(
        "manifest signature rejected: signer {} is not in trusted_manifest_signers", envelope.signer_id)));
  }
  const std::string computed = hash_manifest(envelope.manifest);
  // An exact text comparison, so a hash written in upper-case digits is refused even when its
  // value is right.
  if (computed != envelope.content_hash) {
    return std::unexpected(refused(
        fmt::format("content hash mismatch: expected {} but manifest hashes to {}", envelope.content_hash, computed)));
  }
  if (!is_curve_point(std::span<const std::uint8_t, kPublicKeyBytes>(key.data(), kPublicKeyBytes))) {
    return std::unexpected(refused(fmt::format("invalid public key: {}", kSignatureError)));
  }
  if (envelope.signature.size() != kSignatureBytes) {
    return std::unexpected(refused("invalid signature length (expected 64 bytes)"));
  }
  // The signature covers the hash text, not the manifest itself; the comparison above is what
  // extends it to the manifest.
  if (!core::ed25519_verify(key, envelope.signature, envelope.content_hash)) {
    return std::unexpected(refused(fmt::format("signature verification failed: {}", kSignatureError)));
  }
  return envelope.manifest;
}

std::expected<std::string, CorvexaError> verify_signed_manifest_json(std::string_view envelope_json,
                                                                    std::span<const std::string> trusted_entries) {
  auto envelope = serde::from_json<SignedManifest>(envelope_json);
  if (!envelope) {
    return std::unexpected(
        CorvexaError::config(fmt::format("Invalid signed manifest JSON: {}", envelope.error().display())));
  }
  // The whole list is decoded before the envelope is checked, so one bad entry refuses even an
  // envelope signed with another, well-formed key.
  auto trusted = decode_trusted_signers(trusted_entries);
  if (!trusted) return std::unexpected(CorvexaError::config(std::move(trusted.error())));
  auto manifest = verify_against_trusted_signers(*envelope, *trusted);
  if (!manifest) return std::unexpected(CorvexaError::config(std::move(manifest.error())));
  // Reached only after every check has passed, and before the text is moved out to the caller.
  core::log::event(core::log::Level::Info, "Signed manifest verified",
                   {{"signer", envelope->signer_id}, {"hash", envelope->content_hash}});
  return std::move(*manifest);
}

}  // namespace corvexa::types
