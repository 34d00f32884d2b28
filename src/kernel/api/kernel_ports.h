#pragma once

// The ports the API server reaches the kernel through, one per group of
// routes, gathered so that a server is handed them once. A route handler
// takes only the ports it needs; a port left null is not served by this
// kernel (the routes that need it answer 503). make_kernel_ports gives every
// port over one booted kernel; tests fill only the ports they fake.
//
// Threading: the bundle is constant after it is built and may be read from
// any thread; each port says how its own operations may be called.

#include <memory>

namespace corvexa::kernel {

class CorvexaKernel;
class KernelApi;
class VaultPort;
class ApprovalPort;
class AuditPort;
class RadurLookupPort;
class RadurLifecyclePort;
class RadurSettingsPort;
class RadurIdentityPort;
class SessionPort;
class SessionViewPort;
class SessionAdminPort;
class ChannelPushPort;
class SessionOpsPort;
class SessionTodoPort;
class SessionTrajectoryPort;
class LiveSessionPort;
class BooksPort;
class CataloguePort;
class SystemPort;
class ProactiveMemoryPort;
class BindingPort;
class CronPort;
class EventPort;
class WorkflowPort;
class McpPort;
class PairingManager;

struct KernelPorts {
  std::shared_ptr<KernelApi> messaging;  // the sends (kernel_api.h)
  std::shared_ptr<VaultPort> vault;
  std::shared_ptr<ApprovalPort> approvals;
  std::shared_ptr<AuditPort> audit;
  std::shared_ptr<RadurLookupPort> agents;
  std::shared_ptr<RadurLifecyclePort> lifecycle;
  std::shared_ptr<RadurSettingsPort> settings;
  std::shared_ptr<RadurIdentityPort> identity;
  std::shared_ptr<SessionPort> sessions;
  std::shared_ptr<SessionViewPort> session_views;
  std::shared_ptr<SessionAdminPort> session_admin;
  std::shared_ptr<ChannelPushPort> channel_push;
  std::shared_ptr<SessionOpsPort> session_ops;
  std::shared_ptr<SessionTodoPort> session_todos;
  std::shared_ptr<SessionTrajectoryPort> session_trajectories;
  std::shared_ptr<LiveSessionPort> live_sessions;
  std::shared_ptr<BooksPort> books;
  std::shared_ptr<CataloguePort> catalogue;
  std::shared_ptr<SystemPort> system;
  std::shared_ptr<ProactiveMemoryPort> proactive_memory;
  std::shared_ptr<BindingPort> bindings;
  std::shared_ptr<CronPort> cron;
  std::shared_ptr<EventPort> events;  // triggers, event publishing, the hooks
  std::shared_ptr<WorkflowPort> workflows;
  std::shared_ptr<McpPort> mcp;
  std::shared_ptr<PairingManager> pairing;  // the register itself: it needs nothing else of the kernel
};

// Non-blocking. Every port over `kernel`, each sharing its ownership (a
// streamed turn goes on after the call that started it returned).
KernelPorts make_kernel_ports(std::shared_ptr<CorvexaKernel> kernel);

}  // namespace corvexa::kernel
