/*
 * Finds the vault's master key and decides where a key is kept. Resolving takes the environment's
 * text first and otherwise asks the credential store and then the keyring file; whichever text
 * wins is decoded to 32 raw bytes. Storing tries the credential store and falls back to the file.
 * Both directions consult the same switch, made of an environment variable and a setting fixed
 * once per process, and share one store object behind a mutex.
 */
#include "kernel/vault/master_key.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>

#include "core/base64.h"
#include "core/env.h"
#include "core/log.h"
#include "core/text.h"
#include "kernel/vault/keyring_file.h"
#include "kernel/vault/vault_crypto.h"

namespace corvexa::kernel::master_key {

using Level = core::log::Level;

namespace {

std::once_flag g_config_once;
std::atomic<bool> g_config_use{true};

std::mutex g_store_mutex;
std::shared_ptr<OsKeyringStore> g_store;  // guarded by g_store_mutex; null: the Secret Service

// Creates the default store on first use. The returned shared_ptr keeps the store alive after the
// lock is released, so slow calls to it run outside the mutex and a replacement cannot destroy it
// mid-call.
std::shared_ptr<OsKeyringStore> current_store() {
  std::lock_guard guard(g_store_mutex);
  if (!g_store) g_store = secret_service_store();
  return g_store;
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

void set_os_keyring_store_for_testing(std::shared_ptr<OsKeyringStore> store) {
  std::lock_guard guard(g_store_mutex);
  g_store = std::move(store);
}

void set_config_use_os_keyring(bool use) {
  // call_once makes the first setting win even when several threads call at once; the flag is
  // atomic because readers do not go through call_once.
  std::call_once(g_config_once, [use] { g_config_use = use; });
}

bool should_use_os_keyring() {
  if (auto value = core::env_get("CORVEXA_VAULT_NO_KEYRING")) {
    const std::string t = trimmed(*value);
    // The variable can switch the store off but not on: " TRUE " disables it, while "0" or other
    // text falls through to the configured setting.
    if (t == "1" || core::ascii_lower(t) == "true") return false;
  }
  return g_config_use.load();
}

// Skips the switch on purpose, so that a key left in a disabled store can still be migrated. An
// empty store and a failing one both come back as nothing, but just the failure is logged.
std::optional<std::string> try_load_force() {
  auto loaded = current_store()->load();
  if (!loaded) {
    core::log::event(Level::Debug,
                     fmt::format("OS keyring get_password failed ({}) — trying file-based fallback", loaded.error()));
    return std::nullopt;
  }
  return std::move(*loaded);
}

bool try_store(std::string_view key_text) {
  if (!should_use_os_keyring()) {
    core::log::event(Level::Debug, "OS keyring disabled by config / env var — using file-based store");
    return false;
  }
  if (auto stored = current_store()->store(key_text); !stored) {
    core::log::event(Level::Debug,
                     fmt::format("OS keyring set_password failed ({}) — falling back to file-based store", stored.error()));
    return false;
  }
  return true;
}

std::expected<void, std::string> store_keyring_key(std::string_view key_text) {
  if (try_store(key_text)) {
    core::log::event(Level::Debug, "Stored master key in OS keyring");
    return {};
  }
  // try_store returns false both when switched off and when failing; asking again limits the
  // warning to a store that was meant to be used.
  if (should_use_os_keyring()) {
    core::log::event(Level::Warn,
                     "OS keyring unavailable — falling back to file-based key storage. This is less secure than a "
                     "real OS keyring.");
  }
  return keyring_file::store_keyring_key_to_file(key_text);
}

// Tries the enabled credential store, then the file. An existing file settles the matter: if it
// cannot be unwrapped its error is returned, and a disabled store is not searched.
std::expected<std::string, std::string> load_keyring_key_inner(bool migrate) {
  if (should_use_os_keyring()) {
    if (auto key = try_load_force()) {
      core::log::event(Level::Debug, "Loaded master key from OS keyring");
      return std::move(*key);
    }
  }
  const auto path = keyring_file::keyring_path();
  std::error_code code;
  // The error-code overload does not throw; a path that cannot be examined counts as absent.
  if (!std::filesystem::exists(path, code)) {
    // Reached with no file present. After a successful mirror the file exists, so later loads skip
    // this step; if the mirror fails the key is still returned and the step repeats next time.
    if (migrate && !should_use_os_keyring()) {
      if (auto key = try_load_force()) {
        if (auto written = keyring_file::store_keyring_key_to_file(*key); written) {
          core::log::event(Level::Info,
                           fmt::format("Migrated master key from OS keyring to file-based store at {}; OS keyring will "
                                       "not be consulted again on this host. You may delete the now-unused entry "
                                       "manually (`security delete-generic-password -s corvexa-vault -a master-key`).",
                                       path.string()));
        } else {
          core::log::event(Level::Warn, fmt::format("Loaded master key from OS keyring but failed to mirror to file: "
                                                    "{}; OS keyring will be re-read on next start",
                                                    written.error()));
        }
        return std::move(*key);
      }
    }
    return std::unexpected(std::string("Keyring file not found"));
  }
  // The lambda captures nothing, as KeepKey is a plain function pointer. Going through
  // store_keyring_key means a migrated key lands in the credential store when that is enabled, and
  // in the file otherwise.
  return keyring_file::load_keyring_key_from_file(
      [](std::string_view key) -> std::expected<void, std::string> { return store_keyring_key(key); });
}

// 44 characters of base64 with one "=" give 44 / 4 * 3 - 1 = 32 bytes; other lengths are refused.
std::expected<std::string, ExtensionError> decode_master_key(std::string_view text) {
  auto bytes = core::base64_decode(text);
  if (!bytes) return std::unexpected(ExtensionError::vault("Key decode failed: " + bytes.error()));
  if (bytes->size() != vault_crypto::kKeyBytes) {
    // Saved before the wipe, since the message below still needs it.
    const std::size_t size = bytes->size();
    vault_crypto::wipe(*bytes);
    return std::unexpected(ExtensionError::vault(fmt::format("Invalid key length: expected 32, got {}", size)));
  }
  return std::move(*bytes);
}

std::expected<std::string, ExtensionError> resolve_from_sources() {
  std::string text;
  if (auto env = core::env_var("VAULT_KEY")) {
    // Loaded just to compare and log, as the environment's text is used either way. Passing false
    // keeps this check from mirroring a disabled store's key to the file.
    auto stored = load_keyring_key_inner(false);
    if (stored && *stored == *env) {
      core::log::event(Level::Debug, "env CORVEXA_VAULT_KEY matches OS keyring value; using env source");
    } else if (stored) {
      core::log::event(Level::Warn,
                       "both CORVEXA_VAULT_KEY env var AND OS keyring are set, and they DISAGREE; env wins (current "
                       "behaviour). If you intended the keyring value to take effect, unset the env var on the "
                       "daemon process.");
    } else {
      core::log::event(Level::Debug,
                       "vault master key sourced from CORVEXA_VAULT_KEY env var (no OS keyring entry present)");
    }
    if (stored) vault_crypto::wipe(*stored);
    text = std::move(*env);
  } else {
    auto stored = load_keyring_key_inner(true);
    // Whatever the cause, a failed load becomes VaultLocked here, and its own error text is
    // dropped.
    if (!stored) return std::unexpected(ExtensionError::vault_locked());
    core::log::event(Level::Debug, "vault master key sourced from OS keyring (no CORVEXA_VAULT_KEY env var set)");
    text = std::move(*stored);
  }
  // Wipes the base64 text on leaving, after decode_master_key has made its own copy of the bytes.
  vault_crypto::WipeOnExit wipe_text{text};
  return decode_master_key(text);
}

}  // namespace corvexa::kernel::master_key
