#pragma once

// The two gateways' live catalogues, kept in step with the catalogue as
// OpenRouter's is (openrouter_catalog.h): the relay-key gateway "tovrinet"
// (USD, key from the environment or from the gateway's own sign-in tool) and
// the brand gateway "ostrel" (billed in RUB, key from the environment). Each
// refresh fetches "<base>/models" with the key and the public pricing feed
// "<origin>/api/pricing", builds one catalogue entry per listed model and
// puts them in place of the gateway's entries. One attempt per base URL per
// 60 seconds.
//
// Threading: any handler thread; the refreshes block on the network (the
// shared probe client's 8 s bound) and, when managed, on the sign-in tool.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "kernel/api/catalogue_port.h"

namespace corvexa::api::routes::providers {

namespace tovrinet_catalog {

// Not suppressed, in the catalogue, and its key usable, or its managed
// credential merely missing for now.
bool catalog_provider_is_configured(const runtime::catalog::ModelCatalog& catalog);
bool needs_initial_refresh(kernel::CataloguePort& catalogue);
// The number of entries built, or the failure's text.
std::expected<std::size_t, std::string> refresh_now(kernel::CataloguePort& catalogue);
std::expected<std::size_t, std::string> refresh_if_stale(kernel::CataloguePort& catalogue);
void refresh_if_missing_in_background(const std::shared_ptr<kernel::CataloguePort>& catalogue);

}  // namespace tovrinet_catalog

namespace ostrel_catalog {

bool needs_initial_refresh(kernel::CataloguePort& catalogue);
std::expected<std::size_t, std::string> refresh_now(kernel::CataloguePort& catalogue);
std::expected<std::size_t, std::string> refresh_if_stale(kernel::CataloguePort& catalogue);
std::expected<std::size_t, std::string> refresh_if_missing(kernel::CataloguePort& catalogue);
void refresh_if_missing_in_background(const std::shared_ptr<kernel::CataloguePort>& catalogue);

}  // namespace ostrel_catalog

}  // namespace corvexa::api::routes::providers
