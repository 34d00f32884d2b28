/*
 * Makes an Ed25519 key pair with OpenSSL and signs text with it. The constructor generates the key
 * that the other methods read. A failing OpenSSL call is recorded as a gtest expectation, so the
 * test is marked failed but runs on. envelope() joins the parts: it hashes the manifest, signs the
 * hash text and adds the public key.
 */
#include "support/ed25519_signer.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "core/digest.h"

namespace corvexa::testing {

Ed25519Signer::Ed25519Signer() {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                  EVP_PKEY_CTX_free);
  // Must start null: keygen then allocates the key itself, and key_ takes ownership below.
  EVP_PKEY* raw = nullptr;
  EXPECT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_keygen(ctx.get(), &raw), 1);
  key_.reset(raw, EVP_PKEY_free);
}

Ed25519Signer::Bytes Ed25519Signer::public_key() const {
  Bytes out(32);
  std::size_t length = out.size();
  EXPECT_EQ(EVP_PKEY_get_raw_public_key(key_.get(), out.data(), &length), 1);
  return out;
}

std::string Ed25519Signer::public_hex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : public_key()) {
    // High half first, so the byte 0xA7 gives "a7".
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

Ed25519Signer::Bytes Ed25519Signer::sign(std::string_view message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing; OpenSSL refuses one here.
  EXPECT_EQ(EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key_.get()), 1);
  Bytes sig(64);
  std::size_t length = sig.size();
  EXPECT_EQ(EVP_DigestSign(md.get(), sig.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()),
            1);
  return sig;
}

Json Ed25519Signer::envelope(std::string manifest, std::string signer_id) const {
  // The same digest as the system's hash_manifest: SHA-256, lower-case hex.
  const std::string hash = core::sha256_hex(manifest);
  return Json{{"manifest", manifest},
              {"content_hash", hash},
              {"signature", sign(hash)},
              {"signer_public_key", public_key()},
              {"signer_id", signer_id}};
}

}  // namespace corvexa::testing
