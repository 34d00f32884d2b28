#pragma once

// Bringing an older config.toml up to the current configuration version,
// on the parsed tree before it is read into KernelConfig.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/serde/value.h"

namespace corvexa::types {

// The version a document is migrated from: its integer `config_version` when
// that is 0 or 1; 1 when the key is missing, not an integer, or the root is
// not a table; none (no migration, nothing reported) for any other integer:
// the current version, a newer one, a negative one.
std::optional<std::uint32_t> migration_start_version(const serde::Value& document);

// Migrates `document` in place from `from_version` and returns the version it
// is in afterwards (always the current one). Version 1 kept `api_key`,
// `api_listen` and `log_level` in a table `api`: each moves to the top level
// unless a top-level key of that name exists, then `api` goes entirely. An
// `api` that is not a table stays. The only failure is version 0: "No
// migration defined for config version 0 -> 1", document untouched. Logs
// nothing.
std::expected<std::uint32_t, std::string> run_migrations(serde::Value& document, std::uint32_t from_version);

}  // namespace corvexa::types
