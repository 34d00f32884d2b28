#pragma once

// The kernel's MCP state: the effective server list (the configuration's
// `[[mcp_servers]]` with the stored runtime entries merged over it), one live
// connection per connected server with the tools it offers, the OAuth state
// of each server, the `[[taint_rules]]` sets every call reads, and the
// cache of the MCP summary the system prompt shows. Thread-safe: connects,
// disconnects and reconnects take the connect lock one at a time; tool calls
// and readers never wait for it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "kernel/mcp/mcp_health.h"
#include "kernel/mcp/mcp_reconnect_error.h"
#include "runtime/mcp/mcp_connection.h"
#include "runtime/mcp/mcp_connection_list.h"
#include "types/mcp/mcp_catalog.h"
#include "types/mcp/mcp_server_entry.h"

namespace corvexa::memory {
class AuditLog;
class ConnectionPool;
}

namespace corvexa::kernel {

// The most distinct allow-lists whose summary is remembered.
inline constexpr std::size_t kMcpSummaryCacheEntries = 256;

// What a connect run borrows from the kernel.
struct McpConnectServices {
  memory::AuditLog* audit = nullptr;         // null: failed connects are not audited
  std::filesystem::path workspaces_dir;      // offered to every server as a root
  std::vector<std::string> oauth_exempt;     // hosts the strict OAuth URL guard lets through
};

// What one reload of the server list did.
struct McpReloadOutcome {
  std::size_t connected = 0;  // connections opened
  std::size_t removed = 0;    // live servers closed because they are no longer configured
};

class KernelOAuthProvider;
class CorvexaKernel;
// What a connect run of `kernel` borrows from it.
McpConnectServices connect_services(CorvexaKernel& kernel);
// Blocking. CorvexaKernel::reload_mcp_servers: reads the catalogue and the
// server list anew and connects what is not connected; answers how many
// servers it connected.
std::size_t reload_mcp_servers(CorvexaKernel& kernel);
// Blocking. The turn's own MCP connections for an agent of `kernel` whose
// workspace lies outside the roots every server is offered
// (McpSubsystem::build_pool); none when the shared connections serve it.
// The connections close when the list is dropped.
std::unique_ptr<runtime::mcp::McpConnectionList> build_radur_mcp_pool(
    CorvexaKernel& kernel, const std::optional<std::filesystem::path>& workspace);
// Blocking. Reads the MCP catalogue under the kernel's home anew and swaps
// it in (readers holding the old one keep it); the number of templates.
std::size_t mcp_catalog_reload(CorvexaKernel& kernel);
// Blocking; boot's thread, before the MCP servers connect. Moves the legacy
// MCP integrations of the kernel's home into the catalogue folder and
// config.toml (runtime/mcp/mcp_migrate.h); when anything moved, reads the
// configuration, the catalogue and the server list anew. A failure is
// logged as a warning.
void migrate_legacy_integrations(CorvexaKernel& kernel);

class McpSubsystem {
 public:
  // Reads the MCP catalogue under `home_dir` (blocking).
  McpSubsystem(const std::filesystem::path& home_dir, std::vector<types::McpServerConfigEntry> effective,
               std::vector<types::NamedTaintRuleSet> rule_sets, HealthMonitorConfig health);
  ~McpSubsystem();

  const runtime::mcp::McpConnectionList& connections() const { return connections_; }
  McpHealthMonitor& health() { return *health_; }
  // The catalogue of server templates as last read; never null.
  std::shared_ptr<const types::McpCatalog> catalog() const;
  // Blocking. Reads the catalogue under `home_dir` anew and swaps it in;
  // readers holding the old one keep it. Answers the new one.
  std::shared_ptr<const types::McpCatalog> reload_catalog(const std::filesystem::path& home_dir);

  // Copies of the effective entries, in connect order.
  std::vector<types::McpServerConfigEntry> effective_servers() const;
  std::vector<std::string> effective_server_names() const;
  std::optional<types::McpServerConfigEntry> effective_server(std::string_view name) const;

  // The tools of every live connection, connections in list order, and the
  // counter that moves whenever that list changes.
  std::vector<types::ToolDefinition> tools() const { return connections_.tools(); }
  std::uint64_t tools_generation() const { return tools_generation_.load(); }

  std::optional<runtime::mcp::McpAuthState> auth_state(std::string_view name) const;
  void set_auth_state(std::string_view name, runtime::mcp::McpAuthState state);
  bool requires_auth(std::string_view name) const;
  // The token store every HTTP connection asks for its bearer token; never null.
  std::shared_ptr<KernelOAuthProvider> oauth_provider() const { return oauth_provider_; }
  // Blocking. After a sign-in: forgets the waiting state and connects the
  // server anew; the state then says how the connection went.
  std::expected<void, std::string> retry_connection(std::string_view name, const McpConnectServices& services);
  std::map<std::string, runtime::mcp::McpAuthState> auth_states() const;

  void replace_rule_sets(std::vector<types::NamedTaintRuleSet> sets) { rule_sets_->store(std::move(sets)); }

  // Blocking. Connects every effective server not connected yet, one at a
  // time, skipping those waiting for OAuth and those without a transport;
  // answers how many it connected.
  std::size_t connect_all(const McpConnectServices& services, std::stop_token stop = {});
  // Blocking. Closes and removes the named server's connections; false when
  // it had none.
  bool disconnect(std::string_view name);
  // Blocking. Drops the old connections of `name` and connects it anew:
  // the new connection's tool count, or why there is none. A server waiting
  // for its OAuth sign-in keeps its connection (NeedsAuth); after
  // TransportMissing and ConnectFailed it has none.
  std::expected<std::size_t, McpReconnectError> reconnect(std::string_view name, const McpConnectServices& services);
  // Blocking. Makes `next` the effective list: the auth state of every
  // added, changed or removed server (by their JSON forms) is forgotten,
  // the connections of changed and removed ones are closed (removed ones
  // lose their health record), then every server not connected is
  // connected.
  McpReloadOutcome reload(std::vector<types::McpServerConfigEntry> next, const McpConnectServices& services);
  // Blocking. The connections of one agent whose workspace lies outside
  // the default roots (the services' workspaces directory): every server
  // with a transport connected anew, one after another, with the workspace
  // among its roots. None when no workspace is given, it is within the
  // default roots or not UTF-8, or no server connected. A server that fails
  // is logged and left out. The shared connections are not touched.
  std::unique_ptr<runtime::mcp::McpConnectionList> build_pool(const std::optional<std::filesystem::path>& workspace,
                                                              const McpConnectServices& services);
  // Makes `next` the effective list without connecting anything (boot,
  // before the first connect run); every server gets a health record.
  void adopt_effective_servers(std::vector<types::McpServerConfigEntry> next);
  // Closes every connection (shutdown).
  void close_all();

  // The runtime settings of one entry with a transport.
  runtime::mcp::McpServerConfig settings_for(const types::McpServerConfigEntry& entry,
                                             const McpConnectServices& services) const;

  // The "Connected MCP Servers" text of the system prompt for an agent's
  // server allow-list ("*" for all); empty without tools or servers.
  std::string build_summary(const std::vector<std::string>& allow_list);

 private:
  // Connects one server with the health reporter attached; audits a failure
  // other than the OAuth signal.
  std::expected<std::shared_ptr<runtime::mcp::McpConnection>, std::string> connect_wired(
      runtime::mcp::McpServerConfig settings, const McpConnectServices& services);
  // Whether the server connected.
  bool connect_one(const types::McpServerConfigEntry& entry, const McpConnectServices& services);

  void remember_exemptions(const McpConnectServices& services) const;

  // Constant after construction
  const std::shared_ptr<runtime::mcp::TaintRuleSetCell> rule_sets_;
  struct ExemptCell {
    std::mutex mutex;
    std::vector<std::string> hosts;  // guarded by mutex
  };
  const std::shared_ptr<ExemptCell> oauth_exempt_ = std::make_shared<ExemptCell>();
  std::shared_ptr<KernelOAuthProvider> oauth_provider_;
  const std::shared_ptr<McpHealthMonitor> health_;

  std::mutex connect_mutex_;  // held across a connect run, a disconnect and a reconnect
  runtime::mcp::McpConnectionList connections_;
  std::atomic<std::uint64_t> tools_generation_{0};
  mutable std::mutex catalog_mutex_;
  std::shared_ptr<const types::McpCatalog> catalog_;  // guarded by catalog_mutex_
  mutable std::shared_mutex servers_mutex_;
  std::vector<types::McpServerConfigEntry> effective_;  // guarded by servers_mutex_
  mutable std::mutex auth_mutex_;
  std::map<std::string, runtime::mcp::McpAuthState, std::less<>> auth_states_;  // guarded by auth_mutex_
  std::mutex summary_mutex_;
  std::map<std::string, std::pair<std::uint64_t, std::string>> summary_cache_;  // guarded by summary_mutex_
};

// The configuration's `[[mcp_servers]]` with the entries stored at run time
// merged over them by name; the configuration's list alone when the store
// cannot be read. Blocking (reads the database).
std::vector<types::McpServerConfigEntry> effective_mcp_servers(const types::KernelConfig& config,
                                                               std::shared_ptr<memory::ConnectionPool> pool);

// The where of a server for audit texts: a stdio command, else the scrubbed URL.
std::string connect_target(const types::McpTransportEntry& transport);
// The URL of an HTTP or SSE transport; none for the others.
std::optional<std::string> oauth_server_url(const types::McpTransportEntry& transport);
// Scheme, host and an explicit port of a URL; "invalid-url" when it does not parse.
std::string scrub_url(std::string_view url);

}  // namespace corvexa::kernel
