#pragma once

// The messaging port through which clients (the API server, the chat socket,
// the channel bridge) hand turns to the kernel: the sends, the injection of
// messages and attachments into sessions, and the kernel's own handle. The
// other operations clients need are small ports beside it, one per group of
// routes (vault_port.h, session_port.h, radur_settings_port.h, ...; all of
// them are listed in kernel_ports.h). CorvexaKernelApi
// (kernel/api/corvexa_kernel_api.h) implements this port and those over the
// kernel.
//
// Threading: every operation may be called from any thread at once; the
// port keeps no state of its own. Blocking sends run one turn on the calling
// thread and answer its result; streamed sends answer once the turn has
// started on a thread of the kernel's. Neither may run on an io_context
// thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"
#include "kernel/api/messaging_port.h"
#include "kernel/approval/approval_manager.h"
#include "kernel/background/inbox_status.h"
#include "kernel/handle/radur_bindings.h"
#include "kernel/kernel_error.h"
#include "kernel/registry/spawn_rights.h"
#include "kernel/send/send_types.h"
#include "kernel/sessions/session_lifecycle_bus.h"
#include "kernel/sessions/session_stream_hub.h"
#include "memory/audit/audit_entry.h"
#include "memory/ephemeral_run_store.h"
#include "memory/versions/manifest_version_store.h"
#include "memory/knowledge/proactive_memory_store.h"
#include "memory/memory_substrate.h"
#include "memory/session/session_export.h"
#include "memory/session/session_store.h"
#include "runtime/catalog/model_catalog.h"
#include "runtime/catalog/model_overrides_store.h"
#include "runtime/handle/radur_control.h"
#include "llm/exhaustion_store.h"
#include "types/config/books/budget.h"
#include "types/identity/ephemeral.h"
#include "types/identity/ids.h"
#include "types/identity/radur.h"
#include "types/identity/radur_entry.h"
#include "types/identity/schedule.h"
#include "types/manifest/radur_manifest.h"
#include "types/message/content_block.h"
#include "types/prompt/prompt_records.h"
#include "types/model/thinking.h"

namespace corvexa::runtime::handle {
class KernelHandle;
}

namespace corvexa::memory {
struct ModelPerformance;
}

namespace corvexa::kernel {

// The legacy thinking switch as an override: absent gives none, true forced
// on, false forced off.
std::optional<ThinkingOverride> thinking_override_from_flag(std::optional<bool> thinking);

struct BudgetStatus;

using KernelHandlePtr = std::shared_ptr<runtime::handle::KernelHandle>;

class KernelApi {
 public:
  virtual ~KernelApi() = default;

  // --- Messaging ----------------------------------------------------------
  // The sends to agents (kernel/api/messaging_port.h); lives as long as the
  // facade. Non-blocking accessor; any thread.
  virtual MessagingPort& messaging() = 0;
  // Non-blocking (it never waits on a full channel): any thread. Hands a
  // message to the running turn of `session`, or without one to every
  // running turn of the agent: true when a turn took it, false when none
  // runs; Backpressure when every channel tried was full.
  virtual std::expected<bool, KernelError> inject_message_for_session(
      const types::RadurId& radur, std::string_view message, const std::optional<types::SessionId>& session) = 0;

  // Blocking (it waits for the session's turn lock and writes SQLite):
  // handler-pool or kernel threads. Appends one user message holding
  // `blocks` to `session` of `radur` (creating the session when it does not
  // exist yet), under that session's turn lock, and saves it. Reports
  // nothing: an unknown agent, a session of another agent or a failed save
  // is logged here, and the caller's turn goes on without the blocks.
  virtual void inject_attachment_blocks(const types::RadurId& radur, const types::SessionId& session,
                                        std::vector<types::ContentBlock> blocks) = 0;

  // Non-blocking: any thread. The kernel's own handle, bound to no agent.
  virtual KernelHandlePtr kernel_handle() = 0;
};

}  // namespace corvexa::kernel
