/*
 * Answers whether a credential exists by asking the vault, then the `.env` map, then the
 * environment, and stops at the first hit. Values are fetched just to learn that they exist, so
 * the copies from the vault and the environment are wiped before returning.
 */
#include "kernel/vault/credential_resolver.h"

#include "core/env.h"
#include "core/text.h"
#include "kernel/vault/shared_vault.h"
#include "kernel/vault/vault_crypto.h"

namespace corvexa::kernel {

CredentialResolver::CredentialResolver(SharedVault* vault, std::map<std::string, std::string, std::less<>> dotenv)
    : vault_(vault), dotenv_(std::move(dotenv)) {}

CredentialResolver::~CredentialResolver() {
  for (auto& [name, value] : dotenv_) vault_crypto::wipe(value);
}

bool CredentialResolver::has_credential(std::string_view name) const {
  if (vault_ != nullptr) {
    // The vault hands over the secret itself, so this copy is wiped before the answer.
    if (auto stored = vault_->get(name)) {
      vault_crypto::wipe(*stored);
      return true;
    }
  }
  if (dotenv_.contains(name)) return true;
  auto value = core::env_get(name);
  if (!value) return false;
  // A value of blanks alone counts as absent here.
  const bool present = !core::trim_white_space(*value).empty();
  vault_crypto::wipe(*value);
  return present;
}

std::expected<void, ExtensionError> CredentialResolver::store(std::string_view name, std::string_view value) {
  if (vault_ == nullptr) return std::unexpected(ExtensionError::vault("No vault configured"));
  if (auto stored = vault_->set(name, value); !stored) return std::unexpected(ExtensionError::vault(stored.error()));
  return {};
}

}  // namespace corvexa::kernel
