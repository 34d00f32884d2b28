/*
 * Rearranges agent folders with two directory walks and adds a filter for backup files. Each walk
 * passes an entry through a chain of checks and renames it only when the last one holds, so a
 * rerun finds nothing to do for what was already moved. Filesystem errors come back in error
 * codes: an unreadable directory ends the walk, while a bad entry is skipped. The functions share
 * no state beyond the manifest's file name.
 */
#include "kernel/registry/dir_migrations.h"

#include <system_error>

#include "core/fs.h"
#include "core/fs_capped.h"
#include "core/log.h"
#include "core/text.h"
#include "types/manifest/forms/radur_manifest_toml.h"

namespace corvexa::kernel {

namespace fs = std::filesystem;
using Level = core::log::Level;

namespace {

constexpr std::string_view kManifest = "radur.toml";
// A split manifest is read whole; anything larger is not one.
constexpr std::uintmax_t kMaxManifestBytes = 1024 * 1024;

// Looks at the path itself, so a symbolic link whose target is gone still counts as present and
// its name is not taken for a free one.
bool exists_no_follow(const fs::path& path) {
  std::error_code code;
  return fs::exists(fs::symlink_status(path, code));
}

}  // namespace

void migrate_legacy_radur_dirs(const fs::path& home, const fs::path& radur_workspaces) {
  const fs::path legacy = home / "agents";
  std::error_code code;
  if (!fs::is_directory(legacy, code)) return;
  fs::directory_iterator it(legacy, code);
  if (code) return;
  std::size_t moved = 0;
  // A range loop would advance with ++, which throws on a read error; increment(code) ends the
  // walk instead.
  for (auto entry = fs::begin(it); entry != fs::end(it); entry.increment(code)) {
    if (code) break;
    const fs::path src = entry->path();
    std::error_code ec;
    if (!fs::is_directory(src, ec) || !exists_no_follow(src / kManifest)) continue;
    // With an empty name the destination would be the workspaces directory itself.
    if (src.filename().empty()) continue;
    const fs::path dest = radur_workspaces / src.filename();
    // Checked first because a POSIX rename silently replaces an empty directory.
    if (exists_no_follow(dest)) {
      core::log::event(Level::Warn, "Legacy agent dir skipped — destination already exists",
                       {{"src", src.string()}, {"dest", dest.string()}});
      continue;
    }
    fs::create_directories(dest.parent_path(), ec);
    // The result of creating the parent is dropped on purpose: if the parent is missing, the
    // rename fails too, and its warning covers both cases.
    ec.clear();
    fs::rename(src, dest, ec);
    if (ec) {
      core::log::event(Level::Warn, "Failed to migrate legacy agent dir: " + ec.message(),
                       {{"src", src.string()}, {"dest", dest.string()}});
      continue;
    }
    ++moved;
    core::log::event(Level::Info, "Migrated legacy agent dir", {{"src", src.string()}, {"dest", dest.string()}});
  }
  if (moved > 0) {
    std::error_code ignored;
    fs::remove(legacy, ignored);  // only when empty: a plain folder removal
  }
}

void migrate_split_manifest_dirs(const fs::path& radur_workspaces) {
  std::error_code code;
  fs::directory_iterator it(radur_workspaces, code);
  if (code) return;
  for (auto entry = fs::begin(it); entry != fs::end(it); entry.increment(code)) {
    if (code) break;
    const fs::path dir = entry->path();
    const fs::path manifest_path = dir / kManifest;
    std::error_code ec;
    if (!fs::is_directory(dir, ec) || !fs::is_regular_file(manifest_path, ec)) continue;

    // Only the manifest is moved and its folder is then removed, so a folder holding anything else
    // must stay as it is.
    bool alone = true;
    fs::directory_iterator inner(dir, ec);
    if (ec) continue;
    for (auto item = fs::begin(inner); item != fs::end(inner); item.increment(ec)) {
      if (ec) break;
      if (item->path() != manifest_path) {
        alone = false;
        break;
      }
    }
    if (!alone) continue;

    auto text = core::read_file_capped(manifest_path, kMaxManifestBytes);
    if (!text) continue;
    auto manifest = types::manifest_from_toml_text(*text);
    if (!manifest || !manifest->workspace) continue;
    // Normalizing first folds ".." away, so with workspaces in "/w/agents" the value
    // "/w/agents/a/../../x" is tested as "/w/x".
    const fs::path workspace = fs::path(*manifest->workspace).lexically_normal();
    if (!workspace.is_absolute() || !core::is_within(radur_workspaces, workspace) || workspace == dir) continue;
    const fs::path dest = workspace / kManifest;
    // A rename would overwrite an existing manifest and does not create folders, so the target
    // must be free and the workspace already there.
    if (exists_no_follow(dest) || !fs::is_directory(workspace, ec)) continue;
    fs::rename(manifest_path, dest, ec);
    if (ec) {
      core::log::event(Level::Warn, "Failed to move radur.toml into its workspace: " + ec.message(),
                       {{"path", manifest_path.string()}});
      continue;
    }
    std::error_code ignored;
    fs::remove(dir, ignored);
    core::log::event(Level::Info, "Moved radur.toml into the agent's workspace (name/workspace split)",
                     {{"from", manifest_path.string()}, {"to", dest.string()}});
  }
}

std::optional<fs::path> select_backup_file(const fs::directory_entry& entry) {
  std::error_code code;
  if (!fs::is_regular_file(entry.path(), code)) return std::nullopt;
  const std::string name = entry.path().filename().string();
  if (!core::is_valid_utf8(name)) return std::nullopt;
  // Matches "config.toml.bak" and "config.toml.bak.1", but not "config.toml".
  if (name.starts_with("config.toml.bak") || name.starts_with("integrations.toml.bak")) return entry.path();
  return std::nullopt;
}

}  // namespace corvexa::kernel
