#pragma once

// The read-only lookup tools over the agent's files: code_search (a regular
// expression over the text files beneath a workspace folder) and
// read_artifact (a byte range of a spilled tool result). Both read through
// descriptors opened beneath their root, with every count bounded. Any
// thread may call them.

#include <cstddef>

#include "runtime/tools/builtin/builtin_tool_context.h"

namespace corvexa::runtime::tools::workspace {

inline constexpr std::size_t kCodeSearchDefaultResults = 100;
inline constexpr std::size_t kCodeSearchMaxResults = 1000;
inline constexpr std::size_t kCodeSearchMaxFileBytes = 1024 * 1024;  // larger files are skipped
inline constexpr std::size_t kCodeSearchMaxFiles = 20000;            // files read per call at most
inline constexpr std::size_t kCodeSearchMaxDepth = 64;
inline constexpr std::size_t kCodeSearchMaxLineBytes = 400;          // longer matching lines are cut
inline constexpr std::size_t kArtifactReadDefaultBytes = 4096;
inline constexpr std::size_t kArtifactReadMaxBytes = 65536;

// Rows "relpath:line: content" in path order; .git, target and node_modules,
// hidden names, binary files and files above kCodeSearchMaxFileBytes are
// skipped, and symbolic links are not followed.
builtin::BuiltinToolOutcome code_search_tool(const Json& input, const builtin::BuiltinToolContext& context);

// The bytes [offset, offset + length) of the artifact "sha256:<64 hex>",
// followed by a line naming the next offset when bytes remain.
builtin::BuiltinToolOutcome read_artifact_tool(const Json& input, const builtin::BuiltinToolContext& context);

}  // namespace corvexa::runtime::tools::workspace
