#pragma once

// The key-value memory tools: "memory_store", "memory_recall" and
// "memory_list". They reach the kernel through its MemoryAccess role, check
// the sender's per-user memory rules first, and answer text for the model.
// Stateless; any thread may call them.

#include <optional>
#include <string>

#include "core/json.h"
#include "runtime/tools/tool_error.h"

namespace corvexa::runtime::handle {
class MemoryAccess;
}

namespace corvexa::runtime::tools::agents {



// Who a memory tool works for: the calling agent (its namespace) and the
// person behind the turn (peer scope and per-user rules).
struct MemoryCaller {
  std::optional<std::string> radur_id;
  std::optional<std::string> sender_id;
  std::optional<std::string> channel;
};

// The namespace the per-user rules name for the key-value store: "kv"
// without a sender, else "kv:" and the sender id.
std::string kv_acl_namespace(const std::optional<std::string>& sender_id);

// The sender's per-user rule for `name_space` (a write check when `write`):
// none when the kernel holds no rules for them or they allow it; otherwise
// "Access denied: your user policy does not permit this memory operation on
// namespace '{ns}' ({reason})."
std::optional<std::string> enforce_memory_acl(handle::MemoryAccess& kernel, const MemoryCaller& caller, bool write,
                                              std::string_view name_space);

// "key" (1 to 256 bytes of ASCII letters, digits, "_", "-", "."), "value"
// (any JSON, null included): "Stored value under key '{key}'.".
ToolOutcome tool_memory_store(const Json& input, handle::MemoryAccess* kernel, const MemoryCaller& caller);
// "key": the value as indented JSON (cut at 65,536 bytes, then "...
// [truncated]"), or a miss that names up to five near keys.
ToolOutcome tool_memory_recall(const Json& input, handle::MemoryAccess* kernel, const MemoryCaller& caller);
// "limit" (default 100) and "offset" (default 0), non-negative integers:
// one page of keys as an indented JSON array, with a footer when more
// follow.
ToolOutcome tool_memory_list(const Json& input, handle::MemoryAccess* kernel, const MemoryCaller& caller);

}  // namespace corvexa::runtime::tools::agents
