#include "runtime/catalog/legacy_cache.h"

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"

namespace corvexa::runtime::catalog {

namespace fs = std::filesystem;

namespace {

struct LegacyPath {
  const char* relative;
  std::string_view label;
  bool directory;
};

constexpr LegacyPath kLegacyPaths[] = {
    {"cache/registry", "duplicate registry checkout", true},
    {"cache/catalog/providers", "cached catalog providers copy", true},
    {"cache/catalog/aliases.toml", "cached aliases.toml copy", false},
};

}  // namespace

void remove_legacy_cache_dirs(const fs::path& home) {
  for (const LegacyPath& legacy : kLegacyPaths) {
    const fs::path path = home / legacy.relative;
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || status.type() == fs::file_type::not_found) continue;
    // A link is removed as itself; nothing beyond it is followed.
    if (!legacy.directory && status.type() != fs::file_type::regular) continue;
    if (legacy.directory) {
      fs::remove_all(path, ec);
    } else {
      fs::remove(path, ec);
    }
    if (ec) {
      core::log::event(core::log::Level::Warn, fmt::format("Failed to remove legacy {}", legacy.label),
                       {{"path", path.string()}, {"error", ec.message()}});
    } else {
      core::log::event(core::log::Level::Info, fmt::format("Removed legacy {}", legacy.label),
                       {{"path", path.string()}});
    }
  }
}

std::size_t adopt_legacy_discover_flags(ModelCatalog& catalog, const fs::path& file) {
  std::vector<std::string> adopted;
  for (const auto& provider : catalog.providers()) {
    if (provider.discover_models && !catalog.provider_discover_preference(provider.id)) adopted.push_back(provider.id);
  }
  if (adopted.empty()) return 0;
  for (const auto& id : adopted) {
    core::log::event(
        core::log::Level::Warn,
        fmt::format("provider {0}: adopting the legacy discover_models = true from its provider file into {1} — no "
                    "preference was recorded for it. From now on the stored preference decides, and editing the "
                    "provider file no longer changes discovery; use PUT /api/providers/{0}/discovery with "
                    "discover_models = false, or delete the {0} entry from that file, to turn discovery off.",
                    id, file.string()));
    (void)catalog.set_provider_discover_preference(id, true);
  }
  if (auto saved = catalog.save_discover_prefs(file); !saved) {
    core::log::event(core::log::Level::Warn, "adopted provider discovery preferences could not be persisted",
                     {{"path", file.string()}, {"e", saved.error()}});
  }
  return adopted.size();
}

}  // namespace corvexa::runtime::catalog
