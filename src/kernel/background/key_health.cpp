#include "kernel/background/key_health.h"

#include <fmt/format.h>

#include "core/env.h"
#include "core/log.h"
#include "core/text.h"
#include "runtime/catalog/model_catalog.h"

namespace corvexa::kernel {

using core::log::Level;

namespace {

bool key_present(const std::string& env) {
  const auto value = core::env_get(env);
  return value && !value->empty() && core::is_valid_utf8(*value);
}

// The variable of `provider`'s key, or none for a local provider.
std::optional<std::string> key_env_of(const types::KernelConfig& config, const std::string& provider,
                                      const std::string& configured) {
  if (runtime::catalog::is_local_provider(provider)) return std::nullopt;
  return configured.empty() ? config.resolve_api_key_env(provider) : configured;
}

}  // namespace

std::vector<std::string> missing_api_keys(const types::KernelConfig& config) {
  std::vector<std::string> missing;
  if (const auto env = key_env_of(config, config.default_model.provider, config.default_model.api_key_env);
      env && !key_present(*env)) {
    missing.push_back(fmt::format("LLM ({}): ${}", config.default_model.provider, *env));
  }
  for (const auto& fallback : config.fallback_providers) {
    if (const auto env = key_env_of(config, fallback.provider, fallback.api_key_env); env && !key_present(*env)) {
      missing.push_back(fmt::format("LLM fallback ({}): ${}", fallback.provider, *env));
    }
  }
  if (const auto search = types::web_search_key(config.web); search && !key_present(search->env)) {
    missing.push_back(fmt::format("Search ({}): ${}", search->label, search->env));
  }
  return missing;
}

std::optional<std::string> report_missing_api_keys(const types::KernelConfig& config) {
  const auto missing = missing_api_keys(config);
  if (missing.empty()) {
    core::log::event(Level::Info, "Startup health check: all configured API keys present");
    return std::nullopt;
  }
  core::log::event(Level::Warn, "Startup health check: missing API keys — affected services may fail",
                   {{"count", missing.size()}});
  std::string joined;
  for (const auto& entry : missing) {
    core::log::event(Level::Warn, "  ↳ " + entry);
    if (!joined.empty()) joined += ", ";
    joined += entry;
  }
  return fmt::format("⚠️ Startup: {} API key(s) missing — {}. Set the env vars and restart.", missing.size(), joined);
}

}  // namespace corvexa::kernel
