// The kernel's MCP operations that need the kernel itself: connecting the
// configured servers with the kernel's audit trail and workspace roots, and
// the health loop that reconnects failing servers.

#include "core/log.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/mcp/integration_installer.h"
#include "kernel/mcp/mcp_subsystem.h"
#include "kernel/vault/shared_vault.h"
#include "runtime/mcp/mcp_migrate.h"

namespace corvexa::kernel {
namespace {

using Level = core::log::Level;

}  // namespace

// The audit log is passed as a pointer into the kernel, so the kernel must outlive each use of the
// result.
McpConnectServices connect_services(CorvexaKernel& kernel) {
  const auto config = kernel.config_snapshot();
  return McpConnectServices{&kernel.audit_log(), config->effective_radur_workspaces_dir(),
                            config->web.fetch.ssrf_allowed_hosts};
}

void CorvexaKernel::connect_mcp_servers(std::stop_token stop) { mcp_->connect_all(connect_services(*this), stop); }

void CorvexaKernel::reload_mcp_servers() { kernel::reload_mcp_servers(*this); }

std::size_t mcp_catalog_reload(CorvexaKernel& kernel) {
  // Returns the number of templates in the catalogue just read.
  return kernel.mcp().reload_catalog(kernel.home_dir())->list().size();
}

std::size_t reload_mcp_servers(CorvexaKernel& kernel) {
  const std::size_t catalog = mcp_catalog_reload(kernel);
  const auto outcome = kernel.mcp().reload(
      effective_mcp_servers(*kernel.config_snapshot(), kernel.memory_substrate()->pool()), connect_services(kernel));
  core::log::event(Level::Info, "MCP reload: catalog=" + std::to_string(catalog) + ", " +
                                    std::to_string(outcome.connected) + " new connections, " +
                                    std::to_string(outcome.removed) + " removed");
  return outcome.connected;
}

// The result may be null, when the workspace needs no connections of its own or none could be
// made.
std::unique_ptr<runtime::mcp::McpConnectionList> build_radur_mcp_pool(
    CorvexaKernel& kernel, const std::optional<std::filesystem::path>& workspace) {
  return kernel.mcp().build_pool(workspace, connect_services(kernel));
}

// Must run before the servers are connected to be of use in this boot: it replaces the list of
// servers but opens no connection.
void migrate_legacy_integrations(CorvexaKernel& kernel) {
  auto migrated = runtime::mcp::migrate_if_needed(kernel.home_dir(), kernel.config_path());
  if (!migrated) {
    core::log::event(Level::Warn, "Legacy integration migration failed", {{"error", migrated.error()}});
    return;
  }
  // Nothing was migrated, so the configuration and catalogue already loaded still hold.
  if (!*migrated) return;
  // The entries written take effect in this boot.
  if (auto reloaded = kernel.reload_config(); !reloaded) {
    core::log::event(Level::Warn, "Configuration reload after the legacy integration migration failed",
                     {{"error", reloaded.error().display()}});
  }
  // Runs even when the configuration reload failed; the servers are then taken from the snapshot
  // still in force.
  kernel.mcp().reload_catalog(kernel.home_dir());
  kernel.mcp().adopt_effective_servers(
      effective_mcp_servers(*kernel.config_snapshot(), kernel.memory_substrate()->pool()));
}

std::expected<IntegrationOutcome, ExtensionError> install_integration(CorvexaKernel& kernel, std::string_view id,
                                                                      IntegrationCredentials credentials) {
  SharedVault* vault = &kernel.vault();
  if (auto opened = vault->open(); !opened) {
    core::log::event(Level::Warn,
                     "install_integration: vault unavailable, falling back to dotenv/env only: " + opened.error());
    // A null vault makes the installer look up credentials in `.env` and the environment, and fail
    // only if it is asked to store one.
    vault = nullptr;
  }
  // Templates changed on disk since the last load are seen.
  const auto catalog = kernel.mcp().reload_catalog(kernel.home_dir());
  return install_integration(vault, kernel.home_dir(), *catalog, id, std::move(credentials));
}

std::expected<void, std::string> CorvexaKernel::reconnect_mcp_server(std::string_view name) {
  // Callers get just the display text; the kind of failure is dropped here.
  if (auto done = mcp_->reconnect(name, connect_services(*this)); !done) return std::unexpected(done.error().display());
  return {};
}

// Holds the kernel weakly and locks it anew for each step, so that no strong reference is kept
// during the long sleep between passes and the loop ends once the kernel is gone.
void CorvexaKernel::run_mcp_health_loop(const std::weak_ptr<CorvexaKernel>& weak, std::stop_token stop) {
  std::uint64_t interval = 0;
  std::shared_ptr<supervisor::TaskClock> clock;
  if (const auto kernel = weak.lock()) {
    interval = kernel->mcp().health().config().health_check_interval_secs;
    clock = kernel->supervisor().clock();
  }
  // An interval of 0 switches the loop off; a missing clock means the kernel was already gone.
  if (interval == 0 || !clock) return;
  // The first pass runs at once, then one every interval.
  while (!stop.stop_requested()) {
    std::vector<McpHealth> records;
    std::uint64_t max_backoff = 0;
    if (const auto kernel = weak.lock()) {
      records = kernel->mcp().health().all_health();
      max_backoff = kernel->mcp().health().config().reconnect_max_backoff_secs;
    }
    // The records are copies taken at the start of the pass, so the monitor's lock is not held
    // during the back-offs and connects below.
    for (const McpHealth& record : records) {
      const auto kernel = weak.lock();
      if (!kernel || stop.stop_requested()) return;
      // Asks the live record, since a server may have recovered or been removed while an earlier
      // one in this pass was waiting.
      if (!kernel->mcp().health().should_reconnect(record.id)) continue;
      // Uses the attempts made before this one: with 2 behind it, the third attempt waits 5 << 2 =
      // 20 seconds, unless the maximum is lower.
      const std::uint64_t backoff = reconnect_backoff_secs(record.reconnect_attempts, max_backoff);
      core::log::event(Level::Debug, "Auto-reconnecting MCP server",
                       {{"server", record.id}, {"attempt", record.reconnect_attempts + 1}, {"backoff_secs", backoff}});
      // A true result ends the whole loop, not just this server's turn. The servers are handled
      // one after another, so each back-off also delays those behind it.
      if (clock->sleep_for(stop, std::chrono::seconds(backoff))) return;
      // The reconnect itself counts the attempt and records success or failure in the health
      // monitor, so only a debug line is needed here.
      if (auto done = kernel->mcp().reconnect(record.id, connect_services(*kernel)); !done) {
        core::log::event(Level::Debug, "Auto-reconnect failed", {{"server", record.id}, {"error", done.error().display()}});
      }
    }
    if (clock->sleep_for(stop, std::chrono::seconds(interval))) return;
  }
}

}  // namespace corvexa::kernel
