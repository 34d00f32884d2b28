#pragma once

// The fixed catalogue of tools the system itself offers to models: each
// tool's name, its description and the JSON Schema of its input, exactly as
// the model reads them and in a fixed order. The texts are not localised,
// configured or conditional; providers and the API hand them on as they stand.

#include <cstddef>
#include <string_view>
#include <vector>

#include "types/tool/tool.h"

namespace corvexa::runtime {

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

}  // namespace corvexa::runtime
