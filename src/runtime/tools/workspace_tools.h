#pragma once

// The file tools: read, write and list files of the agent's workspace. Every
// path is opened beneath the workspace by descriptor (no "..", no absolute
// path, no symbolic link on the way), reads and listings are capped, and a
// write replaces the file atomically. Any thread may call them.

#include <cstddef>

#include "runtime/tools/builtin_tool_context.h"

namespace corvexa::runtime {

inline constexpr std::size_t kFileReadMaxBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kFileListDefaultLimit = 1000;
// Entries of one folder read at most, however large the folder.
inline constexpr std::size_t kFileListMaxEntries = 100000;

BuiltinToolOutcome file_read_tool(const Json& input, const BuiltinToolContext& context);
BuiltinToolOutcome file_write_tool(const Json& input, const BuiltinToolContext& context);
// One entry per line in byte order, folders with a trailing "/"; when entries
// remain after the page, a trailer names the offset of the next page.
BuiltinToolOutcome file_list_tool(const Json& input, const BuiltinToolContext& context);
// The current time as RFC 3339 (UTC), Unix seconds and the zone.
BuiltinToolOutcome system_time_tool(const Json& input, const BuiltinToolContext& context);

}  // namespace corvexa::runtime
