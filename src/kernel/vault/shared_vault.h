#pragma once

// The one credential vault of a running kernel: "vault.enc" of the home
// directory, opened on first use and shared by every reader and writer of
// the process, instead of a fresh decryption of the file per call. A vault
// file created, replaced or rewritten by another process after the kernel
// read it is picked up by the next read; a read of an unchanged file costs
// one file examination.
//
// Threading: safe from any number of threads. Reads share a lock; opening,
// unlocking and every write take it exclusively.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/vault/credential_vault.h"

namespace corvexa::kernel {

class SharedVault {
 public:
  explicit SharedVault(std::filesystem::path file);
  ~SharedVault();
  SharedVault(const SharedVault&) = delete;
  SharedVault& operator=(const SharedVault&) = delete;

  // Opens the vault now: nothing to do when it is open or there is no vault
  // file yet (the first write creates one); "Vault unlock failed: ..." when
  // an existing file cannot be unlocked.
  std::expected<void, std::string> open();

  // The secret under `key`; none when there is no vault file, the vault
  // cannot be unlocked (logged) or it holds no such key.
  std::optional<std::string> get(std::string_view key);

  // Every name of the vault that begins with `prefix`, in byte order; empty
  // when there is no vault file or it cannot be unlocked. No value is read.
  std::vector<std::string> names_with_prefix(std::string_view prefix);

  // Stores `value` under `key`, creating the vault file when there is none.
  // "Vault unlock failed: ..." when an existing file cannot be opened,
  // "Vault write failed: ..." when the write fails.
  std::expected<void, std::string> set(std::string_view key, std::string_view value);

  // True when the key was there and is removed; false when there is no vault
  // file (none is created) or no such key. Errors as set's, with "Vault
  // remove failed: ...".
  std::expected<bool, std::string> remove(std::string_view key);

 private:
  // The opened vault; the caller holds `mutex_` exclusively. A file that
  // exists is unlocked on first open; when that fails nothing is kept, so
  // the next call tries again.
  std::expected<CredentialVault*, std::string> open_locked();
  // The opened vault brought up to date with the file, when it is unlocked;
  // null otherwise. The caller holds `mutex_` exclusively.
  const CredentialVault* current_locked();

  // Constant after construction.
  const std::filesystem::path file_;
  // The vault below is guarded by mutex_.
  std::shared_mutex mutex_;
  std::unique_ptr<CredentialVault> vault_;
  // The file as this handle last read or wrote it.
  std::optional<FileFingerprint> seen_;
};

}  // namespace corvexa::kernel
