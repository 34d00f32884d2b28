#pragma once

// One-way, idempotent moves of agent definitions out of places earlier
// layouts of the home directory used. Nothing is returned: every failure is
// logged (or skipped silently) and the move goes on with the next entry, so
// a failed move is tried again at the next boot.

#include <filesystem>
#include <optional>

namespace corvexa::kernel {

// Moves each "<home>/agents/<name>" that holds a "radur.toml" to
// "<agent workspaces>/<name>", never over an existing one; removes the
// legacy folder when it is left empty by a run that moved something.
void migrate_legacy_radur_dirs(const std::filesystem::path& home, const std::filesystem::path& radur_workspaces);

// Moves a lone "radur.toml" (alone in a folder of the agent workspaces
// directory) into the workspace folder its manifest names, when that folder
// lies inside the agent workspaces directory and has no manifest yet.
void migrate_split_manifest_dirs(const std::filesystem::path& radur_workspaces);

// The path of `entry` when it is a configuration backup to move into
// "<home>/backups": a regular file named "config.toml.bak..." or
// "integrations.toml.bak...".
std::optional<std::filesystem::path> select_backup_file(const std::filesystem::directory_entry& entry);

}  // namespace corvexa::kernel
