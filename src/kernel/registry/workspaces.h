#pragma once

// Where an agent's workspace directory is, and its fixed layout and identity
// files. Paths a manifest declares are confined to the base directory the
// caller chooses. Stateless; every function may run on any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "types/config/kernel_config.h"
#include "types/error.h"
#include "types/identity/ids.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::kernel {

// `text` with every character but ASCII letters, digits, "-" and "_"
// dropped; `fallback` when nothing is left.
std::string safe_path_component(std::string_view text, std::string_view fallback);

// The workspace directory of agent `name` (`id` as the fallback name): the
// requested path confined to `base` (a relative path is joined to it; an
// absolute one must lie inside it; ".." is refused), or base/NAME when none
// is requested. Fails with InvalidInput naming the path.
std::expected<std::filesystem::path, types::CorvexaError> resolve_workspace_dir(
    const std::filesystem::path& base, const std::optional<std::string>& requested, std::string_view name,
    const types::RadurId& id);

// The workspace of an agent that reached a turn without one recorded:
// hands/HAND/ROLE under the workspaces root for a hand agent (a tag
// beginning "hand:" and one beginning "hand_role:"; the texts after the
// colons made safe, with "hand" and "radur" as fallbacks), created with its
// parents; else the agents directory and the agent's safe name. The
// manifest's own path is not consulted. An I/O error when the hand folder
// cannot be made.
std::expected<std::filesystem::path, types::CorvexaError> backfill_workspace_dir(
    const types::KernelConfig& config, const std::vector<std::string>& tags, std::string_view name,
    const types::RadurId& id);

// The identity file names, in their fixed order.
inline constexpr std::array<std::string_view, 8> kIdentityFileNames{
    "SOUL.md", "USER.md", "TOOLS.md", "MEMORY.md", "AGENTS.md", "BOOTSTRAP.md", "IDENTITY.md", "HEARTBEAT.md"};

// Moves identity files of the older flat layout (workspace/FILE, a regular
// file) into workspace/.identity when nothing is there yet; a file present
// in both places stays in both. Failures are logged; never fails.
void migrate_identity_files(const std::filesystem::path& workspace);

// Creates the workspace's directories (".identity", "data", "output",
// "sessions", "skills", "logs", "memory") and rewrites its "RADUR.json".
std::expected<void, types::CorvexaError> ensure_workspace(const std::filesystem::path& workspace);

// Creates the folder of each named workspace declared with a `path`,
// confined to `root` as resolve_workspace_dir confines it (a mount names an
// existing host folder and gets none). A declaration that would leave the
// root, or whose folder cannot be made, is skipped with a warning. Answers
// the names whose folder exists, with that folder.
std::vector<std::pair<std::string, std::filesystem::path>> ensure_named_workspaces(
    const std::filesystem::path& root, const types::RadurManifest& manifest, const types::RadurId& id);

// Writes the identity files that are missing into workspace/.identity
// (SOUL.md, USER.md, MEMORY.md, AGENTS.md, BOOTSTRAP.md, IDENTITY.md, and
// HEARTBEAT.md for an autonomous agent), each only when nothing is there so
// a user's edits survive every respawn, and rewrites TOOLS.md. A file that
// cannot be written is logged and left for the next spawn: this answers
// success whatever was written.
std::expected<void, types::CorvexaError> generate_identity_files(const std::filesystem::path& workspace,
                                                                 const types::RadurManifest& manifest);

// A daily memory log past this size is no longer appended to.
inline constexpr std::uintmax_t kDailyMemoryLogMaxBytes = 1'048'576;
// Bytes of a reply one daily memory log entry keeps.
inline constexpr std::size_t kDailyMemoryLogEntryBytes = 500;

// Appends `reply` (trimmed, cut to kDailyMemoryLogEntryBytes on a character
// boundary) to workspace/memory/DATE.md, DATE being today in UTC, under a
// "## HH:MM:SS" heading. Writes nothing for an empty reply or a log past
// kDailyMemoryLogMaxBytes. The file is opened beneath the workspace, so a
// link the agent planted under it is refused rather than followed. Best
// effort: every failure is dropped, since the log is a convenience copy of
// what the session already holds. Blocking (file I/O); any thread.
void append_daily_memory_log(const std::filesystem::path& workspace, std::string_view reply);

}  // namespace corvexa::kernel
