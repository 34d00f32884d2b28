/*
 * Wraps libargon2 and OpenSSL's EVP interface so that callers deal in strings and error texts.
 * argon2id_derive returns a key of the length that seal and open demand. seal produces ciphertext
 * followed by the tag, and open splits that layout again, returning plaintext only once the tag
 * has been verified. A nonce must not be used twice with the same key, since AES-GCM loses its
 * guarantees then; choosing it is left to the caller.
 */
#include "kernel/vault/vault_crypto.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace corvexa::kernel::vault_crypto {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Reports the oldest queued OpenSSL error, or `fallback` when the queue is empty. The rest of the
// queue is cleared so that a later failure on this thread is not described by a leftover entry.
std::string openssl_error(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  if (code == 0) return std::string(fallback);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

std::expected<std::string, std::string> argon2id_derive(std::string_view password, std::string_view salt) {
  std::string out(kKeyBytes, '\0');
  // The null, zero-length encoded buffer asks for the raw hash only. The library refuses salts
  // shorter than 8 bytes, which comes back as an error text.
  const int rc = argon2_hash(kArgonPasses, kArgonMemoryKib, 1, password.data(), password.size(), salt.data(),
                             salt.size(), out.data(), out.size(), nullptr, 0, Argon2_id, ARGON2_VERSION_13);
  if (rc != ARGON2_OK) return std::unexpected(std::string(argon2_error_message(rc)));
  return out;
}

std::expected<std::string, std::string> seal(std::string_view key, std::string_view nonce, std::string_view plaintext,
                                             std::string_view aad) {
  if (key.size() != kKeyBytes) return std::unexpected(std::string("key must be 32 bytes"));
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce loaded, because the length must be known before the nonce is read.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1) {
    return std::unexpected(openssl_error("cipher set-up failed"));
  }
  int len = 0;
  // A null output buffer marks the input as associated data: it is authenticated but not
  // encrypted, and must be fed before the plaintext. open has to be given the same bytes or its
  // tag check fails.
  if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) != 1) {
    return std::unexpected(openssl_error("associated data refused"));
  }
  // GCM adds no padding, so ciphertext and plaintext have equal length: 10 bytes of plaintext give
  // 26 bytes, with the tag starting at offset 10.
  std::string out(plaintext.size() + kTagBytes, '\0');
  auto* dest = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_EncryptUpdate(ctx.get(), dest, &len, bytes(plaintext), static_cast<int>(plaintext.size())) != 1) {
    return std::unexpected(openssl_error("encryption failed"));
  }
  int tail = 0;
  // The tag exists only after the final call, so it is fetched second.
  if (EVP_EncryptFinal_ex(ctx.get(), dest + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, dest + plaintext.size()) != 1) {
    return std::unexpected(openssl_error("encryption failed"));
  }
  return out;
}

std::expected<std::string, std::string> open(std::string_view key, std::string_view nonce, std::string_view sealed,
                                             std::string_view aad) {
  if (key.size() != kKeyBytes) return std::unexpected(std::string("key must be 32 bytes"));
  // Exactly 16 bytes is valid: a tag over an empty plaintext.
  if (sealed.size() < kTagBytes) return std::unexpected(std::string("ciphertext shorter than its tag"));
  const std::size_t body = sealed.size() - kTagBytes;
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1) {
    return std::unexpected(openssl_error("cipher set-up failed"));
  }
  int len = 0;
  if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) != 1) {
    return std::unexpected(openssl_error("associated data refused"));
  }
  std::string out(body, '\0');
  auto* dest = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_DecryptUpdate(ctx.get(), dest, &len, bytes(sealed), static_cast<int>(body)) != 1) {
    wipe(out);
    return std::unexpected(openssl_error("decryption failed"));
  }
  std::string tag(sealed.substr(body));
  int tail = 0;
  // The plaintext is already in `out` at this point but unverified; the final call compares the
  // tag. On a mismatch the buffer is wiped, so no unauthenticated bytes reach the caller, and the
  // error queue is emptied because a fixed text is returned.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), dest + len, &tail) != 1) {
    wipe(out);
    ERR_clear_error();
    return std::unexpected(std::string("aead::Error (authentication tag mismatch)"));
  }
  return out;
}

void wipe(std::string& secret) {
  // OPENSSL_cleanse is not optimised away as a plain memset may be. It must run before clear(),
  // which sets the size to zero.
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace corvexa::kernel::vault_crypto
