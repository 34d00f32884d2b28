#include "types/mcp/mcp_catalog.h"

#include <algorithm>
#include <system_error>

#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"

namespace corvexa::types {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTomlSuffix = ".toml";

// The catalogue key and file of one listing entry, or none to skip it.
std::optional<std::pair<std::string, fs::path>> catalogue_file(const fs::directory_entry& item) {
  std::error_code ec;
  const std::string name = item.path().filename().string();
  if (!core::is_valid_utf8(name)) return std::nullopt;
  if (item.is_regular_file(ec) && name.size() >= kTomlSuffix.size() && name.ends_with(kTomlSuffix)) {
    std::string_view key = name;
    while (key.ends_with(kTomlSuffix)) key.remove_suffix(kTomlSuffix.size());
    return std::pair{std::string(key), item.path()};
  }
  if (item.is_directory(ec)) {
    const fs::path file = item.path() / kMcpCatalogDirEntryFile;
    if (fs::is_regular_file(file, ec)) return std::pair{name, file};
  }
  return std::nullopt;
}

}  // namespace

std::size_t McpCatalog::load(const fs::path& home_dir) {
  dir_ = home_dir / kMcpCatalogDir;
  entries_.clear();
  std::error_code ec;
  fs::directory_iterator it(dir_, ec);
  if (ec) return 0;
  std::size_t count = 0;
  std::size_t looked_at = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (++looked_at > kMaxMcpCatalogListing) {
      core::log::event(core::log::Level::Warn, "MCP catalog holds too many entries; the rest are skipped",
                       {{"limit", kMaxMcpCatalogListing}});
      break;
    }
    auto found = catalogue_file(*it);
    if (!found) continue;
    auto& [key, file] = *found;
    std::error_code size_ec;
    const auto size = fs::file_size(file, size_ec);
    if (size_ec || size > kMaxMcpCatalogFileBytes) continue;
    auto text = core::read_file(file);
    if (!text || !core::is_valid_utf8(*text)) continue;
    auto entry = mcp_catalog_entry_from_toml(*text);
    if (!entry) {
      core::log::event(core::log::Level::Warn, "Failed to parse MCP catalog entry '" + key + "': " + entry.error());
      continue;
    }
    if (auto valid = entry->validate(); !valid) {
      core::log::event(core::log::Level::Warn, "Skipping MCP catalog entry '" + key + "': " + valid.error());
      continue;
    }
    entries_.insert_or_assign(std::move(key), std::move(*entry));
    ++count;
  }
  if (count > 0) {
    core::log::event(core::log::Level::Debug, "Loaded " + std::to_string(count) + " MCP catalog entry/entries");
  }
  return count;
}

const McpCatalogEntry* McpCatalog::get(std::string_view key) const {
  const auto found = entries_.find(key);
  return found == entries_.end() ? nullptr : &found->second;
}

std::vector<McpCatalogEntry> McpCatalog::list() const {
  std::vector<McpCatalogEntry> out;
  out.reserve(entries_.size());
  for (const auto& [key, entry] : entries_) out.push_back(entry);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

}  // namespace corvexa::types
