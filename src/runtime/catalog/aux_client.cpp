/*
 * Resolves a side task to a driver by walking its configured "provider:model" entries. resolve
 * starts with the primary driver as its answer and replaces it only if at least one entry
 * survives. For each entry it splits the text, asks build_driver for a driver, then expands the
 * model name; build_driver returns a reason text on failure, which resolve logs before moving on.
 * The survivors form one FallbackChain that shares the exhaustion store. The with_ methods consume
 * the client, so they belong in the construction chain, before it is shared.
 */
#include "runtime/catalog/aux_client.h"

#include <array>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "llm/fallback_chain.h"
#include "llm/openai/driver_factory.h"
#include "runtime/catalog/model_catalog.h"
#include "runtime/catalog/provider_driver_config.h"
#include "types/identity/reserved_env.h"

namespace corvexa::runtime::catalog {

namespace {

using Level = core::log::Level;

struct ModelExpansion {
  std::string_view provider;
  std::string_view written;
  std::string_view used;
};

constexpr std::array<ModelExpansion, 3> kModelExpansions = {{
    {"anthropic", "sonnet", "claude-3-5-sonnet-latest"},
    {"anthropic", "haiku", "claude-3-5-haiku-latest"},
    {"anthropic", "opus", "claude-3-opus-latest"},
}};

// Relies on the task serializing to a JSON string; the result is used only in log lines.
std::string task_name(types::AuxTask task) { return serde::to_json_value(task).get<std::string>(); }

std::string joined(const std::vector<std::string>& names) { return fmt::format("{}", fmt::join(names, ", ")); }

}  // namespace

std::string expand_aux_model(std::string_view provider, std::string_view model) {
  for (const auto& e : kModelExpansions) {
    // Both fields must match exactly, so "opus" under another provider is passed through
    // unchanged.
    if (e.provider == provider && e.written == model) return std::string(e.used);
  }
  return std::string(model);
}

// chains_ must read from config_, because the config parameter has already been moved from. That
// works because config_ is declared before chains_ and so is initialized first. The configuration
// must not be null.
AuxClient::AuxClient(std::shared_ptr<const types::KernelConfig> config, std::shared_ptr<llm::LlmDriver> primary)
    : config_(std::move(config)), primary_(std::move(primary)), chains_(config_->llm.auxiliary) {}

// Callable only on an rvalue; the client moves itself into the result, so the object it was called
// on must not be used afterwards.
AuxClient AuxClient::with_exhaustion_store(std::shared_ptr<llm::ProviderExhaustionStore> store) && {
  exhaustion_ = std::move(store);
  return std::move(*this);
}

AuxClient AuxClient::with_model_catalog(std::shared_ptr<const ModelCatalog> catalog) && {
  catalog_ = std::move(catalog);
  return std::move(*this);
}

std::expected<std::shared_ptr<llm::LlmDriver>, std::string> AuxClient::build_driver(std::string_view provider) const {
  const auto& config = *config_;
  if (!config.providers.is_provider_allowed(provider)) {
    core::log::event(Level::Warn, "Aux LLM provider blocked by org-wide allowlist; skipping slot",
                     {{"provider", provider}, {"allowed", joined(config.providers.allowed)}});
    return std::unexpected(config.providers.rejection_reason(provider));
  }
  if (catalog_ && catalog_->is_suppressed(provider)) {
    return std::unexpected(fmt::format("provider '{}' is suppressed", provider));
  }
  const std::string name(provider);
  // A raw pointer into the catalogue, null when there is no catalogue or it does not know the
  // provider; catalog_ keeps the snapshot alive while it is used.
  const types::ProviderInfo* known = catalog_ ? catalog_->get_provider(provider) : nullptr;
  std::string key_env;
  // Explicit configuration wins: a provider with its own key or auth profile entry ignores the
  // catalogue's variable name. Otherwise the catalogue's name is used, and failing that whatever
  // resolve_api_key_env gives for an unconfigured provider.
  if (config.provider_api_keys.contains(name) || config.auth_profiles.contains(name)) {
    key_env = config.resolve_api_key_env(provider);
  } else if (known != nullptr && !known->api_key_env.empty()) {
    key_env = known->api_key_env;
  } else {
    key_env = config.resolve_api_key_env(provider);
  }
  std::optional<std::string> base_url;
  // The same precedence applies to the URL. With neither source it stays unset and is passed on
  // that way.
  if (const auto url = config.provider_urls.find(name); url != config.provider_urls.end()) {
    base_url = url->second;
  } else if (known != nullptr && !known->base_url.empty()) {
    base_url = known->base_url;
  }
  // The daemon's own variables are never sent to a provider, whatever the
  // configuration derives.
  std::optional<std::string> key = types::is_reserved_env_name(key_env) ? std::nullopt : env_key(key_env);
  // An absent key is not rejected here; it goes on to the factory, whose error text becomes the
  // skip reason.
  auto built = llm::openai::create_driver(driver_config_for(config, provider, std::move(key), std::move(base_url)));
  if (!built) return std::unexpected(built.error().display());
  return std::move(*built);
}

AuxResolution AuxClient::resolve(types::AuxTask task) const {
  const std::string task_text = task_name(task);
  AuxResolution out;
  out.driver = primary_;
  const auto chain = chains_.find(task);
  if (chain == chains_.end() || chain->second.empty()) {
    core::log::event(Level::Debug, "AuxClient: no explicit [llm.auxiliary] entry, inheriting agent fallback chain",
                     {{"task", task_text}});
    return out;
  }
  std::vector<llm::ChainEntry> entries;
  std::vector<std::pair<std::string, std::string>> resolved;
  for (const std::string& spec : chain->second) {
    // Splits at the first colon only, so a model name may contain colons: "openai:ft:x" gives
    // provider "openai" and model "ft:x". Without a colon both parts are empty and the entry is
    // skipped as malformed.
    const auto colon = spec.find(':');
    const std::string_view provider =
        colon == std::string::npos ? std::string_view() : core::trim_white_space(std::string_view(spec).substr(0, colon));
    const std::string_view model =
        colon == std::string::npos ? std::string_view() : core::trim_white_space(std::string_view(spec).substr(colon + 1));
    if (provider.empty() || model.empty()) {
      core::log::event(Level::Warn, "AuxClient: malformed entry, skipping", {{"spec", spec}});
      continue;
    }
    auto driver = build_driver(provider);
    if (!driver) {
      core::log::event(Level::Debug, "AuxClient: chain entry skipped",
                       {{"task", task_text}, {"provider", provider}, {"reason", driver.error()}});
      continue;
    }
    std::string expanded = expand_aux_model(provider, model);
    core::log::event(Level::Debug, "AuxClient: chain entry resolved",
                     {{"task", task_text}, {"provider", provider}, {"model", expanded}});
    // Here expanded is copied, because the next line moves it. The chain entry takes the model
    // first, whereas resolved stores the provider first.
    entries.push_back({expanded, std::string(provider), std::move(*driver)});
    resolved.emplace_back(std::string(provider), std::move(expanded));
  }
  if (entries.empty()) {
    core::log::event(Level::Debug, "AuxClient: every aux entry skipped, falling back to primary", {{"task", task_text}});
    // out has not been touched since the start, so it still holds the primary driver with an empty
    // resolved list.
    return out;
  }
  out.driver = std::make_shared<llm::FallbackChain>(std::move(entries), exhaustion_);
  out.resolved = std::move(resolved);
  out.used_primary = false;
  return out;
}

}  // namespace corvexa::runtime::catalog
