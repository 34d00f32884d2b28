#pragma once

// The "deliver_file" tool: hands a finished file of the workspace to the
// user. It may write the file first ("content"), then copies it into the
// shared upload folder and answers the download link "/api/uploads/<id>".
// Stateless; any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "runtime/tools/tool_error.h"

namespace corvexa::runtime::tools::workspace {

// The largest file delivered; a file of exactly this size is.
inline constexpr std::uint64_t kDeliverMaxBytes = 64ULL * 1024 * 1024;

// The MIME type of a file by its last extension (ASCII letter case
// ignored); "application/octet-stream" for any other.
std::string_view delivery_mime_type(const std::filesystem::path& path);

// "path" (required; the workspace only, never a named workspace or a
// download folder), "content" (when present, written to "path" first as
// file_write would), "content_type" and "filename" (non-empty strings, else
// from the path). Answers "Delivered '{name}' ({n} bytes). Download link:
// /api/uploads/<id>". Reads at most kDeliverMaxBytes + 1 bytes. Blocking.
// An error is the text the model reads ("Error: ..."); a failed write
// answers file_write's own.
std::expected<std::string, std::string> tool_deliver_file(const Json& input, const std::optional<std::filesystem::path>& workspace_root,
                              const std::filesystem::path& upload_dir);

}  // namespace corvexa::runtime::tools::workspace
