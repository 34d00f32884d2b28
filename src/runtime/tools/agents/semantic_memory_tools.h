#pragma once

// The semantic memory tools "memory_semantic_search", "memory_semantic_add",
// "memory_semantic_forget", "memory_semantic_stats",
// "memory_semantic_duplicates" and "memory_semantic_consolidate": the
// calling agent's memories searched by meaning (or keywords), added through
// the memory extractor, retracted by id, counted and folded, through the
// kernel's SemanticMemory role, which applies the sender's memory rules.
// Each needs a kernel ("Kernel handle unavailable") and the calling agent's
// id (the missing-parameter error for "radur_id"); empty answers are
// successes that say what was looked at. Stateless; any thread may call
// them (they block for the kernel's work).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/json.h"
#include "runtime/tools/tool_error.h"
#include "types/error.h"
#include "types/memory/memory.h"

namespace corvexa::runtime::handle {
class SemanticMemory;
}

namespace corvexa::runtime::tools::agents {

struct MemoryCaller;

// Limits of the search input.
inline constexpr std::uint64_t kSemanticSearchDefaultLimit = 5;
inline constexpr std::uint64_t kSemanticSearchMaxLimit = 50;
// The longest text one add takes, in bytes once trimmed.
inline constexpr std::size_t kSemanticAddMaxBytes = 8192;

// Items as the model sees them: a two-space indented JSON array of objects
// with "id", "content", "level" ("user_memory", "session_memory",
// "radur_memory"), "category" (null when none), "confidence" (null when
// absent or not finite), "created_at" and, when scored, "similarity".
std::string render_fragments(std::span<const types::MemoryItem> items);

// A kernel refusal for capability or sign-in reasons is PermissionDenied
// with the kernel's own message; anything else is Upstream.
ToolError semantic_tool_error(types::CorvexaError error);

// "query" (required, not only white space; searched as given), "limit"
// (a non-negative integer: 0 asks for 1, at most 50; otherwise 5),
// "min_confidence" (0..1) and "min_similarity" (-1..1), each ignored when
// not a number: the items found, or a text that says what was searched.
ToolOutcome tool_memory_semantic_search(const Json& input, handle::SemanticMemory* kernel,
                                        const MemoryCaller& caller);

// "memory_id" (required, a UUID once trimmed): whether the agent's memory
// was forgotten, both answers being successes.
ToolOutcome tool_memory_semantic_forget(const Json& input, handle::SemanticMemory* kernel,
                                        const MemoryCaller& caller);

// "content" (required; trimmed, then 1 to 8192 bytes): how many memories the
// extractor stored, with them, or a text saying nothing was stored.
ToolOutcome tool_memory_semantic_add(const Json& input, handle::SemanticMemory* kernel, const MemoryCaller& caller);

// No input: the kernel's counts as two-space indented JSON.
ToolOutcome tool_memory_semantic_stats(const Json& input, handle::SemanticMemory* kernel, const MemoryCaller& caller);

// No input: the groups of two or more duplicates ({"count", "memories":
// [{"id", "content", "confidence", "created_at"}]}) after a line that sums
// them up, or a text saying there are none.
ToolOutcome tool_memory_semantic_duplicates(const Json& input, handle::SemanticMemory* kernel,
                                            const MemoryCaller& caller);

// No input: how many memories consolidation retracted, in words.
ToolOutcome tool_memory_semantic_consolidate(const Json& input, handle::SemanticMemory* kernel,
                                             const MemoryCaller& caller);

}  // namespace corvexa::runtime::tools::agents
