#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/serde/describe.h"

namespace corvexa::types {

// The `[parallel_tools]` section: whether the tool calls of one model reply
// may run at the same time, how many at once within one group of the batch
// plan, and which parallel-safety class MCP tools get. The safety text is
// kept as written; the batch planner recognises "read_only", "write_scoped",
// "write_shared" and "exclusive" and treats anything else as unset. A plain
// value; copies are deep.
struct ParallelToolsConfig {
  bool enabled = false;
  std::uint32_t max_concurrent = 4;  // 0: the whole group at once
  std::string mcp_default_safety = "write_shared";
  std::vector<std::string> mcp_readonly_allowlist;  // namespaced MCP names, exact

  friend bool operator==(const ParallelToolsConfig&, const ParallelToolsConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<ParallelToolsConfig>) {
  using serde::field;
  using R = ParallelToolsConfig;
  return serde::record<R>(
             "ParallelToolsConfig",
             field("enabled", &R::enabled)
                 .describe("Master switch for the parallel dispatcher. Default `false` keeps today's behaviour: the "
                           "tool calls of a turn run strictly one after another."),
             field("max_concurrent", &R::max_concurrent)
                 .describe("Cap on concurrent tool calls within a single bucket. `0` = uncapped (use the bucket "
                           "size). The dispatcher starts calls up to the cap and starts the next one as each "
                           "finishes."),
             field("mcp_default_safety", &R::mcp_default_safety)
                 .describe("Default `ParallelSafety` class assigned to MCP tools whose servers don't carry "
                           "`readOnlyHint` annotations. The conservative default \"write_shared\" keeps unannotated "
                           "MCP tools serialised (one per bucket) instead of parallelising them optimistically. "
                           "Accepted values: \"read_only\", \"write_shared\". Becomes a typed enumeration once the "
                           "dispatcher consumes it."),
             field("mcp_readonly_allowlist", &R::mcp_readonly_allowlist)
                 .describe("Explicit allowlist of MCP tool names that should be treated as `ReadOnly` regardless of "
                           "`mcp_default_safety`. Names match the fully-namespaced form (`mcp__server__name`)."))
      .defaults_from_record()
      .describe("Configuration for the agent loop's parallel tool dispatcher.\n\nThe dispatcher is introduced in "
                "stages: `enabled = false` by default means no change of behaviour until it is turned on. "
                "```toml [parallel_tools] enabled = false max_concurrent = 4 mcp_default_safety = \"write_shared\"  "
                "# or \"read_only\" mcp_readonly_allowlist = [\"mcp__github__get_issue\"] ```\n\nFalls back to fully "
                "sequential execution when `enabled = false`.");
}

}  // namespace corvexa::types
