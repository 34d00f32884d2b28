#pragma once

// The small enumerations of config.toml's top level. Each is written as its
// lower-case name, in every format. `UsageFooterMode` (top-level
// `usage_footer`, also a per-channel override) lives with the channel
// overrides.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/serde/describe.h"
#include "types/config/books/usage_footer_mode.h"

namespace corvexa::types {

// How conservatively the kernel runs (`mode`). Only `Stable` changes
// behaviour: the skill registry is frozen after boot and per-message model
// routing is not applied.
enum class KernelMode : std::uint8_t { Stable, Default, Dev };

// Which releases the command-line updater considers (`update_channel`):
// stable only non-prerelease tags, beta adds beta tags, rc takes every tag.
enum class UpdateChannel : std::uint8_t { Stable, Beta, Rc };

// Where runtime changes to MCP server entries persist (`mcp_runtime_store`):
// rewriting config.toml, or the database table.
enum class McpRuntimeStore : std::uint8_t { File, Db };

// How an oversized cron session is compacted (`cron_session_compaction_mode`).
enum class CronCompactionMode : std::uint8_t { Prune, SummarizeTrim };

constexpr auto serde_describe(serde::Tag<KernelMode>) {
  return serde::enumeration<KernelMode>(
      "KernelMode", {{KernelMode::Stable, "stable"}, {KernelMode::Default, "default"}, {KernelMode::Dev, "dev"}});
}
constexpr auto serde_describe(serde::Tag<UpdateChannel>) {
  return serde::enumeration<UpdateChannel>(
      "UpdateChannel", {{UpdateChannel::Stable, "stable"}, {UpdateChannel::Beta, "beta"}, {UpdateChannel::Rc, "rc"}});
}
constexpr auto serde_describe(serde::Tag<McpRuntimeStore>) {
  return serde::enumeration<McpRuntimeStore>("McpRuntimeStore",
                                             {{McpRuntimeStore::File, "file"}, {McpRuntimeStore::Db, "db"}});
}
constexpr auto serde_describe(serde::Tag<CronCompactionMode>) {
  return serde::enumeration<CronCompactionMode>(
      "CronCompactionMode", {{CronCompactionMode::Prune, "prune"}, {CronCompactionMode::SummarizeTrim, "summarize_trim"}});
}

// The written names ("stable", "summarize_trim") go through the codec's
// lookup: serde::name_of and serde::from_name.

// The capitalised name that log and diagnostic messages print ("Stable",
// "Tokens"). An update channel has none of its own: its written name serves.
std::string_view display_name(KernelMode mode);
std::string_view display_name(UsageFooterMode mode);

}  // namespace corvexa::types
