#include "kernel/send/memory_extraction.h"

#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/drivers/driver_resolution.h"
#include "runtime/catalog/model_catalog.h"
#include "runtime/recall/llm_memory_extractor.h"

namespace corvexa::kernel {

namespace {

using Level = core::log::Level;

struct CachedExtractor {
  std::shared_ptr<llm::LlmDriver> driver;
  std::shared_ptr<runtime::recall::LlmMemoryExtractor> extractor;
};

}  // namespace

ExtractionTarget parse_extraction_model(std::string_view spec) {
  for (const char separator : {':', '/'}) {
    const std::size_t at = spec.find(separator);
    if (at == std::string_view::npos) continue;
    if (at + 1 == spec.size()) return {{}, std::string(spec)};
    return {std::string(spec.substr(0, at)), std::string(spec.substr(at + 1))};
  }
  return {{}, std::string(spec)};
}

std::shared_ptr<const types::MemoryExtractor> turn_model_extractor(CorvexaKernel& kernel,
                                                                   const types::KernelConfig& config,
                                                                   const types::RadurManifest& manifest) {
  // The agent's own model, else the configured one; a blank text names
  // none, so an agent that clears its own falls back to the configured.
  const auto named = [](const std::optional<std::string>& spec) {
    return spec && !core::trim_white_space(*spec).empty();
  };
  const std::optional<std::string>& spec = named(manifest.proactive_memory.extraction_model)
                                               ? manifest.proactive_memory.extraction_model
                                               : config.proactive_memory.extraction_model;
  if (!named(spec)) return nullptr;
  const ExtractionTarget target = parse_extraction_model(core::trim_white_space(*spec));

  // The driver comes from the same resolution as an agent's, on a manifest
  // that names only the extraction provider.
  types::RadurManifest on_target;
  on_target.model.provider = target.provider.empty() ? config.default_model.provider : target.provider;
  on_target.model.model = target.model;
  if (on_target.model.provider == config.default_model.provider) {
    on_target.model.api_key_env = config.default_model.api_key_env;
    on_target.model.base_url = config.default_model.base_url;
  }
  on_target.fallback_models = std::vector<types::FallbackModel>{};

  static std::mutex mutex;
  static std::map<std::string, CachedExtractor> extractors;
  // One extractor per kernel, target and endpoint: a reloaded endpoint or
  // key variable gets a fresh driver.
  const auto url = config.provider_urls.find(on_target.model.provider);
  const std::string key = fmt::format("{}|{}|{}|{}|{}|{}", static_cast<const void*>(&kernel), on_target.model.provider,
                                      target.model, url == config.provider_urls.end() ? "" : url->second,
                                      on_target.model.api_key_env.value_or(""), on_target.model.base_url.value_or(""));
  std::lock_guard lock(mutex);
  CachedExtractor& cached = extractors[key];
  if (!cached.extractor) {
    auto driver = resolve_driver_for_owner(config, on_target, kernel.driver_wiring());
    if (!driver) {
      core::log::event(Level::Warn,
                       "proactive_memory: extraction model driver unavailable; using the rule-based extractor",
                       {{"extraction_model", *spec}, {"error", driver.error().display()}});
      return nullptr;
    }
    auto catalog = kernel.model_catalog();
    auto echo = [catalog](std::string_view model) {
      const auto* known = catalog ? catalog->find_model(model) : nullptr;
      return known ? known->reasoning_echo_policy : types::ModelCatalogEntry{}.reasoning_echo_policy;
    };
    cached.driver = *driver;
    cached.extractor = std::make_shared<runtime::recall::LlmMemoryExtractor>(target.model, *driver,
                                                                             config.prompt_caching, std::move(echo));
    core::log::event(Level::Info, "Proactive memory: model-driven extractor",
                     {{"provider", on_target.model.provider}, {"model", target.model}});
  }
  return cached.extractor;
}

}  // namespace corvexa::kernel
