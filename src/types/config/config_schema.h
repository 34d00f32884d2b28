#pragma once

// The JSON Schema (draft-07) of config.toml, generated from the declaration
// of KernelConfig and of every section record it holds: one property per
// top-level key with its type, description and built-in default, and one
// definition per section record or enumeration. Sections still kept as read
// appear as open objects. Pure; any thread; nothing is cached.

#include <string_view>

#include "core/json.h"

namespace corvexa::types {

// The whole schema document: "$schema", "title" "KernelConfig",
// "description", "type", "properties" (sorted by key) and "definitions".
// Defaults are those of a default-constructed configuration, never the
// running one. Cannot fail.
Json kernel_config_schema();

// The description of top-level key `key`, or empty for a text that is no key.
std::string_view kernel_config_key_description(std::string_view key);

}  // namespace corvexa::types
