/*
 * Serves the MCP routes' port from one shared kernel. Most operations forward to the kernel's MCP
 * subsystem; the others go to its configuration, audit log, supervisor and tool offer, or to free
 * functions that take the kernel or its config path. The adapter's only state is the kernel
 * pointer, so what one call changes is seen by the next through the kernel itself. Failures that
 * are reported come back as values in std::expected.
 */
#include "kernel/api/mcp_port.h"

#include "kernel/corvexa_kernel.h"
#include "kernel/mcp/mcp_persist.h"
#include "kernel/mcp/mcp_subsystem.h"
#include "kernel/tools/tool_offer.h"

namespace corvexa::kernel {
namespace {

class KernelMcpPort final : public McpPort {
 public:
  explicit KernelMcpPort(std::shared_ptr<CorvexaKernel> kernel) : kernel_(std::move(kernel)) {}

  std::vector<types::McpServerConfigEntry> effective_mcp_servers() override {
    return kernel_->mcp().effective_servers();
  }
  std::vector<McpConnectedServer> mcp_connections() override {
    // The names are read first and the tools then fetched name by name. A server without tools
    // still gets an entry, with an empty list.
    std::vector<McpConnectedServer> out;
    const auto& list = kernel_->mcp().connections();
    for (const std::string& name : list.names()) {
      McpConnectedServer server{name, {}};
      for (auto& tool : list.tools_of(name)) server.tools.push_back(std::move(tool));
      out.push_back(std::move(server));
    }
    return out;
  }
  std::map<std::string, runtime::mcp::McpAuthState> mcp_auth_states() override {
    return kernel_->mcp().auth_states();
  }
  std::expected<std::string, std::string> persist_mcp_upsert(const types::McpServerConfigEntry& entry) override {
    // The kernel:: prefix is required here and in the other methods that share a name with a free
    // function: unqualified, the name would find this member and not the function.
    return kernel::persist_mcp_upsert(*kernel_, entry);
  }
  std::expected<std::string, std::string> persist_mcp_delete(const std::string& name) override {
    return kernel::persist_mcp_delete(*kernel_, name);
  }
  bool disconnect_mcp_server(const std::string& name) override { return kernel_->mcp().disconnect(name); }
  // The record's result is discarded and nothing is returned, so a caller cannot tell from this
  // call whether the entry was written.
  void audit_config_change(std::string detail, std::optional<core::Uuid> user) override {
    (void)kernel_->audit_log().record_with_context("system", memory::AuditAction::ConfigChange, std::move(detail),
                                                   "completed", user, std::string("api"));
  }
  void connect_mcp_servers_in_background(std::string_view task_name) override {
    // A task that starts after the kernel is gone does nothing.
    kernel_->supervisor().spawn_supervised(task_name, [weak = std::weak_ptr<CorvexaKernel>(kernel_)](std::stop_token stop) {
      if (const auto kernel = weak.lock()) kernel->connect_mcp_servers(stop);
    });
  }
  std::shared_ptr<const types::McpCatalog> mcp_catalog() override { return kernel_->mcp().catalog(); }
  std::vector<McpHealth> mcp_health() override { return kernel_->mcp().health().all_health(); }
  std::expected<std::size_t, McpReconnectError> reconnect_mcp_server(const std::string& name) override {
    return kernel_->mcp().reconnect(name, connect_services(*kernel_));
  }
  void set_mcp_auth_state(const std::string& name, runtime::mcp::McpAuthState state) override {
    kernel_->mcp().set_auth_state(name, std::move(state));
  }
  std::shared_ptr<KernelOAuthProvider> mcp_oauth_provider() override { return kernel_->mcp().oauth_provider(); }
  std::shared_ptr<const types::KernelConfig> config_snapshot() override { return kernel_->config_snapshot(); }
  // Runs the tool on the calling thread, so this blocks until the tool's result is there.
  types::ToolResult invoke_tool(DirectToolCall call) override { return run_direct_tool_call(*kernel_, std::move(call)); }
  std::vector<types::ToolDefinition> radur_tool_offer(const core::Uuid& radur) override {
    const types::RadurId id(radur);
    // An unregistered id yields an empty list before any offer is asked for. Otherwise the offer
    // is returned by value, so the caller owns its list.
    if (!kernel_->radur_registry().get(id)) return {};
    return *kernel_->available_tools(id);
  }
  std::expected<void, std::string> retry_mcp_connection(const std::string& name) override {
    return kernel_->mcp().retry_connection(name, connect_services(*kernel_));
  }
  std::expected<IntegrationOutcome, types::IntegrationError> install_integration(
      std::string_view id, IntegrationCredentials credentials) override {
    // The kernel's error is translated into the integration error type the port promises; on
    // success the outcome is moved into the new expected.
    auto outcome = kernel::install_integration(*kernel_, id, std::move(credentials));
    if (!outcome) return std::unexpected(to_integration_error(outcome.error()));
    return std::move(*outcome);
  }
  std::expected<void, std::string> upsert_mcp_server_config(const types::McpServerConfigEntry& entry) override {
    // Only the config path is handed on, not the kernel. Making the kernel take up its
    // configuration again is a separate call, reload_config.
    return kernel::upsert_mcp_server_config(kernel_->config_path(), entry);
  }
  std::expected<void, std::string> remove_mcp_server_config(const std::string& name) override {
    return kernel::remove_mcp_server_config(kernel_->config_path(), name);
  }
  std::expected<void, std::string> reload_config() override {
    // The error is reduced to its display text, and a successful reload's value is dropped, so
    // callers learn only that it succeeded.
    if (auto reloaded = kernel_->reload_config(); !reloaded) return std::unexpected(reloaded.error().display());
    return {};
  }
  std::size_t reload_mcp_servers() override { return kernel::reload_mcp_servers(*kernel_); }
  void register_mcp_health(const std::string& name) override { kernel_->mcp().health().register_server(name); }
  void unregister_mcp_health(const std::string& name) override { kernel_->mcp().health().unregister(name); }
  std::filesystem::path config_path() override { return kernel_->config_path(); }

 private:
  // Shared ownership: the kernel lives at least as long as the port.
  const std::shared_ptr<CorvexaKernel> kernel_;
};

}  // namespace

// The kernel must not be null, since the methods use the pointer without checking it.
std::shared_ptr<McpPort> make_mcp_port(std::shared_ptr<CorvexaKernel> kernel) {
  return std::make_shared<KernelMcpPort>(std::move(kernel));
}

}  // namespace corvexa::kernel
