#include "types/config/config_migration.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "types/config/kernel_config.h"

namespace corvexa::types {

namespace {

using serde::Map;
using serde::Value;

constexpr std::string_view kVersionKey = "config_version";
constexpr std::string_view kLegacyApiTable = "api";
constexpr std::array<std::string_view, 3> kLegacyApiKeys{"api_key", "api_listen", "log_level"};

Map::iterator find_entry(Map& map, std::string_view key) {
  return std::find_if(map.begin(), map.end(),
                      [&](const auto& e) { return e.first.is_string() && e.first.as_string() == key; });
}

// Sets `key` to `value`, replacing an existing entry in place; a new entry
// goes where byte order puts it, so a parsed table stays sorted by name.
void put(Map& map, std::string_view key, Value value) {
  if (auto found = find_entry(map, key); found != map.end()) {
    found->second = std::move(value);
    return;
  }
  const auto at = std::find_if(map.begin(), map.end(),
                               [&](const auto& e) { return e.first.is_string() && e.first.as_string() > key; });
  map.emplace(at, Value::string(std::string(key)), std::move(value));
}

}  // namespace

std::optional<std::uint32_t> migration_start_version(const Value& document) {
  if (!document.is_map()) return 1;
  const Value* version = serde::find(document.as_map(), kVersionKey);
  if (!version) return 1;
  if (version->kind() == serde::Kind::UInt) {
    if (version->as_uint() <= 1) return static_cast<std::uint32_t>(version->as_uint());
    return std::nullopt;
  }
  if (version->kind() == serde::Kind::Int) return std::nullopt;  // negative
  return 1;
}

std::expected<std::uint32_t, std::string> run_migrations(Value& document, std::uint32_t from_version) {
  if (from_version == 0) {
    return std::unexpected(fmt::format("No migration defined for config version {} -> {}", 0, 1));
  }
  if (!document.is_map()) return kConfigVersion;
  Map& root = document.as_map();
  if (auto api = find_entry(root, kLegacyApiTable); api != root.end() && api->second.is_map()) {
    Value legacy = std::move(api->second);
    root.erase(api);
    for (std::string_view key : kLegacyApiKeys) {
      if (find_entry(root, key) != root.end()) continue;  // the top level wins
      if (const Value* moved = serde::find(legacy.as_map(), key)) put(root, key, *moved);
    }
  }
  put(root, kVersionKey, Value::uinteger(kConfigVersion));
  return kConfigVersion;
}

}  // namespace corvexa::types
