#pragma once

// What the chat socket needs of the kernel, and nothing more: the agents of
// the registry, the pinned session's owner, the uploads a message attaches,
// the streamed send and the operations behind the slash commands. KernelChatPort
// (api/chat/kernel_chat_port.h) is the implementation over the kernel;
// tests use a small stand-in. Failures are the kernel's own errors, kind and
// deferral included; a refused upload is the upload layer's text.
//
// Threading: every operation may be called from any thread at once.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/auth/api_user.h"
#include "api/types/message_records.h"
#include "core/json.h"
#include "kernel/api/kernel_api.h"
#include "kernel/registry/radur_registry.h"
#include "runtime/catalog/model_catalog.h"
#include "types/config/kernel_config.h"
#include "types/identity/ids.h"
#include "types/message/content_block.h"

namespace corvexa::kernel {
class GoalPort;
}

namespace corvexa::api::chat {

// One agent as the chat socket shows and checks it.
struct ChatRadur {
  types::RadurId id;
  std::string name;
  std::string state;  // "Created", "Running", "Suspended", "Terminated", "Crashed"
  std::string provider;
  std::string model;
  std::string author;  // the manifest's author: who owns the agent
  types::SessionId session_id;
};

// Tokens and cost of an agent's current session.
struct ChatUsage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  double cost_usd = 0.0;
};

// The answer of a kernel operation of the chat socket.
template <class T>
using ChatResult = std::expected<T, kernel::KernelError>;

// Spend against the global budget, in US dollars; a limit of 0 is none.
struct ChatBudget {
  double hourly_spend = 0.0;
  double hourly_limit = 0.0;
  double daily_spend = 0.0;
  double daily_limit = 0.0;
  double monthly_spend = 0.0;
  double monthly_limit = 0.0;
};

class ChatKernel {
 public:
  virtual ~ChatKernel() = default;

  virtual std::shared_ptr<const types::KernelConfig> config() const = 0;
  // Every registered agent, in the registry's order.
  virtual std::vector<ChatRadur> agents() const = 0;
  virtual std::optional<ChatRadur> agent(const types::RadurId& id) const = 0;
  // A receiver of the signals sent when the agent list changes; none when
  // the list gives none (it is then read again at every poll).
  virtual std::optional<core::BroadcastReceiver<kernel::RegistryChanged>> subscribe_agent_changes() const {
    return std::nullopt;
  }
  // The agent that owns `session`; nothing when the session does not exist.
  virtual ChatResult<std::optional<types::RadurId>> session_owner(const types::SessionId& session) const = 0;

  // The content blocks of the uploads `refs` names, when `caller` may read
  // every one of them; the error names the refused upload.
  virtual std::expected<std::vector<types::ContentBlock>, std::string> resolve_attachments(
      const std::vector<AttachmentRef>& refs, const std::optional<AuthenticatedApiUser>& caller) = 0;
  // Places `blocks` in the session the next turn runs in: `session` when
  // given, else the agent's current one.
  virtual void add_to_session(const types::RadurId& radur, const std::optional<types::SessionId>& session,
                              std::vector<types::ContentBlock> blocks) = 0;

  // Starts a streamed turn (the kernel runs it on a thread of its own).
  virtual kernel::StreamingResult start_turn(const types::RadurId& radur, const std::string& message,
                                             kernel::SenderContext sender, std::optional<bool> thinking,
                                             std::optional<types::SessionId> session) = 0;

  // Hands `text` to the turn running in `session` (the agent's current one
  // when none is given): true when that turn took it, false when no turn
  // runs there; the error when its channel is full.
  virtual ChatResult<bool> inject_into_running_turn(const types::RadurId& radur,
                                                    const std::optional<types::SessionId>& session,
                                                    const std::string& text) = 0;

  // Slash-command operations.
  virtual ChatResult<types::SessionId> new_session(const types::RadurId& radur) = 0;
  virtual ChatResult<void> reset_sessions(const types::RadurId& radur) = 0;
  virtual ChatResult<void> reboot_sessions(const types::RadurId& radur) = 0;
  // The summary text for the user.
  virtual ChatResult<std::string> compact(const types::RadurId& radur) = 0;
  // Stops every running turn of the agent; true when one was running.
  virtual ChatResult<bool> stop_runs(const types::RadurId& radur) = 0;
  virtual ChatResult<void> set_model(const types::RadurId& radur, const std::string& model) = 0;
  virtual ChatResult<ChatUsage> usage(const types::RadurId& radur) = 0;
  // The context report of the current session; "pressure" holds its level.
  virtual ChatResult<Json> context_report(const types::RadurId& radur) = 0;
  virtual bool has_active_turn(const types::RadurId& radur) = 0;
  // Blocking (it queries the usage ledger). The spend of the last hour,
  // today and this month under the live budget; Unavailable without
  // metering.
  virtual ChatResult<ChatBudget> budget() {
    return std::unexpected(kernel::KernelError(types::CorvexaError::unavailable("Metering")));
  }

  // What the model catalogue says of a provider's credentials; none for a
  // provider it does not know.
  virtual std::optional<types::AuthStatus> provider_auth_status(std::string_view provider) const = 0;
  virtual runtime::catalog::VisionSupport vision_support_for(std::string_view model) const = 0;
  // The goals document and the goal runner; null when this kernel keeps none.
  virtual std::shared_ptr<kernel::GoalPort> goal_port() const { return nullptr; }
};

}  // namespace corvexa::api::chat
