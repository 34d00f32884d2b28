#pragma once

// KernelHandle: the one seam through which the agent runtime (the loop, its
// tools, background processes) reaches the kernel. It has no operations of
// its own; it composes the kernel's role interfaces, in this order:
// RadurControl, MemoryAccess, TaskQueue, KnowledgeGraph, ApprovalGate,
// PromptStore, ToolPolicy, ApiAuth, SessionWriter, AcpTerminalBridge, CatalogQuery, CronControl, WorkflowRunner. Code that needs one role takes
// that role (a std::shared_ptr<KernelHandle> converts to any of them), so a
// tool depends only on the role it uses. Roles of subsystems not built yet
// join here when they are.
//
// Every turn the kernel starts gets a handle bound to the turn's agent and
// session (kernel/handle/kernel_handle.h); the kernel is its only full
// implementation, and the test double is testing::FakeKernelHandle
// (tests/support/fake_kernel_handle.h).
//
// A role operation that decides (whether a tool call needs approval or is
// denied, a user's tool policy, a quota or limit, the memory a sender may
// see, the roots a tool may touch, the caller's identity) is pure: an
// implementation must answer it, and one that cannot (its kernel is gone,
// the subsystem behind it is not built) refuses, never allows. An
// operation that only observes (a heartbeat, a byte count) may default to
// doing nothing; an action a kernel may lack defaults to Unavailable.
// Each operation's comment says whether it blocks.
// Threading: implementations are safe for concurrent use from any thread.

#include "runtime/handle/acp_terminal_bridge.h"
#include "runtime/handle/api_auth.h"
#include "runtime/handle/approval_gate.h"
#include "runtime/handle/catalog_query.h"
#include "runtime/handle/cron_control.h"
#include "runtime/handle/knowledge_graph.h"
#include "runtime/handle/memory_access.h"
#include "runtime/handle/prompt_store.h"
#include "runtime/handle/radur_control.h"
#include "runtime/handle/session_writer.h"
#include "runtime/handle/task_queue.h"
#include "runtime/handle/tool_policy.h"
#include "runtime/handle/workflow_runner.h"

namespace corvexa::runtime::handle {

class KernelHandle : public RadurControl,
                     public MemoryAccess,
                     public TaskQueue,
                     public KnowledgeGraph,
                     public ApprovalGate,
                     public PromptStore,
                     public ToolPolicy,
                     public ApiAuth,
                     public SessionWriter,
                     public AcpTerminalBridge,
                     public CatalogQuery,
                     public CronControl,
                     public WorkflowRunner {
 public:
  ~KernelHandle() override = default;
};

}  // namespace corvexa::runtime::handle
