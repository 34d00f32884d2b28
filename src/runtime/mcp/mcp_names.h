#pragma once

// How an MCP server's tools are named, described and classed for the model,
// and how MCP content comes back as text. Pure functions; any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"

namespace corvexa::runtime::mcp {

// Full Unicode lower case, then every "-" as "_"; nothing else changes.
std::string normalize_name(std::string_view name);

// "mcp_" + normalize_name(server) + "_" + normalize_name(tool).
std::string namespaced_tool_name(std::string_view server, std::string_view tool);

// "[MCP:" + server as configured + "] " + description.
std::string mcp_tool_description(std::string_view server, std::string_view description);

// The known server that owns a namespaced tool name: the one whose prefix
// ("mcp_" + normalised name + "_") is the longest that `tool` starts with,
// the first listed among equals. Borrowed from `known`; none when no prefix
// matches.
std::optional<std::string_view> resolve_mcp_server_from_known(std::string_view tool,
                                                              std::span<const std::string> known);

// Sets "metadata"."tool_class" of an object schema from the tool's
// annotations: "readonly_search" for readOnlyHint true with destructiveHint
// false, else "mutating". Nothing unless both are objects, or when an
// existing "metadata" is not an object.
void inject_annotation_class(Json& schema, const Json* annotations);

// "[resource_link] name — uri", with " (mime)" when a MIME type is given.
std::string format_resource_link(std::string_view name, std::string_view uri,
                                 std::optional<std::string_view> mime_type);

// A resource-contents object: its "text", a placeholder naming the size of a
// "blob" (never the blob), else the empty text.
std::string render_json_resource_contents(const Json& contents);

// One content block of a result: text, resource and resource-link blocks
// render; images, audio and anything else do not.
std::optional<std::string> render_json_content_block(const Json& block);

// The text of a "content" array: the blocks that render, joined by "\n";
// when none renders, the array's JSON text.
std::string render_content(const Json& content);

}  // namespace corvexa::runtime::mcp
