#pragma once

// Warnings about blocks of config.toml that the daemon reads past: per-agent
// overrides written under `[agents.<name>]` and in-process channel blocks
// left from an older layout. Shared by the loader and the reload.

#include <string_view>

#include "core/serde/value.h"

namespace corvexa::kernel {

// One warning per misplaced per-agent override and per legacy channel block
// of `document`; `when` follows "is ignored" in the texts ("" at boot, " on
// reload" for a reload).
void warn_ignored_blocks(const serde::Value& document, std::string_view when);

}  // namespace corvexa::kernel
