#pragma once

// The "canvas_present" tool: an agent hands over an HTML fragment and a
// title; markup that could run code is refused outright, the rest goes
// through a strict allow-list sanitiser, and the result is saved as a whole
// HTML document in the workspace's "output" folder. Stateless; any thread.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"
#include "runtime/tools/tool_error.h"

namespace corvexa::runtime::tools::workspace {

// The byte limit of a fragment (and of the whole document) when the turn
// sets none.
inline constexpr std::size_t kCanvasDefaultMaxBytes = 524'288;

// True when `name` (lower-cased) is allowed: in the built-in list when
// `configured` is empty, else in `configured` ignoring ASCII case.
bool is_allowed_tag(std::string_view name, std::span<const std::string> configured);

// The fragment rewritten: comments removed, tags not allowed dropped (their
// text kept), allowed tags rebuilt without event handlers, "style" or unsafe
// "href"/"src" URLs, stray "<", ">" and "&" escaped. Fails with the reason
// text ("Unclosed HTML comment", "Sanitized HTML too large: ...") when the
// fragment cannot be rewritten within `max_bytes`.
std::expected<std::string, std::string> sanitize_canvas_html(std::string_view html, std::size_t max_bytes,
                                                             std::span<const std::string> allowed_tags);

// "html" (required) and "title" (a string, else "Canvas"): the sanitised
// document saved as "output/canvas_<UTC time>_<id prefix>.html" under the
// workspace, confined as the file tools are (refused without a workspace).
// Answers the two-space
// indented {"canvas_id", "title", "saved_to", "size_bytes"}. Blocking.
ToolOutcome tool_canvas_present(const Json& input, const std::optional<std::filesystem::path>& workspace_root,
                                std::size_t max_bytes, std::span<const std::string> allowed_tags);

}  // namespace corvexa::runtime::tools::workspace
