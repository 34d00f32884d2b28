/*
 * Judges whether a provider's credentials can work and words the message for when they cannot.
 * There are two separate judgements: the one for a turn relies on the auth status recorded in the
 * catalogue, while the start-up notice looks at the key variable itself and uses the catalogue
 * only as a last source for that variable's name. Both take the default model from
 * radur::effective_default_model, so they agree on which provider is the default.
 */
#include "api/routes/system/provider_readiness.h"

#include <set>

#include <fmt/format.h>

#include "api/routes/radur/radur_routes.h"
#include "core/text.h"
#include "llm/openai/provider_table.h"

namespace corvexa::api::routes::system {

namespace {

// The catalogue's own variable name wins; a provider it does not know, or lists without a
// variable, falls back to the default name for that provider.
std::string key_variable_of(const runtime::catalog::ModelCatalog& catalog, std::string_view provider) {
  const auto* info = catalog.get_provider(provider);
  if (info != nullptr && !info->api_key_env.empty()) return info->api_key_env;
  return types::default_api_key_env(provider);
}

}  // namespace

std::string turn_provider(std::string_view agent_provider, const types::KernelConfig& config) {
  if (!agent_provider.empty() && agent_provider != "default") return std::string(agent_provider);
  return radur::effective_default_model(config.default_model).provider;
}

// Works as a list of refusals: a status not named here counts as usable, so a new AuthStatus value
// passes until it is added.
bool credentials_unusable(types::AuthStatus status) {
  using types::AuthStatus;
  return status == AuthStatus::InvalidKey || status == AuthStatus::Missing || status == AuthStatus::CliNotInstalled ||
         status == AuthStatus::LocalOffline;
}

bool provider_unusable(const runtime::catalog::ModelCatalog& catalog, std::string_view provider) {
  const auto* info = catalog.get_provider(provider);
  // Unknown here: the kernel decides.
  return info != nullptr && credentials_unusable(info->auth_status);
}

std::string provider_not_configured_text(const runtime::catalog::ModelCatalog& catalog, std::string_view provider) {
  return fmt::format(
      "No usable LLM provider: '{}' needs its API key in {}. Set {} (in the environment or secrets.env), or set "
      "[default_model] in config.toml to a provider you have a key for, then restart the daemon.",
      provider, key_variable_of(catalog, provider), key_variable_of(catalog, provider));
}

std::optional<std::string> unusable_default_provider_notice(const runtime::catalog::ModelCatalog& catalog,
                                                            const types::KernelConfig& config) {
  const auto model = radur::effective_default_model(config.default_model);
  // The row is null for a provider the table does not know. Such a provider is taken to need a
  // key, and its variable must come from the configuration or the catalogue.
  const auto* row = llm::openai::find_provider(model.provider);
  // The variable is sought from the most specific source to the most general: the configured
  // model, the provider table, then key_variable_of.
  std::string variable = model.api_key_env;
  if (variable.empty() && row != nullptr) variable = std::string(row->api_key_env);
  if (variable.empty()) variable = key_variable_of(catalog, model.provider);
  // A provider that needs no key (a local server, a command-line tool), or
  // whose key is there, is usable as far as the start can tell.
  const bool needs_key = row == nullptr || row->key_required;
  // A variable that is set but blank counts as unset, so a value of mere spaces still produces the
  // notice.
  const auto value = llm::openai::env_value_if_set(variable);
  if (!needs_key || (value && !core::is_blank(*value))) return std::nullopt;
  // Each variable once, in the provider table's order.
  std::set<std::string, std::less<>> seen{variable};
  std::string others;
  for (const auto& entry : llm::openai::provider_table()) {
    if (!entry.key_required || entry.skip_detection || entry.api_key_env.empty()) continue;
    // The insert fails for a name already in the set, which drops repeats as well as the default
    // provider's own variable, put there at the start. With A as the default's variable and A, B,
    // B, C in the table, the text lists "B, C".
    if (!seen.insert(std::string(entry.api_key_env)).second) continue;
    others += others.empty() ? "" : ", ";
    others += entry.api_key_env;
  }
  return fmt::format(
      "No LLM provider is usable: the default provider '{}' needs its own key in {}; set it, or one of {}, or "
      "[default_model] in config.toml",
      model.provider, variable, others.empty() ? std::string("none") : others);
}

}  // namespace corvexa::api::routes::system
