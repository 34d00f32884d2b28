#include "kernel/background/key_validation.h"

#include <thread>
#include <utility>

#include "core/env.h"
#include "core/log.h"
#include "core/text.h"
#include "kernel/background/key_probe.h"
#include "kernel/background/openrouter_refresh.h"
#include "kernel/background/provider_probe.h"
#include "kernel/corvexa_kernel.h"
#include "llm/openai/provider_table.h"
#include "runtime/catalog/openrouter_models.h"

namespace corvexa::kernel::background {

namespace {

namespace log = core::log;

constexpr std::string_view kKeyValidationTask = "provider_key_validation";

std::string_view verdict_text(const std::optional<bool>& valid) {
  if (!valid) return "undetermined";
  return *valid ? "valid" : "invalid";
}

}  // namespace

std::vector<KeyProbeCandidate> key_probe_candidates(const runtime::catalog::ModelCatalog& catalog) {
  std::vector<KeyProbeCandidate> candidates;
  for (const auto& provider : catalog.providers()) {
    const bool keyed =
        provider.auth_status == types::AuthStatus::Configured || provider.auth_status == types::AuthStatus::AutoDetected;
    if (!keyed || catalog.is_suppressed(provider.id) || provider.base_url.empty()) continue;
    candidates.push_back({provider.id, provider.base_url, provider.api_key_env});
  }
  return candidates;
}

std::optional<std::string> candidate_key(const KeyProbeCandidate& candidate) {
  std::vector<std::string_view> variables;
  if (const auto* row = llm::openai::find_provider(candidate.provider)) {
    variables.push_back(row->api_key_env);
    if (row->has_fallback_key_env()) variables.push_back(row->fallback_key_env);
  }
  variables.push_back(candidate.api_key_env);
  for (const std::string_view variable : variables) {
    if (variable.empty()) continue;
    auto value = core::env_get(variable);
    if (value && !core::trim_white_space(*value).empty()) return value;
  }
  return std::nullopt;
}

namespace {

constexpr std::string_view kFreeModelDelistedReason = "the previous free model is no longer listed by the provider";

// A free OpenRouter default that OpenRouter took the key for but no longer
// lists moves, with the agents that follow it, to the closest free model it
// does list. OpenRouter's key answer lists no models, so its listing is
// fetched here, and only while the default is a free OpenRouter model.
void migrate_delisted_free_default(CorvexaKernel& kernel, const core::http::HttpClient& client,
                                   const KeyProbeCandidate& candidate) {
  const types::DefaultModelConfig current = kernel.config_snapshot()->default_model;
  if (current.provider != candidate.provider || !runtime::catalog::is_free_openrouter_model(current.model)) return;
  auto snapshot = fetch_openrouter_model_snapshot(client, candidate.base_url);
  if (!snapshot) {
    log::event(log::Level::Warn, "OpenRouter model list unavailable; the free default model is not checked",
               {{"error", snapshot.error()}});
    return;
  }
  kernel.update_model_catalog([&](runtime::catalog::ModelCatalog& catalog) {
    catalog.reconcile_live_provider_models(candidate.provider, *snapshot);
  });
  const auto catalog = kernel.model_catalog();
  // The live list decides: a configured default may also stand in the
  // catalogue as an entry of its own.
  if (!catalog || catalog->live_model_availability(current.provider, current.model) != false) return;
  const auto replacement = catalog->closest_free_openrouter_model(current.model);
  if (!replacement) return;
  types::KernelConfig config = *kernel.config_snapshot();
  config.default_model.model = *replacement;
  const types::DefaultModelConfig next = config.default_model;
  kernel.replace_config(std::move(config));
  const auto stayed = kernel.sync_default_model_agents(current.provider, current.model, next);
  if (!stayed.empty()) {
    log::event(log::Level::Warn, "some agents could not be migrated from a delisted OpenRouter free model",
               {{"agents", stayed.size()}});
  }
  kernel.notify_model_migrated("system", current.provider, current.model, *replacement, kFreeModelDelistedReason);
}

}  // namespace

void validate_provider_key(CorvexaKernel& kernel, const core::http::HttpClient& client,
                           const KeyProbeCandidate& candidate, std::stop_token stop) {
  const auto key = candidate_key(candidate);
  if (!key) return;
  KeyProbeOutcome outcome = probe_api_key(client, candidate.provider, candidate.base_url, *key, std::move(stop));
  log::event(log::Level::Info, "provider key validation result",
             {{"provider", candidate.provider},
              {"result", verdict_text(outcome.valid)},
              {"models", outcome.model_ids.size()}});
  if (!outcome.valid) return;
  kernel.update_model_catalog([&](runtime::catalog::ModelCatalog& catalog) {
    if (catalog.is_suppressed(candidate.provider)) return;
    catalog.set_provider_auth_status(candidate.provider,
                                     *outcome.valid ? types::AuthStatus::ValidatedKey : types::AuthStatus::InvalidKey);
    if (*outcome.valid && outcome.models_listed) {
      catalog.set_provider_available_models(candidate.provider, outcome.model_ids);
    }
  });
  if (*outcome.valid && core::to_lower(candidate.provider) == runtime::catalog::kOpenRouterProvider) {
    migrate_delisted_free_default(kernel, client, candidate);
  }
}

void spawn_key_validation(const std::shared_ptr<CorvexaKernel>& kernel) {
  auto candidates = key_probe_candidates(*kernel->model_catalog());
  if (candidates.empty()) return;
  kernel->supervisor().spawn_supervised(
      kKeyValidationTask,
      [weak = std::weak_ptr<CorvexaKernel>(kernel), candidates = std::move(candidates)](std::stop_token stop) {
        const core::http::HttpClient client(probe_client_options());
        std::vector<std::jthread> probes;
        probes.reserve(candidates.size());
        for (const auto& candidate : candidates) {
          probes.emplace_back([&weak, &client, &candidate, stop] {
            if (const auto held = weak.lock()) validate_provider_key(*held, client, candidate, stop);
          });
        }
      });  // the probes join here, before the client goes
}

}  // namespace corvexa::kernel::background
