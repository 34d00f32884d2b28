#pragma once

// OpenRouter's live model list, kept in step with the catalogue: triggers
// that decide from the catalogue alone whether a refresh is due, and the
// refresh itself (one unauthenticated GET of "<base>/models", whose models
// replace OpenRouter's catalogue entries and whose ids become its live
// list). One refresh per base URL runs at a time, and none within 60 seconds
// of a success.
//
// Threading: every function may run on any handler thread; the refreshes
// block on the network (the shared probe client's 8 s bound).

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/http/http_client.h"

#include "kernel/api/catalogue_port.h"

namespace corvexa::api::routes::providers::openrouter_catalog {

// Blocking: one GET of "<base_url>/models" (trailing "/" ignored) with no
// credential; the listed ids and one catalogue entry per usable model. Fails
// with "OpenRouter model request failed: ...", "... returned HTTP {status}",
// "... was invalid JSON: ...", "... listed more than {limit} models",
// "... contained no models" or "... contained no usable models".
std::expected<runtime::catalog::ProviderModelSnapshot, std::string> fetch_openrouter_model_snapshot_with_client(
    const core::http::HttpClient& client, std::string_view base_url);

// True when OpenRouter is configured and no live list was ever recorded.
bool needs_initial_refresh(kernel::CataloguePort& catalogue);
// The number of models stored, or the failure's text.
std::expected<std::size_t, std::string> refresh_now(kernel::CataloguePort& catalogue);
// refresh_now when OpenRouter is configured and its list is stale; else 0.
std::expected<std::size_t, std::string> refresh_if_stale(kernel::CataloguePort& catalogue);
// refresh_now when needs_initial_refresh holds; else 0.
std::expected<std::size_t, std::string> refresh_if_missing(kernel::CataloguePort& catalogue);
// Returns at once; when needs_initial_refresh holds, a task of its own runs
// refresh_if_missing and logs a failure.
void refresh_if_missing_in_background(const std::shared_ptr<kernel::CataloguePort>& catalogue);

}  // namespace corvexa::api::routes::providers::openrouter_catalog
