#pragma once

// The driver of a turn that acts for someone: the agent's driver as
// resolve_driver_for_owner builds it, with the provider keys the acting user
// stored (kernel/vault/user_provider_keys.h) in place of the system-wide
// ones. Who a turn acts for: the calling user, else the agent's `owner`,
// else the configured `default_owner` (types::resolve_acting_principal).
//
// Stateless apart from the borrowed wiring; safe from any thread. Resolving
// reads the vault through the lookup, so it blocks.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/drivers/driver_resolution.h"
#include "llm/llm_driver.h"
#include "types/config/kernel_config.h"
#include "types/error.h"
#include "types/identity/ids.h"
#include "types/identity/principal.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::kernel {

// The key `user` stored for a provider (named by the provider table's id),
// or none.
using UserKeyLookup = std::function<std::optional<std::string>(const types::UserId& user, std::string_view provider)>;

// On whose behalf a turn acts: a fork acts for nobody of its own (its
// caller is not carried over), so it falls to the manifest's owner and the
// configured default owner like a turn without a caller.
std::optional<types::Principal> turn_acting_principal(bool fork, const std::optional<types::UserId>& caller,
                                                      const types::RadurManifest& manifest,
                                                      const types::KernelConfig& config);

// The user a principal stands for: its id when it is a user, none for a
// group or no principal.
std::optional<types::UserId> user_of(const std::optional<types::Principal>& principal);

// resolve_driver_for_owner for a turn acting for `user`. An agent that
// names no key variable of its own is driven, on a known endpoint, with the
// key `user_key` finds for `user` and the provider (looked up by the
// provider table's id for it); that key also wins over a credential pool and
// over the fallback entries' own provider variables. Without a user, or
// without a stored key, the result is resolve_driver_for_owner's.
std::expected<std::shared_ptr<llm::LlmDriver>, types::CorvexaError> resolve_driver_for_user(
    const types::KernelConfig& config, const types::RadurManifest& manifest, const DriverWiring& wiring,
    const std::optional<types::UserId>& user, const UserKeyLookup& user_key);

}  // namespace corvexa::kernel
