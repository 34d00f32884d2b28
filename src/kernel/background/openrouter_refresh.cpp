/*
 * Fetches a provider's model listing over HTTP and reconciles it into the shared catalogue after
 * an error that says the requested model was not found. The fetch reads one response body twice,
 * into plain ids and into catalogue entries, and succeeds only when both are non-empty. The
 * refresh makes its cheap checks on the calling thread and leaves the network wait to a supervised
 * task. That task owns its base URL and holds the kernel weakly until it runs.
 */
#include "kernel/background/openrouter_refresh.h"

#include <memory>
#include <optional>

#include <fmt/format.h>

#include "core/log.h"
#include "core/serde/json_text.h"
#include "kernel/background/key_probe.h"
#include "kernel/background/provider_probe.h"
#include "kernel/corvexa_kernel.h"
#include "llm/provider_error_text.h"
#include "runtime/catalog/openrouter_models.h"

namespace corvexa::kernel {

namespace {

using core::log::Level;

constexpr std::string_view kProvider = "openrouter";
// The largest model list read (OpenRouter lists a few hundred models).
constexpr std::size_t kMaxListBytes = 16 * 1024 * 1024;

// Whether the listing's "data" array holds no more models than the limit.
bool within_count_limit(const core::serde::Value& body) {
  // A body of another shape passes: only an oversized array is refused here, and the later checks
  // on ids and entries decide about the rest.
  if (!body.is_map()) return true;
  const auto* data = core::serde::find(body.as_map(), "data");
  return data == nullptr || !data->is_array() || data->as_array().size() <= runtime::catalog::kMaxOpenRouterListedModels;
}

}  // namespace

namespace background {

std::expected<runtime::catalog::ProviderModelSnapshot, std::string> fetch_openrouter_model_snapshot(
    const core::http::HttpClient& client, std::string_view base_url) {
  core::http::Request request;
  // A base ending in "/v1/" gives "/v1/models", not "/v1//models".
  request.url = without_trailing_slashes(base_url) + "/models";
  request.max_body_bytes = kMaxListBytes;
  const auto answer = client.send(request);
  if (!answer) return std::unexpected("OpenRouter model request failed: " + answer.error().display());
  if (!answer->is_success()) return std::unexpected(fmt::format("OpenRouter model request returned HTTP {}", answer->status));
  auto body = core::serde::parse_json(answer->body);
  if (!body) return std::unexpected("OpenRouter model response was invalid JSON: " + body.error().display());
  // Counted before the two extractions, so an oversized list is refused without building ids or
  // entries from it.
  if (!within_count_limit(*body)) {
    return std::unexpected(fmt::format("OpenRouter model response listed more than {} models",
                                       runtime::catalog::kMaxOpenRouterListedModels));
  }
  auto ids = extract_available_model_ids(*body);
  if (!ids || ids->empty()) return std::unexpected("OpenRouter model response contained no models");
  auto entries = runtime::catalog::parse_openrouter_model_entries(*body);
  // Ids alone are not enough: without this check a listing with no parsable entry would reach the
  // catalogue as an empty one.
  if (entries.empty()) return std::unexpected("OpenRouter model response contained no usable models");
  return runtime::catalog::ProviderModelSnapshot{std::move(*ids), std::move(entries)};
}

}  // namespace background

void refresh_openrouter_catalog_after_model_not_found(CorvexaKernel& kernel, const types::RadurManifest& manifest,
                                                      const types::CorvexaError& error) {
  if (manifest.model.provider != kProvider) return;
  // The displayed text is what gets classified, so rewording an error can change whether the
  // refresh starts.
  if (llm::classify_error(error.display()).category != llm::ErrorCategory::ModelNotFound) return;
  std::string base_url;
  // A base URL set in the manifest wins even when it is empty; the refresh then stops below
  // instead of falling back to the catalogue.
  if (manifest.model.base_url) {
    base_url = *manifest.model.base_url;
  } else if (const auto* provider = kernel.model_catalog()->get_provider(kProvider)) {
    base_url = provider->base_url;
  }
  if (base_url.empty()) return;
  // The lock yields null when no shared_ptr owns the kernel or its destruction has begun; no task
  // is started then.
  const auto self = kernel.weak_from_this().lock();
  if (!self || kernel.is_shutting_down()) return;
  kernel.supervisor().spawn_supervised(
      background::kOpenRouterErrorRefreshTask,
      [weak = std::weak_ptr<CorvexaKernel>(self), base_url = std::move(base_url)](std::stop_token) {
        // The strong reference is taken only once the task runs, so a queued task does not keep
        // the kernel alive; from here it holds the kernel through the fetch and the update.
        const auto kernel = weak.lock();
        if (!kernel) return;
        // The fetch sets no deadline on its request, so the time limits come from these client
        // options.
        const core::http::HttpClient client(background::probe_client_options());
        auto snapshot = background::fetch_openrouter_model_snapshot(client, base_url);
        if (!snapshot) {
          core::log::event(Level::Warn, "failed to refresh OpenRouter catalog after model-not-found error",
                           {{"error", snapshot.error()}});
          return;
        }
        const std::size_t models = snapshot->entries.size();
        // The change may run again on a fresh copy, so it applies a copy.
        kernel->update_model_catalog([&snapshot](runtime::catalog::ModelCatalog& catalog) {
          catalog.reconcile_live_provider_models(kProvider, *snapshot);
        });
        core::log::event(Level::Info, "refreshed OpenRouter catalog after model-not-found error", {{"models", models}});
      });
}

}  // namespace corvexa::kernel
