#pragma once

// Look-ups of a model within one provider, for the places that know both the
// provider and the model an agent names (its manifest, a routing profile):
// the same model id may exist under several providers with different limits
// and capabilities, and the provider's own entry is the one that counts.

#include <string_view>

#include "runtime/catalog/model_catalog.h"

namespace corvexa::runtime::catalog {

// The provider's entry for `model` (provider and id compared ignoring
// letter case): an operator's custom entry first, else the first match;
// failing that, the provider's entry whose id is exactly the alias's target.
// No display-name match. Null when nothing matches.
const types::ModelCatalogEntry* find_model_for_provider(const ModelCatalog& catalog, std::string_view provider,
                                                        std::string_view model);

// The entry serving a manifest's provider and model: with no provider, the
// plain find_model; else the provider's own entry, then its entry under the
// provider-qualified id ("<provider>/<model>", when the model is not already
// so qualified), then find_model over every provider.
const types::ModelCatalogEntry* find_model_for_manifest(const ModelCatalog& catalog, std::string_view provider,
                                                        std::string_view model);

}  // namespace corvexa::runtime::catalog
