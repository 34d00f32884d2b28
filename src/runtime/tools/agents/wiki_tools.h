#pragma once

// The knowledge wiki tools: "wiki_get", "wiki_search" and "wiki_write".
// They trim and check the input, apply the sender's per-user memory rules to
// the one "wiki" namespace, stamp every write with who made it, and print
// the kernel's JSON answer (pretty up to 1024 bytes, compact beyond).
// Topic rules, conflict detection and the page format are the kernel's.
// Stateless; any thread; each call blocks for the vault's file work.

#include <string>
#include <string_view>

#include "core/json.h"
#include "runtime/tools/agents/kv_memory_tools.h"
#include "runtime/tools/tool_error.h"

namespace corvexa::runtime::handle {
class KernelHandle;
}

namespace corvexa::runtime::tools::agents {

// The namespace the per-user memory rules name for the wiki.
inline constexpr std::string_view kWikiAclNamespace = "wiki";

// The text trimmed of surrounding white space; InvalidParameter for `name`
// ("must not be empty or whitespace") when nothing is left.
std::expected<std::string, ToolError> require_non_empty(std::string_view text, std::string_view name);

// The compact JSON text when longer than 1024 bytes, else the value with
// two-space indentation.
std::string format_output(const Json& value);

// "topic": the page as {topic, frontmatter, body}.
ToolOutcome tool_wiki_get(const Json& input, handle::KernelHandle* kernel, const MemoryCaller& caller);
// "query", "limit" (0 to 100, default 10): the hits, best first.
ToolOutcome tool_wiki_search(const Json& input, handle::KernelHandle* kernel, const MemoryCaller& caller);
// "topic", "body", "force" (JSON true only): the write's outcome. The
// caller's agent id is the page's provenance.
ToolOutcome tool_wiki_write(const Json& input, handle::KernelHandle* kernel, const MemoryCaller& caller);

}  // namespace corvexa::runtime::tools::agents
