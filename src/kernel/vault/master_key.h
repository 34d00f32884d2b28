#pragma once

// Where the vault's master key comes from, and where a new one is kept. The
// environment wins (RADUR_OSTREL_VAULT_KEY, then CORVEXA_VAULT_KEY); else
// the operating system's credential store (the Secret Service); else the
// keyring file bound to this machine and user. Keys are 32 bytes, kept as
// standard base64 text (44 characters).

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/vault/extension_error.h"

namespace corvexa::kernel::master_key {

// The operating system's credential store, addressed by the entry
// ("corvexa-vault", "master-key"). Replaceable for tests.
class OsKeyringStore {
 public:
  virtual ~OsKeyringStore() = default;
  // The stored secret; nothing when the store has no entry; an error text
  // when the store cannot be reached or read.
  virtual std::expected<std::optional<std::string>, std::string> load() = 0;
  virtual std::expected<void, std::string> store(std::string_view secret) = 0;
};

// The Secret Service over D-Bus (libsecret).
std::shared_ptr<OsKeyringStore> secret_service_store();
// Replaces the process's store (tests); nullptr restores the Secret Service.
void set_os_keyring_store_for_testing(std::shared_ptr<OsKeyringStore> store);

// Set once per process from the `[vault] use_os_keyring` setting; later
// calls are ignored. Unset reads as true.
void set_config_use_os_keyring(bool use);
// Whether the credential store may be used: false when
// CORVEXA_VAULT_NO_KEYRING is "1" or "true" (any case, trimmed).
bool should_use_os_keyring();

// The key text in the OS store, read even while the store is switched off.
std::optional<std::string> try_load_force();
// Writes the key text to the OS store; false when switched off or failing.
bool try_store(std::string_view key_text);
// Keeps a key text in the OS store, else in the keyring file.
std::expected<void, std::string> store_keyring_key(std::string_view key_text);
// The stored key text from the OS store or the keyring file. With
// `migrate`, a key found in a switched-off OS store is mirrored to the file.
std::expected<std::string, std::string> load_keyring_key_inner(bool migrate);

// The key text to 32 bytes (canonical padded base64, untrimmed).
std::expected<std::string, ExtensionError> decode_master_key(std::string_view text);
// The 32-byte key from the sources in order; VaultLocked when none has one.
std::expected<std::string, ExtensionError> resolve_from_sources();

}  // namespace corvexa::kernel::master_key
