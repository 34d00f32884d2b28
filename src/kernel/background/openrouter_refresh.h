#pragma once

// OpenRouter's model list, fetched and put into the model catalogue: the
// one fetch the provider routes and the kernel share, and the refresh a
// turn starts when OpenRouter answered that the agent's model does not
// exist (a withdrawn or renamed model then shows in the catalogue without a
// restart).
//
// Threading: plain functions; the fetch blocks on the network.

#include <expected>
#include <string>
#include <string_view>

#include "core/http/http_client.h"
#include "runtime/catalog/model_catalog.h"
#include "types/error.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::kernel {

class CorvexaKernel;

namespace background {

// The name of the supervised task a model-not-found error starts.
inline constexpr std::string_view kOpenRouterErrorRefreshTask = "openrouter_catalog_error_refresh";

// Blocking: one GET of "<base_url>/models" (trailing "/" ignored) with no
// credential; the listed ids and one catalogue entry per usable model. Fails
// with "OpenRouter model request failed: ...", "... returned HTTP {status}",
// "... was invalid JSON: ...", "... listed more than {limit} models",
// "... contained no models" or "... contained no usable models".
std::expected<runtime::catalog::ProviderModelSnapshot, std::string> fetch_openrouter_model_snapshot(
    const core::http::HttpClient& client, std::string_view base_url);

}  // namespace background

// Non-blocking. When `manifest`'s provider is "openrouter" and `error`
// says the model was not found, starts the supervised task that fetches
// the list (from the manifest's base URL, else the catalogue's) and
// reconciles it into the catalogue, logging the outcome; otherwise does
// nothing.
void refresh_openrouter_catalog_after_model_not_found(CorvexaKernel& kernel, const types::RadurManifest& manifest,
                                                      const types::CorvexaError& error);

}  // namespace corvexa::kernel
