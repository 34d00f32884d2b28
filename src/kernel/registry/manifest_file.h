#pragma once

// Where an agent's "radur.toml" lives and how the kernel writes it: the file
// the agent was loaded from, else "radur.toml" in its folder under the agent
// workspaces directory. Writes are whole-file atomic replacements in the
// TOML writer's pretty form, serialised by one process-wide lock.
// Stateless apart from that lock; any thread may call these.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "types/config/kernel_config.h"
#include "types/error.h"
#include "types/identity/radur_entry.h"

namespace corvexa::kernel {

// The file name of a hand's definition, shared by all the hand's agents.
inline constexpr std::string_view kHandManifestFileName = "hand.toml";

// The largest "radur.toml" the kernel reads back while it runs.
inline constexpr std::size_t kMaxManifestFileBytes = 1024 * 1024;

// <agent workspaces dir>/<name made safe for a path>/radur.toml: the
// manifest file of an agent not loaded from a file of its own.
std::filesystem::path default_manifest_file_path(const types::RadurEntry& entry, const types::KernelConfig& config);

// The manifest file of `entry`: its recorded source file, else the default.
std::filesystem::path manifest_file_path(const types::RadurEntry& entry, const types::KernelConfig& config);

// Held by every write of a manifest file, and by an edit in place for its
// whole read-modify-write, so that no write falls between an edit's read
// and its write. write_manifest_file takes it itself.
std::mutex& manifest_write_lock();

// Writes the entry's manifest to manifest_file_path atomically, creating the
// agent's folder when it is missing, and answers the text written. The
// folder under the agent workspaces directory is opened beneath it without
// following symbolic links.
std::expected<std::string, types::CorvexaError> write_manifest_file(const types::RadurEntry& entry,
                                                                    const types::KernelConfig& config);

// True when the manifest file of `entry` belongs to a hand (the entry is a
// hand's agent, or the file is named "hand.toml"): the hand subsystem owns
// that file, shared by all the hand's agents, and the kernel never writes it.
bool is_hand_manifest_target(const types::RadurEntry& entry, const std::filesystem::path& path);

// The tags of an agent whose manifest is replaced: every tag it has, in
// its order, then each of `incoming` it lacks, in their order, except
// system tags (a hand's marks, which a manifest cannot claim). A manifest
// can add a tag but never drop one.
std::vector<std::string> merge_radur_tags(const std::vector<std::string>& existing,
                                          const std::vector<std::string>& incoming);

}  // namespace corvexa::kernel
