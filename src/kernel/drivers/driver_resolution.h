#pragma once

// The choice of an LLM driver for an agent: provider, key, endpoint and
// transport settings from the manifest and the configuration, a cached
// driver per setting, and the agent's fallback chain.
//
// Keys: a manifest may name the variable that holds its key (`api_key_env`)
// only among the variables the configuration declares for providers, or a
// vault reference (key_variables.h); spawning refuses any other name, and
// resolution ignores one stored earlier. A key is sent only to an endpoint
// the configuration or the provider table knows: when the manifest alone
// names the endpoint (`base_url`), the driver is built with no key at all.
//
// Stateless apart from the borrowed driver cache; safe from any thread.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "llm/credential_pool.h"
#include "llm/driver_config.h"
#include "llm/exhaustion_store.h"
#include "llm/llm_driver.h"
#include "llm/openai/driver_cache.h"
#include "types/config/kernel_config.h"
#include "types/error.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::kernel {

// What per-agent resolution borrows from the kernel.
struct DriverWiring {
  std::shared_ptr<llm::LlmDriver> default_driver;
  std::shared_ptr<llm::openai::DriverCache> cache;
  std::shared_ptr<llm::ProviderExhaustionStore> exhaustion;
  // The `[[credential_pools]]` by provider, shared by every driver built over
  // them so that a key resting after a rate limit rests for all agents.
  std::shared_ptr<const llm::CredentialPools> pools;
};

// The pools of the configuration's `[[credential_pools]]`, by provider (a
// later entry for a provider replaces an earlier one).
std::shared_ptr<const llm::CredentialPools> build_credential_pools(const types::KernelConfig& config);

// The driver settings for `provider` with `key` and `base_url`, the other
// fields from the configuration's per-provider maps.
llm::DriverConfig driver_config_for(const types::KernelConfig& config, std::string_view provider,
                                    std::optional<std::string> key, std::optional<std::string> base_url);

// The value of variable `name` when it is set and not blank.
std::optional<std::string> env_key(std::string_view name);

// The driver of an agent. Provider "none" answers a stub driver; an agent
// that names no key variable of its own, on a provider with a credential
// pool, gets a pooled driver drawing its key per call from the pool; a provider
// refused by the allow-list answers CapabilityDenied; a driver that cannot
// be built answers BootFailed "Radur LLM driver init failed: {}" (or the
// boot-time default, for the default provider without a key or endpoint of
// the manifest's own).
std::expected<std::shared_ptr<llm::LlmDriver>, types::CorvexaError> resolve_driver_for_owner(
    const types::KernelConfig& config, const types::RadurManifest& manifest, const DriverWiring& wiring);

// The provider a model id names by its prefix or its family, or none.
std::optional<std::string> infer_provider_from_model(std::string_view model);

// The (provider, model) a fallback entry stands for against the default
// provider and model.
std::pair<std::string, std::string> resolve_fallback_target(std::string_view fb_provider, std::string_view fb_model,
                                                            std::string_view d_provider, std::string_view d_model);

}  // namespace corvexa::kernel
