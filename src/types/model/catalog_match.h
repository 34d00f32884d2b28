#pragma once

// Making the many spellings of one model comparable (Claude-Sonnet-4,
// anthropic/claude-sonnet-4-20250514, qwen2.5:7b), and finding the curated
// cloud entry that describes the same model as a discovered or gateway id.
// Pure functions; any thread may call them.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/model/model_catalog_entry.h"

namespace corvexa::types {

// The match keys of `id`, without duplicates: the normalised id (trimmed,
// ASCII lower-cased, "_" and "." turned into "-"), its part after the last
// "/", then for each of those the key without a trailing ":tag" of ASCII
// letters and digits and the key without a trailing "-" and 8 digits. Empty
// for an empty or blank id.
std::vector<std::string> catalog_match_keys(std::string_view id);

// The entry among `entries` that best describes the model `id`: entries of
// tier local or custom and those of the brand gateway are never taken; a hit
// on an entry's own normalised id scores 100, a hit through its other keys or
// its aliases 60; ties go to the higher tier, then to the earlier entry.
// Null when nothing matches.
const ModelCatalogEntry* find_curated_cloud_peer(std::span<const ModelCatalogEntry> entries, std::string_view id);

}  // namespace corvexa::types
