/*
 * Reduces model ids to comparable keys and uses them to pick the curated entry closest to a given
 * id. Both the wanted id and each entry's id and aliases pass through the same key builder, so
 * spellings meet in one normal form. An entry scores by its best shared key, and tier weight only
 * separates equal scores.
 */
#include "types/model/catalog_match.h"

#include <algorithm>

#include "core/text.h"

namespace corvexa::types {
namespace {

constexpr int kOwnIdScore = 100;
constexpr int kOtherKeyScore = 60;
constexpr std::size_t kDateDigits = 8;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

void add_unique(std::vector<std::string>& keys, std::string key) {
  if (std::ranges::find(keys, key) == keys.end()) keys.push_back(std::move(key));
}

// "name:tag" with a tag of letters and digits gives "name".
std::optional<std::string> without_tag(std::string_view key) {
  const std::size_t colon = key.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == key.size()) return std::nullopt;
  // A tag with other characters stays: "qwen2-5:7b" gives "qwen2-5", but "qwen2-5:7b-instruct" is
  // left whole.
  if (!std::all_of(key.begin() + static_cast<std::ptrdiff_t>(colon) + 1, key.end(), is_ascii_alnum)) return std::nullopt;
  return std::string(key.substr(0, colon));
}

// "name-20250514" gives "name".
std::optional<std::string> without_date(std::string_view key) {
  const std::size_t dash = key.rfind('-');
  if (dash == std::string_view::npos || key.size() - dash - 1 != kDateDigits) return std::nullopt;
  if (!std::all_of(key.begin() + static_cast<std::ptrdiff_t>(dash) + 1, key.end(), is_ascii_digit)) return std::nullopt;
  return std::string(key.substr(0, dash));
}

int tier_weight(ModelTier tier) {
  switch (tier) {
    case ModelTier::Frontier: return 5;
    case ModelTier::Smart: return 4;
    case ModelTier::Balanced: return 3;
    case ModelTier::Fast: return 2;
    default: return 0;
  }
}

}  // namespace

std::vector<std::string> catalog_match_keys(std::string_view id) {
  std::string normal = core::ascii_lower(core::trim_white_space(id));
  // Done before the suffixes are cut, so a date joined by "_" or "." is recognised as well.
  std::ranges::replace(normal, '_', '-');
  std::ranges::replace(normal, '.', '-');
  std::vector<std::string> keys;
  if (normal.empty()) return keys;
  keys.push_back(normal);
  const std::size_t slash = normal.rfind('/');
  if (slash != std::string::npos) {
    std::string tail = normal.substr(slash + 1);
    if (!tail.empty() && tail != normal) keys.push_back(std::move(tail));
  }
  // Iterates over a copy because add_unique may reallocate `keys`. It also limits each key to one
  // cut: "name-20250514:tag" gives "name-20250514", not "name".
  const std::vector<std::string> bases = keys;
  for (const std::string& key : bases) {
    if (auto reduced = without_tag(key)) add_unique(keys, std::move(*reduced));
    if (auto reduced = without_date(key)) add_unique(keys, std::move(*reduced));
  }
  return keys;
}

const ModelCatalogEntry* find_curated_cloud_peer(std::span<const ModelCatalogEntry> entries, std::string_view id) {
  const std::vector<std::string> wanted = catalog_match_keys(id);
  if (wanted.empty() || entries.empty()) return nullptr;
  const auto is_wanted = [&](const std::string& key) { return std::ranges::find(wanted, key) != wanted.end(); };
  const ModelCatalogEntry* best = nullptr;
  int best_score = 0;
  int best_weight = 0;
  for (const ModelCatalogEntry& entry : entries) {
    if (entry.tier == ModelTier::Local || entry.tier == ModelTier::Custom) continue;
    if (core::ascii_iequals(entry.provider, "ostrel")) continue;
    std::vector<std::string> keys = catalog_match_keys(entry.id);
    // The normalised id comes first in the key list; it is copied before the aliases' keys are
    // appended, which may move the elements.
    const std::string own = keys.empty() ? std::string() : keys.front();
    for (const std::string& alias : entry.aliases) {
      for (std::string& key : catalog_match_keys(alias)) keys.push_back(std::move(key));
    }
    int score = 0;
    for (const std::string& key : keys) {
      // The maximum keeps a 100 from being lowered by a later 60. The entry's own id may equal any
      // wanted key: "openai/gpt-4o" also yields "gpt-4o", so an entry with that id scores 100.
      if (is_wanted(key)) score = std::max(score, !own.empty() && key == own ? kOwnIdScore : kOtherKeyScore);
    }
    if (score == 0) continue;
    const int weight = tier_weight(entry.tier);
    // Strict comparisons keep the earlier entry on a full tie. A fast entry with 100 beats a
    // frontier entry with 60.
    if (!best || score > best_score || (score == best_score && weight > best_weight)) {
      // Points into the caller's span, so the result is valid only as long as those entries.
      best = &entry;
      best_score = score;
      best_weight = weight;
    }
  }
  return best;
}

}  // namespace corvexa::types
