#pragma once

// The two layouts of a written config.toml: to_toml_pretty for the files
// the system writes (the migrated configuration, the export of a
// configuration that has no file), to_toml_compact for the items the
// single-key setter copies out of the default document. They differ only
// in how arrays stand. Pure functions of the record; any thread.

#include <expected>
#include <string>

#include "types/config/kernel_config.h"

namespace corvexa::types {

// Why a configuration could not be rendered; callers log the message. No
// partial text exists when this is returned.
struct TomlWriteError {
  std::string message;
  const std::string& display() const { return message; }
};

// The document with arrays of two or more elements one element per line.
std::expected<std::string, TomlWriteError> to_toml_pretty(const KernelConfig& config);
// The same document with every array on one line.
std::expected<std::string, TomlWriteError> to_toml_compact(const KernelConfig& config);

}  // namespace corvexa::types
