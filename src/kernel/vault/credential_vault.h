#pragma once

// Named secrets (provider keys, OAuth tokens, recovery codes) in one
// encrypted file, "vault.enc" in the home directory. The handle decrypts the
// whole file into memory when unlocked, answers lookups from memory, and
// rewrites the whole file atomically on every change, each save under a
// fresh salt and nonce and bound to the file's path. Writers in several
// processes take an exclusive lock file around every read-modify-write.
//
// A handle is used by one thread at a time; a process that shares one wraps
// it in its own lock.

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.h"
#include "kernel/vault/extension_error.h"

namespace corvexa::kernel {

inline constexpr std::string_view kVaultFileName = "vault.enc";
inline constexpr std::string_view kVaultSentinelName = "__sentinel__";
// The marker every vault written by this system carries (27 characters).
inline constexpr std::string_view kVaultSentinelValue = "radur-ostrel-vault-sentinel";
// A vault file is read whole; a larger one is refused.
inline constexpr std::uintmax_t kMaxVaultFileBytes = 64 * 1024 * 1024;

// The modification time (nanoseconds) and size of a file.
struct FileFingerprint {
  std::int64_t mtime_ns = 0;
  std::uintmax_t size = 0;
  friend bool operator==(const FileFingerprint&, const FileFingerprint&) = default;
};
std::optional<FileFingerprint> file_fingerprint(const std::filesystem::path& path);

class CredentialVault {
 public:
  // A locked, empty handle; touches no file.
  explicit CredentialVault(std::filesystem::path path);
  ~CredentialVault();
  CredentialVault(const CredentialVault&) = delete;
  CredentialVault& operator=(const CredentialVault&) = delete;

  bool exists() const;
  bool is_unlocked() const { return unlocked_; }
  // Loads the file unless already unlocked.
  std::expected<void, ExtensionError> unlock();
  // Reads and decrypts the file; on failure the handle keeps what it had.
  std::expected<void, ExtensionError> reload();
  // Creates a new vault holding only the sentinel, generating and storing a
  // master key when none exists. Refused when the file exists.
  std::expected<void, ExtensionError> init();

  // From memory; nothing while locked.
  std::optional<std::string> get(std::string_view name) const;
  // Every name but the sentinel.
  std::vector<std::string> list_keys() const;
  std::expected<void, ExtensionError> set(std::string_view name, std::string_view value);
  // True when the name existed (and the file was rewritten).
  std::expected<bool, ExtensionError> remove(std::string_view name);

  // Checks the sentinel, or backfills it into a vault that predates it.
  std::expected<void, ExtensionError> verify_or_install_sentinel();
  // False only while the file is exactly as it was at the last failed load.
  bool changed_since_failed_load() const;

  // The master key: the cached one, else from its sources.
  std::expected<std::string, ExtensionError> resolve_master_key() const;

 private:
  struct WriteLock {
    core::UniqueFd fd;
  };
  std::expected<WriteLock, ExtensionError> lock_for_write() const;
  std::expected<void, ExtensionError> reconcile_under_lock();
  std::expected<void, ExtensionError> save(const std::string& master_key);
  void clear_entries();
  void cache_key(std::string key);

  std::filesystem::path path_;
  std::optional<FileFingerprint> failed_load_fingerprint_;
  std::map<std::string, std::string, std::less<>> entries_;
  bool unlocked_ = false;
  std::optional<std::string> cached_key_;
};

// One secret of the vault "<home>/vault.enc", opened and decrypted afresh:
// none when the file or the key is absent; an error when the vault exists
// and cannot be unlocked.
std::expected<std::optional<std::string>, ExtensionError> read_vault_secret(const std::filesystem::path& home,
                                                                           std::string_view key);

}  // namespace corvexa::kernel
