#pragma once

// A provider's whole model list put in place of its catalogue entries. A
// pure function over values; it never fails.

#include <string>
#include <string_view>
#include <vector>

#include "types/model/model_catalog_entry.h"

namespace corvexa::runtime::catalog {

// Puts `snapshot` in place of the provider's entries in `models`: the
// provider's custom models stay (and shadow a snapshot model of their id),
// a model it already had keeps its tier, reasoning echo and aliases, later
// duplicates and other providers' entries are dropped, and the kept entries
// go to the end sorted by id.
void replace_provider_snapshot(std::vector<types::ModelCatalogEntry>& models, std::string_view provider,
                               std::vector<types::ModelCatalogEntry> snapshot);

}  // namespace corvexa::runtime::catalog
