#include "api/routes/provider_readiness.h"

#include <set>

#include <fmt/format.h>

#include "api/routes/radur_routes.h"

namespace corvexa::api::routes {

namespace {

std::string key_variable_of(const runtime::ModelCatalog& catalog, std::string_view provider) {
  const auto* info = catalog.get_provider(provider);
  if (info != nullptr && !info->api_key_env.empty()) return info->api_key_env;
  return types::default_api_key_env(provider);
}

}  // namespace

std::string turn_provider(std::string_view agent_provider, const types::KernelConfig& config) {
  if (!agent_provider.empty() && agent_provider != "default") return std::string(agent_provider);
  return effective_default_model(config.default_model).provider;
}

bool credentials_unusable(types::AuthStatus status) {
  using types::AuthStatus;
  return status == AuthStatus::InvalidKey || status == AuthStatus::Missing || status == AuthStatus::CliNotInstalled ||
         status == AuthStatus::LocalOffline;
}

bool provider_unusable(const runtime::ModelCatalog& catalog, std::string_view provider) {
  const auto* info = catalog.get_provider(provider);
  // Unknown here: the kernel decides.
  return info != nullptr && credentials_unusable(info->auth_status);
}

std::string provider_not_configured_text(const runtime::ModelCatalog& catalog, std::string_view provider) {
  return fmt::format(
      "No usable LLM provider: '{}' needs its API key in {}. Set {} (in the environment or secrets.env), or set "
      "[default_model] in config.toml to a provider you have a key for, then restart the daemon.",
      provider, key_variable_of(catalog, provider), key_variable_of(catalog, provider));
}

std::optional<std::string> unusable_default_provider_notice(const runtime::ModelCatalog& catalog,
                                                            const types::KernelConfig& config) {
  const std::string provider = effective_default_model(config.default_model).provider;
  if (!provider_unusable(catalog, provider)) return std::nullopt;
  // Each variable once, in the catalogue's order.
  std::set<std::string> seen{key_variable_of(catalog, provider)};
  std::string others;
  for (const auto& info : catalog.providers()) {
    if (!info.key_required || info.api_key_env.empty() || !seen.insert(info.api_key_env).second) continue;
    others += others.empty() ? "" : ", ";
    others += info.api_key_env;
  }
  return fmt::format(
      "No LLM provider is usable: the default provider '{}' needs its own key in {}; set it, or one of {}, or "
      "[default_model] in config.toml",
      provider, key_variable_of(catalog, provider), others.empty() ? std::string("none") : others);
}

}  // namespace corvexa::api::routes
