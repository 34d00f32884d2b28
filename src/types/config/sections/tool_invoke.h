#pragma once

// The `[tool_invoke]` section: whether `POST /api/tools/{name}/invoke` may run
// a tool outside any agent turn, and which tools. That route bypasses the
// agent loop and with it the manifest's capability gate, so the section is
// closed by default and an empty allow-list admits nothing.

#include <string>
#include <vector>

#include "core/serde/describe.h"

namespace corvexa::types {

// A plain value; copies are deep.
struct ToolInvokeConfig {
  bool enabled = false;
  std::vector<std::string> allowlist;  // glob patterns over tool names

  friend bool operator==(const ToolInvokeConfig&, const ToolInvokeConfig&) = default;
};

// `allowlist` is written only when it holds a pattern, in TOML and JSON alike.
constexpr auto serde_describe(serde::Tag<ToolInvokeConfig>) {
  using serde::field;
  using R = ToolInvokeConfig;
  return serde::record<R>(
             "ToolInvokeConfig",
             field("enabled", &R::enabled)
                 .describe("Master switch. When `false` (default) the endpoint rejects every request with 403 "
                           "regardless of the allowlist."),
             field("allowlist", &R::allowlist)
                 .omit_if_empty()
                 .describe("Glob patterns of tool names that may be invoked through the REST endpoint, e.g. "
                           "`web_*` or `file_read`. Empty list denies all invocations even when `enabled = true`."))
      .defaults_from_record()
      .describe("Configuration for `POST /api/tools/{name}/invoke`.\n\nThe direct-invoke endpoint bypasses the "
                "agent loop, so the usual capability gate (agent manifest `tools` list) does not apply. So that not "
                "every holder of an API key can call every tool, the endpoint is fail-closed: disabled by default, "
                "and — when enabled — only the tools whose names match one of the glob patterns in `allowlist` may "
                "be executed.\n\n```toml\n[tool_invoke]\nenabled = true\nallowlist = [\"web_search\", "
                "\"web_fetch\", \"file_read\"]\n```\n\nAn allowlist of only `\"*\"` matches every tool and gives "
                "API-key holders the power of the kernel; prefer narrow patterns such as `file_*` and `web_*`, and "
                "keep `\"*\"` for trusted single-tenant development setups.");
}

}  // namespace corvexa::types
