#pragma once

// "web_fetch_to_file": one request to a URL the model names, its body
// streamed straight into a workspace file; the model reads only a summary
// (path, bytes, sha256, content type, status). The URL passes the same
// address guard as web_fetch and the connection goes only to the addresses
// it checked; redirects are answered, never followed. The destination is
// confined to the workspace and the agent's writable named workspaces, the
// agent's own manifest is refused, and the body is written to a temporary
// sibling that replaces the destination only when the whole body arrived
// within the byte cap.
//
// Blocking: at most the fetch time-out, less when the call's stop fires.
// Any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "core/json.h"
#include "runtime/tools/tool_dispatch_context.h"
#include "runtime/tools/tool_error.h"
#include "types/tool/tool.h"

namespace corvexa::runtime::tools::web {

// The cap of one download when the configuration gives none.
inline constexpr std::uint64_t kDefaultFetchFileMaxBytes = 52'428'800;

// The byte cap of one call: `max_file_bytes`, lowered by a positive integer
// "max_bytes" argument, never raised.
std::uint64_t fetch_file_cap(const Json& input, std::uint64_t max_file_bytes);

// The download itself, once the dispatch's checks passed.
std::expected<std::string, ToolError> tool_web_fetch_to_file(const Json& input,
                                                             const std::optional<std::filesystem::path>& workspace_root,
                                                             std::span<const std::filesystem::path> writable_roots,
                                                             std::uint64_t max_file_bytes,
                                                             std::span<const std::string> allowed_hosts,
                                                             std::stop_token stop);

// The "web_fetch_to_file" handler of the dispatch: the URL, body and header
// taint checks, the read-only and workspace checks of "dest_path", then the
// download.
types::ToolResult web_fetch_to_file_dispatch(const std::string& tool_use_id, const Json& input,
                                             const ToolDispatchContext& context);

}  // namespace corvexa::runtime::tools::web
