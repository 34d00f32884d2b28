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

// The user a turn acts for, when it acts for a user: the caller (a fork
// acts for nobody of its own, so its caller is not carried over), else the
// manifest's `owner`, else the configured `default_owner`; none when that
// is a group or nobody. The same answer as types::resolve_acting_principal,
// without its warning for an owner that does not read: the turn's own
// resolution of its principal reports that once.
std::optional<types::UserId> turn_acting_user(bool fork, const std::optional<types::UserId>& caller,
                                              const types::RadurManifest& manifest, const types::KernelConfig& config);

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
