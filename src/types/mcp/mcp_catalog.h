#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/mcp/mcp_catalog_entry.h"

namespace corvexa::types {

// The catalogue directory under the home directory.
inline constexpr std::string_view kMcpCatalogDir = "mcp/catalog";
// The file that makes a sub-directory of the catalogue an entry.
inline constexpr std::string_view kMcpCatalogDirEntryFile = "MCP.toml";
// Catalogue files larger than this are skipped as unreadable.
inline constexpr std::uintmax_t kMaxMcpCatalogFileBytes = 1 << 20;
// Directory entries looked at by one load; the rest are skipped with a warning.
inline constexpr std::size_t kMaxMcpCatalogListing = 4096;

// The MCP server templates of the catalogue directory, keyed by file name
// without ".toml" (or the sub-directory's name). Filled by load() and then
// only read: share a loaded catalogue as a const snapshot and rebuild a new
// one to take edits in; concurrent readers need no lock.
class McpCatalog {
 public:
  explicit McpCatalog(const std::filesystem::path& home_dir) : dir_(home_dir / kMcpCatalogDir) {}

  // Empties the catalogue and reads "mcp/catalog" under `home_dir`: each
  // "*.toml" file and each sub-directory holding "MCP.toml", in listing
  // order. A file that cannot be read is skipped silently; one that does not
  // parse or validate is skipped with a warning naming its key. A later file
  // with an equal key replaces the earlier one. Returns the number of files
  // stored, replaced ones included; 0 when the directory cannot be listed.
  std::size_t load(const std::filesystem::path& home_dir);

  // The entry stored under catalogue key `key` (not its "id"), or nullptr.
  const McpCatalogEntry* get(std::string_view key) const;
  // Every entry, ordered by "id" ascending in byte order.
  std::vector<McpCatalogEntry> list() const;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::map<std::string, McpCatalogEntry, std::less<>> entries_;
};

}  // namespace corvexa::types
