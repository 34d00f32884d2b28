#pragma once

// Edits of single top-level keys of an agent's "radur.toml" made in place,
// so that the user's comments, key order and layout survive: the `enabled`
// flag a suspend or resume writes and the `mcp_servers` list.
// Stateless; any thread may call these.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/toml/document.h"

#include "types/config/kernel_config.h"
#include "types/identity/radur_entry.h"

namespace corvexa::kernel {

// `text` with the value of its top-level `key` replaced by `value_text`
// (every other byte kept), or with the line "KEY = VALUE" put in front when
// the key is absent (a top-level key must precede the first table). Fails
// with the reason when `text` is not valid TOML (a repeated key included)
// or `key` holds a value of another type than `type`.
std::expected<std::string, std::string> with_top_level_value(std::string_view text, std::string_view key,
                                                             std::string_view value_text, core::toml::Type type);

// with_top_level_value for `enabled` = "true" or "false".
std::expected<std::string, std::string> with_enabled_flag(std::string_view text, bool enabled);

// with_top_level_value for `mcp_servers` = the list as a TOML array of
// strings.
std::expected<std::string, std::string> with_mcp_servers(std::string_view text,
                                                         const std::vector<std::string>& servers);

// What a persisted flag leaves for the version history: the manifest text
// (the written file in the canonical form when it reads as a manifest, else
// as written) and whether the write succeeded.
struct EnabledFlagWrite {
  std::string snapshot;
  bool written = false;
};

// Writes `enabled` into the agent's manifest file: the file the agent's
// manifest is kept in (as manifest_file.h finds it), else its folder
// under the hands workspaces directory. None, with nothing done, when no
// such file exists or it cannot be read or edited (each logged as a
// warning); otherwise the outcome of the atomic write, a failure logged.
std::optional<EnabledFlagWrite> persist_radur_enabled(const types::RadurEntry& entry,
                                                      const types::KernelConfig& config, bool enabled);

}  // namespace corvexa::kernel
