/*
 * Decides how the relay appears in the model catalogue at boot. An operator's settings come first,
 * then a credential handed in by the caller, then one resolved on the spot, and the first that
 * applies ends the search. On the explicit road the URL and key variable are worked out from the
 * configuration and the present entry, then written by a function that callers outside can use
 * too. Both public functions check for suppression before they change anything.
 */
#include "kernel/boot/relay_entry.h"

#include <string>
#include <string_view>

#include "core/log.h"
#include "core/text.h"
#include "kernel/drivers/default_driver.h"
#include "runtime/catalog/provider_driver_config.h"

namespace corvexa::kernel {

namespace {

constexpr std::string_view kRelay = "tovrinet";
constexpr std::string_view kRelayKeyEnv = "TOVRINET_API_KEY";
constexpr std::string_view kRelaySignupUrl = "https://tovrinet.com";

// Presence is enough: the mapped values are not looked at here. A default model that names the
// relay is not considered either; that has to arrive through the caller's `explicit_relay`.
bool configures_relay(const types::KernelConfig& config) {
  const std::string relay(kRelay);
  return config.provider_urls.contains(relay) || config.provider_api_keys.contains(relay) ||
         config.auth_profiles.contains(relay) || runtime::catalog::env_key(kRelayKeyEnv).has_value();
}

void place_explicit(runtime::catalog::ModelCatalog& catalog, const types::KernelConfig& config) {
  const auto& dm = config.default_model;
  // The default model's URL and key variable describe its own provider, so they count only when
  // that provider is the relay.
  const bool relay_default = dm.provider == kRelay;
  const auto* entry = catalog.get_provider(kRelay);
  // An entry a provider file put there holds the operator's URL and key
  // variable as surely as a configured one; only a managed entry's are the
  // login's, not the operator's.
  const bool entry_explicit = entry != nullptr && (entry->is_custom || !entry->managed);
  // The first source that has a URL wins: default model, `provider_urls`, an explicit entry, else
  // the built-in default. The value is copied into a string of its own, so nothing needs `entry`
  // once the catalogue is changed.
  std::string base_url(kRelayDefaultBaseUrl);
  if (relay_default && dm.base_url) {
    base_url = *dm.base_url;
  } else if (auto url = config.provider_urls.find(std::string(kRelay)); url != config.provider_urls.end()) {
    base_url = url->second;
  } else if (entry_explicit) {
    base_url = entry->base_url;
  }
  // Same order as for the URL but chosen separately, so the URL may come from one source and the
  // key variable from another. A blank variable in the default model falls through to the next
  // source.
  std::string key_env(kRelayKeyEnv);
  if (relay_default && !core::trim_white_space(dm.api_key_env).empty()) {
    key_env = dm.api_key_env;
  } else if (auto key = config.provider_api_keys.find(std::string(kRelay)); key != config.provider_api_keys.end()) {
    key_env = key->second;
  } else if (entry_explicit) {
    key_env = entry->api_key_env;
  }
  // Trimmed just as ensure_explicit_tovrinet trims the name it stores, so the status speaks of the
  // same variable.
  const bool key_present = runtime::catalog::env_key(core::trim_white_space(key_env)).has_value();
  ensure_explicit_tovrinet(catalog, base_url, key_env, key_present);
}

}  // namespace

void ensure_explicit_tovrinet(runtime::catalog::ModelCatalog& catalog, std::string_view base_url,
                              std::string_view key_env, bool key_present) {
  if (catalog.is_suppressed(kRelay)) return;
  // All trailing slashes go: "host/v1//" becomes "host/v1", and a text of only "/" becomes empty,
  // which the check below turns away.
  std::string url(core::trim_white_space(base_url));
  while (url.ends_with('/')) url.pop_back();
  const std::string variable(core::trim_white_space(key_env));
  if (url.empty() || variable.empty()) return;
  const auto status = key_present ? types::AuthStatus::Configured : types::AuthStatus::Missing;
  if (catalog.get_provider(kRelay) == nullptr) {
    types::ProviderInfo provider;
    provider.id = std::string(kRelay);
    provider.display_name = "Tovrinet";
    provider.api_key_env = variable;
    provider.base_url = url;
    provider.signup_url = std::string(kRelaySignupUrl);
    provider.key_required = true;
    provider.is_custom = true;
    provider.auth_status = status;
    catalog.add_provider(std::move(provider));
    return;
  }
  // An operator-given address makes the entry custom and unmanaged.
  catalog.set_provider_url(kRelay, url);
  catalog.set_provider_auth_status(kRelay, status);
}

void place_relay_entry(runtime::catalog::ModelCatalog& catalog, const types::KernelConfig& config,
                       bool explicit_relay, const std::optional<tovrinet::TovrinetCredential>& cli_credential,
                       bool resolve_now) {
  // Checked ahead of everything else, so a suppressed relay also costs no credential lookup.
  if (catalog.is_suppressed(kRelay)) return;
  if (explicit_relay || configures_relay(config)) {
    place_explicit(catalog, config);
    return;
  }
  if (cli_credential) {
    // The message is logged only when the catalogue reports that it took the entry.
    if (catalog.ensure_managed_tovrinet(cli_credential->base_url)) {
      core::log::event(core::log::Level::Info, "Auto-detected Tovrinet managed provider",
                       {{"base_url", cli_credential->base_url}});
    }
    return;
  }
  // With resolving switched off and no credential at hand, the catalogue stays as it was.
  if (!resolve_now) return;
  auto resolved = tovrinet::resolve(false);
  if (resolved) {
    if (catalog.ensure_managed_tovrinet(resolved->base_url)) {
      core::log::event(core::log::Level::Info, "Auto-detected Tovrinet managed provider",
                       {{"base_url", resolved->base_url}});
    }
    return;
  }
  // A user who has the program but no usable login sees the relay listed
  // as missing its key; any other failure adds nothing.
  const auto kind = resolved.error().kind();
  if (kind == tovrinet::CredentialError::Kind::NotLoggedIn || kind == tovrinet::CredentialError::Kind::NoRelayKey) {
    if (catalog.ensure_managed_tovrinet(kRelayDefaultBaseUrl)) {
      // Set only after the catalogue accepted the managed entry, so an entry it declined to
      // replace keeps its own status.
      catalog.set_provider_auth_status(kRelay, types::AuthStatus::Missing);
    }
  }
}

}  // namespace corvexa::kernel
