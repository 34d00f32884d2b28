#include "kernel/api/mcp_port.h"

#include "kernel/corvexa_kernel.h"
#include "kernel/mcp/mcp_persist.h"
#include "kernel/mcp/mcp_subsystem.h"

namespace corvexa::kernel {
namespace {

class KernelMcpPort final : public McpPort {
 public:
  explicit KernelMcpPort(std::shared_ptr<CorvexaKernel> kernel) : kernel_(std::move(kernel)) {}

  std::vector<types::McpServerConfigEntry> effective_mcp_servers() override {
    return kernel_->mcp().effective_servers();
  }
  std::vector<McpConnectedServer> mcp_connections() override {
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
    return kernel::persist_mcp_upsert(*kernel_, entry);
  }
  std::expected<std::string, std::string> persist_mcp_delete(const std::string& name) override {
    return kernel::persist_mcp_delete(*kernel_, name);
  }
  bool disconnect_mcp_server(const std::string& name) override { return kernel_->mcp().disconnect(name); }
  void audit_config_change(std::string detail) override {
    (void)kernel_->audit_log().record_with_context("system", memory::AuditAction::ConfigChange, std::move(detail),
                                                   "completed", std::nullopt, std::string("api"));
  }
  std::shared_ptr<const types::McpCatalog> mcp_catalog() override { return kernel_->mcp().catalog(); }
  std::vector<McpHealth> mcp_health() override { return kernel_->mcp().health().all_health(); }
  std::expected<void, std::string> reconnect_mcp_server(const std::string& name) override {
    return kernel_->reconnect_mcp_server(name);
  }
  void set_mcp_auth_state(const std::string& name, runtime::mcp::McpAuthState state) override {
    kernel_->mcp().set_auth_state(name, std::move(state));
  }
  std::shared_ptr<KernelOAuthProvider> mcp_oauth_provider() override { return kernel_->mcp().oauth_provider(); }
  std::shared_ptr<const types::KernelConfig> config_snapshot() override { return kernel_->config_snapshot(); }
  std::expected<void, std::string> retry_mcp_connection(const std::string& name) override {
    return kernel_->mcp().retry_connection(name, connect_services(*kernel_));
  }

 private:
  const std::shared_ptr<CorvexaKernel> kernel_;
};

}  // namespace

std::shared_ptr<McpPort> make_mcp_port(std::shared_ptr<CorvexaKernel> kernel) {
  return std::make_shared<KernelMcpPort>(std::move(kernel));
}

}  // namespace corvexa::kernel
