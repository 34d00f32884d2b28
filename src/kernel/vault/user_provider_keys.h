#pragma once

// A user's own LLM provider keys, one credential-vault entry per user and
// provider, named "user_provider_key/<user id>/<provider>" (the user id in
// its hyphenated lower-case form, the provider exactly as given). Agents
// whose turn acts for that user are driven with the key instead of the
// system-wide one. A key is stored and looked up here, never listed or shown:
// listing answers provider names only.
//
// Threading: every operation may be called from any thread; each reads or
// rewrites the vault file, so each is blocking.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/kernel_error.h"
#include "types/identity/ids.h"

namespace corvexa::kernel {

class SharedVault;
class VaultPort;

inline constexpr std::string_view kUserProviderKeyPrefix = "user_provider_key";

// "user_provider_key/<user id>/<provider>".
std::string user_provider_key_name(const types::UserId& user, std::string_view provider);

// Blocking. The key `user` stored for `provider`; none when there is no
// vault, it cannot be unlocked, or it holds no such entry. The provider is
// matched exactly: "OpenAI" does not find a key stored under "openai".
std::optional<std::string> get_user_provider_key(SharedVault& vault, const types::UserId& user,
                                                 std::string_view provider);

// The lookup a turn's driver resolution asks (kernel/drivers/
// acting_user_driver.h): get_user_provider_key over `vault`, which must
// outlive the lookup.
std::function<std::optional<std::string>(const types::UserId& user, std::string_view provider)>
user_provider_key_lookup(SharedVault& vault);

// Blocking. Stores `api_key` (as given) for `user` and `provider` (as given,
// untrimmed). InvalidInput "provider must not be empty" for a provider blank
// after trimming, "api key must not be empty" for an empty key; the vault's
// failure otherwise.
std::expected<void, KernelError> set_user_provider_key(VaultPort& vault, const types::UserId& user,
                                                       std::string_view provider, std::string_view api_key);

// Blocking. The providers `user` has a key for, in byte order without
// duplicates; empty when the vault is absent or locked. No key is read.
// Another user's keys never appear, even when that user's id begins with
// this one's.
std::vector<std::string> list_user_provider_keys(const VaultPort& vault, const types::UserId& user);

// Blocking. Removes the key of `user` for `provider`: true when it was
// stored, false when it was not or there is no vault file. The vault's
// failure ("Vault remove failed: ...") when it cannot be rewritten.
std::expected<bool, KernelError> remove_user_provider_key(VaultPort& vault, const types::UserId& user,
                                                          std::string_view provider);

}  // namespace corvexa::kernel
