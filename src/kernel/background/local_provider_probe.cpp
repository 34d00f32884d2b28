#include "kernel/background/local_provider_probe.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "core/env.h"
#include "core/log.h"
#include "core/text.h"
#include "kernel/corvexa_kernel.h"
#include "types/model/provider_catalog.h"

namespace corvexa::kernel::background {

namespace {

namespace log = core::log;

// The key a provider's probe carries: the variable its catalogue entry
// names, else the provider's default one; none when unset or blank.
std::optional<std::string> probe_key(const runtime::catalog::ModelCatalog& catalog, const std::string& provider) {
  const types::ProviderInfo* info = catalog.get_provider(provider);
  std::string variable = info != nullptr ? std::string(core::trim_white_space(info->api_key_env)) : std::string();
  if (variable.empty()) variable = types::default_api_key_env(provider);
  auto value = core::env_get(variable);
  if (!value || core::trim_white_space(*value).empty()) return std::nullopt;
  return value;
}

}  // namespace

ProbeResult probe_and_update_local_provider(CorvexaKernel& kernel, const core::http::HttpClient& client,
                                            const std::string& provider, const std::string& base_url,
                                            bool configured, std::stop_token stop) {
  const auto key = probe_key(*kernel.model_catalog(), provider);
  ProbeResult result = probe_provider(client, provider, base_url, key, std::move(stop));
  if (result.reachable) {
    log::event(log::Level::Info, "Local provider online",
               {{"provider", provider}, {"models", result.models.size()}, {"latency_ms", result.latency_ms}});
    // Prices are shown in each provider's billing currency, through the
    // operator's `[fx]` rates as they are now.
    const types::FxConfig fx = kernel.config_snapshot()->fx;
    kernel.update_model_catalog([&](runtime::catalog::ModelCatalog& catalog) {
      catalog.apply_fx(fx);
      if (!catalog.is_suppressed(provider)) catalog.set_provider_auth_status(provider, types::AuthStatus::NotRequired);
      if (!result.models.empty()) catalog.merge_discovered_models(provider, result.discovered_model_info);
    });
    return result;
  }
  const std::string error = result.error_message.value_or("unknown");
  if (configured) {
    log::event(log::Level::Warn, "Configured local provider offline", {{"provider", provider}, {"error", error}});
  } else {
    log::event(log::Level::Debug, "Local provider offline (not configured as default/fallback)",
               {{"provider", provider}, {"error", error}});
  }
  kernel.update_model_catalog([&](runtime::catalog::ModelCatalog& catalog) {
    if (!catalog.is_suppressed(provider)) catalog.set_provider_auth_status(provider, types::AuthStatus::LocalOffline);
  });
  return result;
}

void run_local_provider_probe_pass(CorvexaKernel& kernel, const core::http::HttpClient& client,
                                   const std::set<std::string>& configured, std::stop_token stop) {
  const auto targets = kernel.model_catalog()->local_provider_probe_targets();
  for (std::size_t first = 0; first < targets.size(); first += kMaxConcurrentProbes) {
    std::vector<std::jthread> probes;
    for (std::size_t i = first; i < std::min(targets.size(), first + kMaxConcurrentProbes); ++i) {
      const auto& [provider, base_url] = targets[i];
      const bool is_configured = configured.contains(core::to_lower(provider));
      probes.emplace_back([&kernel, &client, &provider, &base_url, is_configured, stop] {
        probe_and_update_local_provider(kernel, client, provider, base_url, is_configured, stop);
      });
    }
  }  // each batch joins as its threads go out of scope
}

}  // namespace corvexa::kernel::background
