#pragma once

// The daemon's one reader of config.toml: which file is the configuration,
// reading and parsing it, merging its include files, upgrading a document
// written for an older configuration version, policing keys the record does
// not know, reading it into KernelConfig, warning about settings without
// effect, and writing an upgraded document back. Loading is tolerant: a
// missing or unreadable file gives the defaults, a broken include or a failed
// upgrade only degrades the result. Environment overrides, clamping and
// validation are the boot's business, not the loader's.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "types/config/kernel_config.h"

namespace corvexa::kernel {

// The configuration file's name in the home directory.
inline constexpr std::string_view kConfigFileName = "config.toml";
// The variable suffix (under both prefixes) naming the configuration file.
inline constexpr std::string_view kConfigPathVar = "CONFIG_PATH";
// The variable read alone (no second prefix) by config_path_override().
inline constexpr std::string_view kConfigPathOverrideVar = "CORVEXA_CONFIG_PATH";
// The variable whose value "managed" (any ASCII case, blanks around it
// ignored) marks the file as managed by the deployment.
inline constexpr std::string_view kConfigModeVar = "CORVEXA_CONFIG_MODE";
// The default of `channels.file_upload_max_bytes`, the only value that is
// not warned about (50 MiB).
inline constexpr std::uint64_t kDefaultFileUploadMaxBytes = 52'428'800;

// The configuration file: the value of RADUR_OSTREL_CONFIG_PATH, else of
// CORVEXA_CONFIG_PATH (the first that is set and not blank, used as it
// stands), else config.toml in the home directory. Reads the environment and
// the home directory afresh on every call.
std::filesystem::path default_config_path();

// As default_config_path(), with `home_dir` in place of the default home: the
// file a kernel booted from that home reads.
std::filesystem::path config_path_in(const std::filesystem::path& home_dir);

// CORVEXA_CONFIG_PATH alone, blanks around it removed, when it is not blank;
// else none. The boot records it as the path of a configuration it was handed
// without one.
std::optional<std::filesystem::path> config_path_override();

// True when the file is managed by the deployment (CORVEXA_CONFIG_MODE is
// "managed" in any ASCII case, blanks around it ignored): the daemon then
// never rewrites it. Read afresh on every call, never cached.
bool config_mode();

// The text config_mode() gives in reports: "managed" or "mutable".
std::string_view config_mode_name(bool managed);

// Loads the configuration from `path` (default_config_path() when none).
// Answers the built-in defaults when the file's metadata cannot be read (info
// "Config file not found, using defaults") or it cannot be read as text
// (warning "Failed to read config file, using defaults"; a file larger than
// kMaxConfigFileBytes counts as unreadable). Refuses, answering the text and
// printing "error: <text>" on the standard error stream, exactly when:
// - the text is not valid TOML: "Config file has invalid TOML and cannot be
//   loaded (path=<path>): <parser report>";
// - `strict_config = true` and the document holds keys the record does not
//   know: "strict_config is enabled and config contains unknown fields
//   (path=<path>): <sorted keys joined by ", ">";
// - the document cannot be read as KernelConfig: "Config file cannot be
//   deserialized (path=<path>): <reader report>".
// A failed include resolution leaves the file's own document (warning); a
// failed upgrade leaves the document as written (error log); unknown keys
// outside strict mode, misplaced per-agent overrides, legacy channel blocks
// and settings without effect are warned about. A document upgraded from an
// older version is written back whole (atomic_write_config) unless the file
// is managed or declares includes; a failed write-back is only a warning.
// Blocking; keeps no state; safe from any thread.
std::expected<types::KernelConfig, std::string> load_config(
    const std::optional<std::filesystem::path>& path = std::nullopt);

}  // namespace corvexa::kernel
