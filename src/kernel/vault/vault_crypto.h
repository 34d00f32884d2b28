#pragma once

// The two primitives the vault and the keyring file share: Argon2id key
// derivation with the vault's fixed cost, and AES-256-GCM with the tag
// appended to the ciphertext. Buffers holding keys or plaintext are wiped
// with wipe() before they are released.

#include <expected>
#include <string>
#include <string_view>

namespace corvexa::kernel::vault_crypto {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;
// Argon2id, version 0x13: 19456 KiB, 2 passes, one lane.
inline constexpr unsigned kArgonMemoryKib = 19456;
inline constexpr unsigned kArgonPasses = 2;

// 32 bytes derived from `password` and `salt`, or the library's error text.
std::expected<std::string, std::string> argon2id_derive(std::string_view password, std::string_view salt);

// Ciphertext with its 16-byte tag appended, or an error text.
std::expected<std::string, std::string> seal(std::string_view key, std::string_view nonce, std::string_view plaintext,
                                             std::string_view aad);
// The plaintext, or an error text when the tag does not authenticate.
std::expected<std::string, std::string> open(std::string_view key, std::string_view nonce, std::string_view sealed,
                                             std::string_view aad);

// Overwrites the bytes of `secret` with zeros, then empties it.
void wipe(std::string& secret);

// Wipes the string it guards when it goes out of scope.
struct WipeOnExit {
  std::string& secret;
  ~WipeOnExit() { wipe(secret); }
};

}  // namespace corvexa::kernel::vault_crypto
