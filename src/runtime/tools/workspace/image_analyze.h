#pragma once

// The "image_analyze" tool: checks an image file of the workspace, tells its
// real format from the content (not the name), reads the pixel size from the
// header where that is cheap, and answers a JSON report with a base64 preview
// of the bytes, so that a model that sees images can look at the picture.
// No model is called here. Stateless; any thread may call it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "core/json.h"
#include "runtime/tools/tool_error.h"

namespace corvexa::runtime::tools::workspace {

// A larger file is refused; one of exactly this size is read.
inline constexpr std::uint64_t kImageAnalyzeMaxBytes = 50ULL * 1024 * 1024;
// Files up to this size are encoded whole ...
inline constexpr std::size_t kImagePreviewWholeBytes = 512 * 1024;
// ... larger ones only their first this many bytes.
inline constexpr std::size_t kImagePreviewPartialBytes = 64 * 1024;
// is_svg looks at no more than this.
inline constexpr std::size_t kSvgSniffBytes = 512;

// The formats content detection names: "png", "jpeg", "gif", "webp", "bmp",
// "ico", "tiff", "svg"; none for anything else (and for under 4 bytes).
std::optional<std::string_view> detect_image_format(std::string_view bytes);

// True when the first kSvgSniffBytes are UTF-8 text that, after leading white
// space, starts with "<svg", or starts with "<?xml" and holds "<svg" later in
// the window.
bool is_svg(std::string_view bytes);

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The pixel size from the header of a PNG, GIF, BMP or JPEG (its first
// start-of-frame segment); none for other formats and for headers cut short.
std::optional<ImageSize> image_dimensions(std::string_view format, std::string_view bytes);

// "{s} B" under 1 KiB, else "{s/1024:.1} KB" under 1 MiB, else "{s/1048576:.1} MB".
std::string human_file_size(std::uint64_t size);

// "path" (required, resolved for reading against the workspace and
// `extra_roots`, its extension one of the image ones) and "prompt" (an
// optional non-empty string, echoed with a note). Answers the two-space
// indented report {"path", "format", "file_size_bytes", "file_size_human",
// ["width", "height"], ["prompt", "note"], "base64_preview",
// "base64_preview_bytes", "base64_preview_truncated"}. Reads the whole file
// (at most kImageAnalyzeMaxBytes) on the calling thread.
ToolOutcome tool_image_analyze(const Json& input, std::span<const std::filesystem::path> extra_roots,
                               const std::optional<std::filesystem::path>& workspace_root);

}  // namespace corvexa::runtime::tools::workspace
