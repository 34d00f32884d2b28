#pragma once

// OpenRouter's model list as catalogue entries. OpenRouter publishes every
// model it routes to, with limits, prices and supported parameters, in one
// public listing; the catalogue keeps the provider "openrouter" as a whole
// snapshot of that listing (a copy built into the program at first, the live
// listing once fetched) instead of a curated file. Pure functions over
// parsed JSON; members of the wrong type count as missing, so nothing here
// fails.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/serde/value.h"
#include "types/model/model_catalog_entry.h"

namespace corvexa::runtime::catalog {

inline constexpr std::string_view kOpenRouterProvider = "openrouter";
// What a listed model without a stated context window is taken to have, and
// the output limit it gets at most when it states none.
inline constexpr std::uint64_t kOpenRouterDefaultContextWindow = 131072;
inline constexpr std::uint64_t kOpenRouterDefaultMaxOutputTokens = 16384;
// The most models one listing may hold (OpenRouter lists a few hundred).
inline constexpr std::size_t kMaxOpenRouterListedModels = 20000;

// The model object's "pricing"/`key` ("prompt" or "completion"): a string
// holding a decimal number, per token. Its value per million tokens when the
// text parses whole to a finite number that is not negative; none otherwise
// (the listing gives "-1" for router models of no fixed price).
std::optional<double> openrouter_price_per_million(const core::serde::Value& model, std::string_view key);

// One catalogue entry "openrouter/<id>" per element of the body's "data"
// array, in order; an element that is no object or has no "id" text that is
// non-blank once trimmed gives none. A body without such an array gives an
// empty list. Duplicates are kept (replace_provider_snapshot drops them).
std::vector<types::ModelCatalogEntry> parse_openrouter_model_entries(const core::serde::Value& body);

// `model` without a leading `provider` and the "/" or ":" after it (exact
// letter case): "openrouter/x" and "openrouter:x" give "x"; `model` whole
// when it does not begin so ("openrouterx/y", "openrouter"). A view into
// `model`.
std::string_view strip_catalog_provider_prefix(std::string_view provider, std::string_view model);

// The copy of OpenRouter's listing the program carries, in the listing's
// own JSON shape; the catalogue starts from it until a live list is fetched.
std::string_view builtin_openrouter_models_json();

}  // namespace corvexa::runtime::catalog
