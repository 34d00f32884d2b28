/*
 * Maps a user and a provider to one vault entry name and runs the store, look-up, list and remove
 * operations on it. Every operation builds its names from user_prefix, so what one stores the
 * others find. Look-ups read the SharedVault directly, while storing, listing and removing go
 * through VaultPort and, where they can fail, report a KernelError.
 */
#include "kernel/vault/user_provider_keys.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"
#include "kernel/api/vault_port.h"
#include "kernel/vault/shared_vault.h"

namespace corvexa::kernel {

namespace {

// The prefix of every key of one user; it ends with "/" so that a user
// whose id begins with another's never sees the other's names.
std::string user_prefix(const types::UserId& user) {
  return fmt::format("{}/{}/", kUserProviderKeyPrefix, user.to_string());
}

}  // namespace

std::string user_provider_key_name(const types::UserId& user, std::string_view provider) {
  return user_prefix(user) + std::string(provider);
}

std::optional<std::string> get_user_provider_key(SharedVault& vault, const types::UserId& user,
                                                 std::string_view provider) {
  return vault.get(user_provider_key_name(user, provider));
}

std::function<std::optional<std::string>(const types::UserId& user, std::string_view provider)>
user_provider_key_lookup(SharedVault& vault) {
  // Nothing is cached in the closure: each call asks the vault again, so a key stored or removed
  // later takes effect at the next look-up.
  return [&vault](const types::UserId& user, std::string_view provider) {
    return get_user_provider_key(vault, user, provider);
  };
}

std::expected<void, KernelError> set_user_provider_key(VaultPort& vault, const types::UserId& user,
                                                       std::string_view provider, std::string_view api_key) {
  // Trimming serves this test only. The name is built from the untrimmed text, so " openai " is
  // stored with its spaces and is a different entry from "openai".
  if (core::trim_white_space(provider).empty()) {
    return std::unexpected(KernelError(types::CorvexaError::invalid_input("provider must not be empty")));
  }
  if (api_key.empty()) {
    return std::unexpected(KernelError(types::CorvexaError::invalid_input("api key must not be empty")));
  }
  return vault.vault_set(user_provider_key_name(user, provider), api_key);
}

std::vector<std::string> list_user_provider_keys(const VaultPort& vault, const types::UserId& user) {
  const std::string prefix = user_prefix(user);
  std::vector<std::string> providers;
  // Cutting the prefix leaves the provider whole, even one that contains a slash: "<prefix>a/b"
  // yields "a/b".
  for (const auto& name : vault.vault_names_with_prefix(prefix)) providers.push_back(name.substr(prefix.size()));
  // std::unique drops only adjacent duplicates, so the sort has to come first.
  std::sort(providers.begin(), providers.end());
  providers.erase(std::unique(providers.begin(), providers.end()), providers.end());
  return providers;
}

std::expected<bool, KernelError> remove_user_provider_key(VaultPort& vault, const types::UserId& user,
                                                          std::string_view provider) {
  return vault.vault_remove(user_provider_key_name(user, provider));
}

}  // namespace corvexa::kernel
