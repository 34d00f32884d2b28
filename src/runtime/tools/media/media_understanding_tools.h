#pragma once

// The media understanding tools: "media_describe" describes an image,
// "speech_to_text" transcribes a whole recording, "media_transcribe" does the
// same and can write the transcript into a workspace file. Files are read
// beneath the workspace root or one of `extra_roots`, under the size limit
// of their kind, and handed to the kernel's media role. Each answers a JSON
// report with two-space indentation.
// Threading: the calling thread; blocks on the file and the provider.

#include <filesystem>
#include <optional>
#include <span>

#include "core/json.h"
#include "runtime/handle/media_access.h"
#include "runtime/tools/tool_error.h"

namespace corvexa::runtime::tools::media {

// Characters of a written transcript shown in its report.
inline constexpr std::size_t kTranscriptPreviewChars = 200;

ToolOutcome tool_media_describe(const Json& input, handle::MediaAccess* media,
                                const std::optional<std::filesystem::path>& workspace_root,
                                std::span<const std::filesystem::path> extra_roots);

ToolOutcome tool_speech_to_text(const Json& input, handle::MediaAccess* media,
                                const std::optional<std::filesystem::path>& workspace_root,
                                std::span<const std::filesystem::path> extra_roots);

ToolOutcome tool_media_transcribe(const Json& input, handle::MediaAccess* media,
                                  const std::optional<std::filesystem::path>& workspace_root,
                                  std::span<const std::filesystem::path> extra_roots);

}  // namespace corvexa::runtime::tools::media
