#pragma once

// Reading config.toml again for a reload: the file's top-level keys laid over
// the live configuration. A key the file no longer holds keeps its live value
// until the next start; a key it holds replaces the live value whole (inside
// it, an omitted key takes its default). Changes nothing in the kernel.

#include <expected>
#include <filesystem>
#include <string>

#include "types/config/kernel_config.h"

namespace corvexa::kernel {

// The new configuration read from `path` over `live`, neither clamped nor
// validated, or the reason it cannot be read ("Config file not found: ...",
// "Config file has invalid TOML: ...", "Config include resolution failed:
// ...", "Config migration failed (from v1 to v2): ...", "strict_config is
// enabled and config contains unknown fields: ...", "Failed to deserialize
// config: ..."). Unknown keys outside strict mode, misplaced per-agent
// overrides and legacy channel blocks are warned about. Blocking (reads the
// file and its includes); any thread but an io_context one.
std::expected<types::KernelConfig, std::string> try_load_config_over(const std::filesystem::path& path,
                                                                     const types::KernelConfig& live);

}  // namespace corvexa::kernel
