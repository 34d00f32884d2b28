#pragma once

// Where an agent's "radur.toml" lives and how the kernel writes it: the file
// the agent was loaded from, else "radur.toml" in its folder under the agent
// workspaces directory. Writes are whole-file atomic replacements in the
// TOML writer's pretty form, serialised by one process-wide lock.
// Stateless apart from that lock; any thread may call these.

#include <expected>
#include <filesystem>

#include "types/config/kernel_config.h"
#include "types/error.h"
#include "types/identity/radur_entry.h"

namespace corvexa::kernel {

// <agent workspaces dir>/<name made safe for a path>/radur.toml: the
// manifest file of an agent not loaded from a file of its own.
std::filesystem::path default_manifest_file_path(const types::RadurEntry& entry, const types::KernelConfig& config);

// The manifest file of `entry`: its recorded source file, else the default.
std::filesystem::path manifest_file_path(const types::RadurEntry& entry, const types::KernelConfig& config);

// Writes the entry's manifest to manifest_file_path atomically, creating the
// agent's folder when it is missing. The folder under the agent workspaces
// directory is opened beneath it without following symbolic links.
std::expected<void, types::CorvexaError> write_manifest_file(const types::RadurEntry& entry,
                                                             const types::KernelConfig& config);

}  // namespace corvexa::kernel
