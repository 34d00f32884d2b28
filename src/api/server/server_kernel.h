#pragma once

// What the API server needs of the kernel, and nothing more: the live
// configuration, the home directory, the two health probes and the start and
// stop of the kernel's background work. The embedded server start boots the
// kernel in one place (server/kernel_boot.h) and hands it to the server as
// this interface; handlers reach the kernel only through it.
// Implementations are safe to call from any thread.

#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "types/config/kernel_config.h"
#include "types/identity/ids.h"

#include "kernel/api/kernel_ports.h"

namespace corvexa::memory {
class AuditLog;
class ConnectionPool;
}
namespace corvexa::kernel {
class EventBus;
}

namespace corvexa::api {

// What the metrics endpoint reports of the kernel, read in one go.
struct KernelGauges {
  std::uint64_t agents_total = 0;
  std::uint64_t agents_running = 0;
  std::uint64_t panics_total = 0;
  std::uint64_t restarts_total = 0;
};
// A registered agent as the metrics endpoint labels it: its name and the
// provider and model of its manifest.
struct MetricsAgent {
  types::RadurId id;
  std::string name;
  std::string provider;
  std::string model;
};
namespace chat {
class ChatKernel;
}

class ServerKernel {
 public:
  virtual ~ServerKernel() = default;

  // A snapshot of the running configuration; a reload swaps the whole value.
  virtual std::shared_ptr<const types::KernelConfig> config_ref() const = 0;
  virtual std::filesystem::path home_dir() const = 0;
  // The configuration file the kernel loaded (it may be gone since).
  virtual std::filesystem::path config_path() const { return home_dir() / "config.toml"; }

  // True when the database answers a trivial query.
  virtual bool database_probe_ok() const = 0;
  // True when an embedding driver is present.
  virtual bool embedding_available() const = 0;
  // The agent counts and the supervisor's counters, as they are now.
  virtual KernelGauges gauges() const = 0;
  // Every registered agent, sorted by name in byte order; none for a
  // stand-in kernel without agents.
  virtual std::vector<MetricsAgent> metrics_agents() const { return {}; }

  // Non-blocking: any thread. The kernel ports the route handlers call,
  // constant for the life of this object; a port left null is not served
  // (the routes that need it then answer 503).
  virtual const kernel::KernelPorts& ports() const = 0;
  // Non-blocking: any thread. The messaging port (the sends); null when
  // this kernel serves none.
  std::shared_ptr<kernel::KernelApi> kernel_api() const { return ports().messaging; }

  // What the per-agent chat socket uses of the kernel; none when this
  // kernel serves no chat (the socket then refuses with 503).
  virtual std::shared_ptr<chat::ChatKernel> chat_kernel() const { return nullptr; }

  // Non-blocking: any thread. The kernel's event bus, for in-process
  // listeners of the program that runs the kernel (the desktop's
  // notifications); null for a stand-in kernel without one. Lives as long
  // as this object.
  virtual kernel::EventBus* event_bus() const { return nullptr; }

  // Starts the kernel's supervised background tasks; called once, on the
  // server thread, before the router is built.
  virtual void start_background_agents() = 0;
  // Returns at once: starts the check, in the background, of the API keys
  // the configured providers rely on; called once the router is built.
  virtual void spawn_key_validation() {}
  // The database pool the API's own stores (Idempotency-Key records) share;
  // null when there is none.
  virtual std::shared_ptr<memory::ConnectionPool> connection_pool() const { return nullptr; }
  // The kernel's audit trail, where the API records refusals by role; null
  // when there is none.
  virtual std::shared_ptr<memory::AuditLog> audit_log() const { return nullptr; }

  // True when the socket whose inode is `socket_inode` is held open by a
  // process an agent's tool started (or one that process started): such a
  // caller never counts as the owner. Blocking but brief: it reads /proc,
  // and only while a tool's child is alive.
  virtual bool socket_held_by_tool_child(std::uint64_t socket_inode) const = 0;

  // Non-blocking: refuses new turns and stops those running (their provider
  // calls end, each turn saves what it had), so that the server's handlers
  // that wait on them finish and the server thread can drain. Called at the
  // start of a stop, before the server thread is joined.
  virtual void stop_turns() {}

  // The kernel's orderly shutdown; called once, after the server thread has
  // ended. Never fails (failures are logged by the kernel).
  virtual void shutdown() = 0;
};

}  // namespace corvexa::api
