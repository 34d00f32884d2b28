#pragma once

// What the driver factory needs to build one provider driver, and how a
// command-line coding-agent driver reaches the kernel's MCP bridge. Plain
// values; copies are deep.

#include <cstdint>
#include <optional>
#include <string>

#include "types/model/cloud_provider_config.h"

namespace corvexa::llm {

struct McpBridgeConfig {
  std::string base_url;  // the local API address
  std::optional<std::string> api_key;

  friend bool operator==(const McpBridgeConfig&, const McpBridgeConfig&) = default;
};

// Defaults as the kernel starts from before it applies the provider's
// entries of its configuration.
inline constexpr std::uint64_t kDefaultMessageTimeoutSecs = 300;
inline constexpr std::uint32_t kDefaultMaxRetries = 3;

struct DriverConfig {
  std::string provider;  // looked up in the factory's provider table
  // The key; when absent the factory reads the provider's key variable.
  // Never logged: a key id or a masked form stands in for it.
  std::optional<std::string> api_key;
  // Replaces the provider table's base URL. Never used as the executable of
  // a command-line coding-agent driver: an agent manifest can set it.
  std::optional<std::string> base_url;
  // The executable of a command-line coding-agent driver, set only from
  // config.toml; absent or empty: the tool's default name.
  std::optional<std::string> cli_executable;
  types::VertexAiConfig vertex_ai;
  types::AzureOpenAiConfig azure_openai;
  bool skip_permissions = true;
  // Command-line drivers stop the tool after this long without output.
  std::uint64_t message_timeout_secs = kDefaultMessageTimeoutSecs;
  std::optional<McpBridgeConfig> mcp_bridge;
  std::optional<std::string> proxy_url;  // an invalid URL falls back to the global proxy
  std::optional<std::uint64_t> request_timeout_secs;
  bool emit_caller_trace_headers = true;
  // In-driver re-sends after a retryable failure (at most max_retries + 1
  // attempts; 0 turns retrying off). Command-line drivers ignore it.
  std::uint32_t max_retries = kDefaultMaxRetries;

  friend bool operator==(const DriverConfig&, const DriverConfig&) = default;
};

}  // namespace corvexa::llm
