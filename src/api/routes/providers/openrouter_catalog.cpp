#include "api/routes/providers/openrouter_catalog.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "api/routes/providers/provider_helpers.h"
#include "core/http/http_client.h"
#include "core/log.h"
#include "core/serde/json_text.h"
#include "kernel/background/openrouter_refresh.h"
#include "runtime/catalog/openrouter_models.h"

namespace corvexa::api::routes::providers::openrouter_catalog {

namespace {

using runtime::catalog::ModelCatalog;
using runtime::catalog::ProviderModelSnapshot;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kProvider = "openrouter";
constexpr std::chrono::seconds kRetryWindow{60};

// One refresh per base URL at a time: none while one runs (an empty
// instant), none within the retry window after a success.
std::mutex& attempts_lock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, std::optional<Clock::time_point>>& attempts() {
  static std::map<std::string, std::optional<Clock::time_point>> map;
  return map;
}

bool provider_is_configured(const ModelCatalog& catalog) {
  const auto* provider = catalog.get_provider(kProvider);
  if (provider == nullptr) return false;
  using S = types::AuthStatus;
  const S status = provider->auth_status;
  return status == S::ValidatedKey || status == S::Configured || status == S::AutoDetected || status == S::InvalidKey;
}

}  // namespace

std::expected<ProviderModelSnapshot, std::string> fetch_openrouter_model_snapshot_with_client(
    const core::http::HttpClient& client, std::string_view base_url) {
  return kernel::background::fetch_openrouter_model_snapshot(client, base_url);
}


bool needs_initial_refresh(kernel::CataloguePort& catalogue) {
  const auto catalog = catalogue.model_catalog();
  return provider_is_configured(*catalog) && !catalog->has_live_models(kProvider);
}

std::expected<std::size_t, std::string> refresh_now(kernel::CataloguePort& catalogue) {
  std::string base_url;
  if (const auto* provider = catalogue.model_catalog()->get_provider(kProvider)) base_url = provider->base_url;
  if (base_url.empty()) return std::unexpected("OpenRouter base URL is not configured");
  {
    std::lock_guard lock(attempts_lock());
    auto [it, fresh] = attempts().try_emplace(base_url, std::nullopt);
    if (!fresh) {
      if (!it->second) return std::unexpected("OpenRouter catalog refresh is already in progress");
      if (Clock::now() - *it->second < kRetryWindow) {
        return std::unexpected("OpenRouter catalog refresh is in the 60-second retry window");
      }
      it->second.reset();
    }
  }
  auto snapshot = fetch_openrouter_model_snapshot_with_client(probe_client(), base_url);
  std::lock_guard lock(attempts_lock());
  if (!snapshot) {
    attempts().erase(base_url);
    return std::unexpected(snapshot.error());
  }
  const std::size_t stored = snapshot->entries.size();
  // The change may run again on a fresh copy, so it applies a copy.
  catalogue.update_model_catalog(
      [&snapshot](ModelCatalog& catalog) { catalog.reconcile_live_provider_models(kProvider, *snapshot); });
  attempts()[base_url] = Clock::now();
  return stored;
}

std::expected<std::size_t, std::string> refresh_if_stale(kernel::CataloguePort& catalogue) {
  {
    const auto catalog = catalogue.model_catalog();
    if (!provider_is_configured(*catalog) || !catalog->live_provider_models_are_stale(kProvider)) return 0;
  }
  return refresh_now(catalogue);
}

std::expected<std::size_t, std::string> refresh_if_missing(kernel::CataloguePort& catalogue) {
  if (!needs_initial_refresh(catalogue)) return 0;
  return refresh_now(catalogue);
}

void refresh_if_missing_in_background(const std::shared_ptr<kernel::CataloguePort>& catalogue) {
  if (!catalogue || !needs_initial_refresh(*catalogue)) return;
  // The task holds the kernel only weakly, so a stopping daemon is not
  // kept alive by a refresh that has not begun.
  std::thread([weak = std::weak_ptr<kernel::CataloguePort>(catalogue)] {
    const auto held = weak.lock();
    if (!held) return;
    if (auto done = refresh_if_missing(*held); !done) {
      core::log::event(core::log::Level::Warn, "OpenRouter live catalog background refresh failed",
                       {{"error", done.error()}});
    }
  }).detach();
}

}  // namespace corvexa::api::routes::providers::openrouter_catalog
