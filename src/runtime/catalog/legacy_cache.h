#pragma once

// What older catalogue layouts left behind, taken care of at boot: copies
// of the registry checkout and of the provider files under `<home>/cache`
// (the catalogue now reads `<home>/registry` alone, so those copies only go
// stale), and the discovery switches provider files carried before the
// operator's stored preferences decided.

#include <cstddef>
#include <filesystem>

#include "runtime/catalog/model_catalog.h"

namespace corvexa::runtime::catalog {

// Removes `<home>/cache/registry`, `<home>/cache/catalog/providers` and the
// regular file `<home>/cache/catalog/aliases.toml` when present; the folder
// `<home>/cache/catalog` and its sync marker stay. Never fails: each removal
// logs what it did or why it could not.
void remove_legacy_cache_dirs(const std::filesystem::path& home);

// Records true for every provider of `catalog` whose file turns discovery on
// and that has no stored preference, and saves the preferences to `file` (a
// failed save only warns; the adoption holds in memory); how many were
// adopted. Nothing is written when there are none.
std::size_t adopt_legacy_discover_flags(ModelCatalog& catalog, const std::filesystem::path& file);

}  // namespace corvexa::runtime::catalog
