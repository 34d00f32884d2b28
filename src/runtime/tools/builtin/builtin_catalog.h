#pragma once

// The fixed catalogue of tools the system itself offers to models: each
// tool's name, its description and the JSON Schema of its input, exactly as
// the model reads them and in a fixed order. The texts are not localised,
// configured or conditional; providers and the API hand them on as they stand.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "types/tool/tool.h"

namespace corvexa::runtime::tools::builtin {

// The media formats the transcription tools accept, composed into two texts
// of the catalogue and quoted by the transcription handler's refusal.
inline constexpr std::string_view SUPPORTED_AUDIO_FORMATS = "mp3, wav, ogg, oga, flac, m4a, webm";
inline constexpr std::string_view SUPPORTED_VIDEO_CONTAINERS = "mp4, mov, mkv, avi";

// How many tools the catalogue holds.
inline constexpr std::size_t kBuiltinToolCount = 104;

// A copy, owned by the caller, of every built-in definition in catalogue
// order (`file_read` first, `tool_search` last), schema trees included, so a
// caller may filter or consume it freely. The list is built once per process
// on first use; concurrent first callers wait for that one build. Any thread
// may call it; it has no error result.
std::vector<types::ToolDefinition> builtin_tool_definitions();

// Whether `name` (exact) is the name of a catalogue definition.
bool is_builtin_tool_name(std::string_view name);

// The native core a lazily loading request declares, in this fixed order;
// every other tool of the agent stays reachable through "tool_search" and
// "tool_load".
inline constexpr std::array<std::string_view, 26> kNativeCoreTools = {
    "tool_load",          "tool_search",         "memory_store",          "memory_recall",
    "memory_list",        "memory_semantic_search", "web_search",         "web_fetch",
    "file_read",          "file_write",          "file_list",             "deliver_file",
    "code_search",        "radur_send",          "radur_list",            "channel_send",
    "notify_owner",       "read_artifact",       "skill_read_file",       "skill_evolve_create",
    "skill_evolve_update", "skill_evolve_patch", "skill_evolve_delete",   "skill_evolve_rollback",
    "skill_evolve_write_file", "skill_evolve_remove_file"};

// Copies of the definitions of `available` whose names are in the native
// core, in the order of `available`. Each core name the agent lacks is
// logged (debug for a catalogue tool it is not granted, warning for a name
// the catalogue does not hold).
std::vector<types::ToolDefinition> select_native_tools(std::span<const types::ToolDefinition> available);

}  // namespace corvexa::runtime::tools::builtin
