#pragma once

// What the MCP and tool routes need of the kernel: the effective server
// entries, the live connections with their tools, the OAuth states, the
// health records, reconnecting one server, and running one tool directly
// outside any turn (kernel/api/direct_tool_call.h). The kernel side is
// KernelMcpPort over CorvexaKernel; tests fake it.
//
// Threading: every operation may be called from any thread; those marked
// blocking never from an io_context thread.

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/api/direct_tool_call.h"
#include "kernel/mcp/integration_installer.h"
#include "core/uuid.h"
#include "kernel/mcp/mcp_health.h"
#include "kernel/mcp/mcp_reconnect_error.h"
#include "types/mcp/mcp_catalog.h"
#include "types/mcp/mcp_server_entry.h"
#include "types/tool/tool.h"

namespace corvexa::types {
struct KernelConfig;
}

namespace corvexa::kernel {

class CorvexaKernel;
class KernelOAuthProvider;

// One live connection as the routes show it.
struct McpConnectedServer {
  std::string name;
  std::vector<types::ToolDefinition> tools;
};

class McpPort {
 public:
  virtual ~McpPort() = default;

  // Non-blocking. Copies of the effective entries, in connect order.
  virtual std::vector<types::McpServerConfigEntry> effective_mcp_servers() = 0;
  // Non-blocking. The live connections, in list order.
  virtual std::vector<McpConnectedServer> mcp_connections() = 0;
  // Non-blocking. The OAuth state of each server the kernel holds one for.
  virtual std::map<std::string, runtime::mcp::McpAuthState> mcp_auth_states() = 0;
  // Non-blocking. The health record of every registered server.
  virtual std::vector<McpHealth> mcp_health() = 0;
  // Blocking. Drops and connects the server anew: the new connection's
  // tool count, or why there is none.
  virtual std::expected<std::size_t, McpReconnectError> reconnect_mcp_server(const std::string& name) = 0;
  // Blocking. Stores the entry where `mcp_runtime_store` says and reloads
  // the servers: the reload word, or why nothing was stored.
  virtual std::expected<std::string, std::string> persist_mcp_upsert(const types::McpServerConfigEntry& entry) = 0;
  virtual std::expected<std::string, std::string> persist_mcp_delete(const std::string& name) = 0;
  // Blocking. Closes the server's connections; false when it had none.
  virtual bool disconnect_mcp_server(const std::string& name) = 0;
  // Records a change in the audit trail ("system" agent, the "api" channel),
  // with the id of the user who asked when one did.
  virtual void audit_config_change(std::string detail, std::optional<core::Uuid> user = std::nullopt) = 0;
  // Non-blocking. Starts the supervised task `task_name` that connects every
  // effective server without a live connection; does not wait for it.
  virtual void connect_mcp_servers_in_background(std::string_view task_name) = 0;
  // Non-blocking. The catalogue of server templates as the kernel last read it.
  virtual std::shared_ptr<const types::McpCatalog> mcp_catalog() = 0;
  // Non-blocking. Replaces the OAuth state the kernel holds for `name`.
  virtual void set_mcp_auth_state(const std::string& name, runtime::mcp::McpAuthState state) = 0;
  // Non-blocking. The kernel's token store (its home directory included).
  virtual std::shared_ptr<KernelOAuthProvider> mcp_oauth_provider() = 0;
  // Non-blocking. The configuration as the kernel holds it now.
  virtual std::shared_ptr<const types::KernelConfig> config_snapshot() = 0;
  // Blocking. After a sign-in: connects the server anew with its new token.
  virtual std::expected<void, std::string> retry_mcp_connection(const std::string& name) = 0;

  // Blocking. Installs a catalogue template (kernel/mcp/integration_installer.h):
  // the outcome, with nothing configured or connected yet.
  virtual std::expected<IntegrationOutcome, types::IntegrationError> install_integration(
      std::string_view id, IntegrationCredentials credentials) = 0;
  // Blocking. Edits the `[[mcp_servers]]` of config.toml itself, whatever
  // `mcp_runtime_store` says; nothing reloads. The error says why not.
  virtual std::expected<void, std::string> upsert_mcp_server_config(const types::McpServerConfigEntry& entry) = 0;
  virtual std::expected<void, std::string> remove_mcp_server_config(const std::string& name) = 0;
  // Blocking. Reads config.toml into the running kernel; the error text.
  virtual std::expected<void, std::string> reload_config() = 0;
  // Blocking. Rebuilds the effective server list and connects what is not
  // connected; answers how many servers it connected.
  virtual std::size_t reload_mcp_servers() = 0;
  // Non-blocking. Adds a fresh health record (an existing one stays), or
  // drops the record.
  virtual void register_mcp_health(const std::string& name) = 0;
  virtual void unregister_mcp_health(const std::string& name) = 0;
  // Non-blocking. The path of config.toml.
  virtual std::filesystem::path config_path() = 0;

  // Blocking (the tool runs on the calling thread). Runs one tool through
  // the tool gate outside any turn (run_direct_tool_call); a port without a
  // kernel answers an error result.
  virtual types::ToolResult invoke_tool(DirectToolCall call) {
    return types::ToolResult::error(std::string(kDirectToolUseId), "Direct tool invocation unavailable: " + call.tool_name);
  }
  // Non-blocking. The tools `radur` is offered for a turn, in offer order
  // (its manifest, grants and mode applied); none for an unknown agent or a
  // port without a kernel.
  virtual std::vector<types::ToolDefinition> radur_tool_offer(const core::Uuid&) { return {}; }
};

// The port over a booted kernel.
std::shared_ptr<McpPort> make_mcp_port(std::shared_ptr<CorvexaKernel> kernel);

}  // namespace corvexa::kernel
