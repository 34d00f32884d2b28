/*
 * Keeps one decrypted vault handle in memory and decides, per call, whether it still matches the
 * file on disk. Every operation but the in-memory path of get goes through open_locked, which
 * creates the handle on first use; reads then pass through current_locked, which reloads when the
 * file's fingerprint differs from `seen_`. Writes refresh `seen_` themselves, so the next read
 * does not decrypt again what this process just wrote.
 */
#include "kernel/vault/shared_vault.h"

#include <mutex>
#include <utility>

#include "core/log.h"
#include "kernel/vault/credential_vault.h"

namespace corvexa::kernel {

SharedVault::SharedVault(std::filesystem::path file) : file_(std::move(file)) {}

SharedVault::~SharedVault() = default;

std::expected<CredentialVault*, std::string> SharedVault::open_locked() {
  if (vault_) return vault_.get();
  auto vault = std::make_unique<CredentialVault>(file_);
  // A missing file is not an error: the vault stays locked until written.
  if (vault->exists() && !vault->is_unlocked()) {
    if (auto loaded = vault->reload(); !loaded) return std::unexpected("Vault unlock failed: " + loaded.error().display());
    seen_ = file_fingerprint(file_);
  }
  // When there was no file, the handle is kept locked and `seen_` stays empty, which
  // current_locked later takes as a reason to look at the file again.
  vault_ = std::move(vault);
  return vault_.get();
}

std::expected<void, std::string> SharedVault::open() {
  std::unique_lock write(mutex_);
  auto vault = open_locked();
  if (!vault) return std::unexpected(std::move(vault.error()));
  return {};
}

std::optional<std::string> SharedVault::get(std::string_view key) {
  {
    std::shared_lock read(mutex_);
    if (vault_) {
      // Unchanged since this handle read or wrote it: answer from memory.
      if (vault_->is_unlocked() && seen_ && file_fingerprint(file_) == seen_) return vault_->get(key);
      // Still the file that failed to open: nothing new to try.
      if (!vault_->changed_since_failed_load()) return std::nullopt;
    }
  }
  // The shared lock was released at the end of the block above: a shared_mutex cannot be upgraded,
  // and asking for exclusive ownership while holding the shared one would deadlock. Another thread
  // may have reloaded in between, so current_locked repeats the checks.
  std::unique_lock write(mutex_);
  const CredentialVault* vault = current_locked();
  return vault ? vault->get(key) : std::nullopt;
}

// Takes the exclusive lock from the start, because current_locked may open or reload the vault.
std::vector<std::string> SharedVault::names_with_prefix(std::string_view prefix) {
  std::unique_lock write(mutex_);
  std::vector<std::string> out;
  const CredentialVault* vault = current_locked();
  if (!vault) return out;
  for (auto& name : vault->list_keys()) {
    if (name.starts_with(prefix)) out.push_back(std::move(name));
  }
  return out;
}

const CredentialVault* SharedVault::current_locked() {
  auto vault = open_locked();
  if (!vault) return nullptr;
  const auto now = file_fingerprint(file_);
  if (!(*vault)->is_unlocked() || !seen_ || now != seen_) {
    // If the file has vanished, an already unlocked handle goes on answering from memory.
    if (!(*vault)->exists()) return (*vault)->is_unlocked() ? *vault : nullptr;
    if (auto loaded = (*vault)->reload(); !loaded) {
      core::log::event(core::log::Level::Warn, "vault_get: cached handle could not be unlocked after vault.enc appeared",
                       {{"error", loaded.error().display()}});
      // A failed reload leaves `seen_` as it was, so the file still counts as changed on the next
      // call.
      return (*vault)->is_unlocked() ? *vault : nullptr;
    }
    seen_ = file_fingerprint(file_);
  }
  return (*vault)->is_unlocked() ? *vault : nullptr;
}

std::expected<void, std::string> SharedVault::set(std::string_view key, std::string_view value) {
  std::unique_lock write(mutex_);
  auto vault = open_locked();
  if (!vault) return std::unexpected(std::move(vault.error()));
  if (auto stored = (*vault)->set(key, value); !stored) {
    return std::unexpected("Vault write failed: " + stored.error().display());
  }
  seen_ = file_fingerprint(file_);
  return {};
}

std::expected<bool, std::string> SharedVault::remove(std::string_view key) {
  std::unique_lock write(mutex_);
  auto vault = open_locked();
  if (!vault) return std::unexpected(std::move(vault.error()));
  if (!(*vault)->exists()) return false;
  auto removed = (*vault)->remove(key);
  if (!removed) return std::unexpected("Vault remove failed: " + removed.error().display());
  // Refreshed even when the key was not there; only a failed remove leaves the old fingerprint.
  seen_ = file_fingerprint(file_);
  return *removed;
}

}  // namespace corvexa::kernel
