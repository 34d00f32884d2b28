#pragma once

#include <optional>
#include <string_view>

// Tool names written for other agent frameworks and coding assistants ("Read",
// "Bash", "fs_write", "memory_search", ...) translated onto this system's own.
// Matching is on the whole name, exact and case-sensitive. The functions are
// pure, allocate nothing, and answer either the given name or a name with
// static storage; any thread may call them.
namespace corvexa::types {

// The system tool a foreign name stands for, or nothing when the table has no
// entry for it (as for most system names themselves: "file_read" maps to
// nothing, "web_fetch" to itself).
std::optional<std::string_view> map_tool_name(std::string_view name);

// Whether `name` is one of the system's own tool names that the translation
// knows.
bool is_known_corvexa_tool(std::string_view name);

// The name a tool call is looked up by: a known system name as it is, else
// the table's system name, else the name unchanged.
std::string_view normalize_tool_name(std::string_view name);

}  // namespace corvexa::types
