// A forked turn: a side turn of an agent that shares the session and the
// interrupt of its running turn, with its own tool allow-list.

#include <string_view>

#include "kernel/corvexa_kernel.h"
#include "kernel/send/turn_locks.h"

namespace corvexa::kernel {

using types::CorvexaError;

// Settles session, interrupt and tool list in `options`, then leaves the turn itself to
// `send_message_streaming`. Without a running turn the fork uses the registry entry's session and
// gets no upstream interrupt.
std::expected<StreamingTurn, KernelError> CorvexaKernel::run_forked_radur_streaming(
    const types::RadurId& radur_id, std::string prompt, std::optional<std::vector<std::string>> allowed_tools,
    const runtime::turn::TurnContext* caller) {
  const auto entry = registry_.get(radur_id);
  if (!entry) return std::unexpected(KernelError(CorvexaError::radur_not_found(radur_id.to_string())));
  const std::string_view module = entry->manifest.module;
  if (module.starts_with("wasm:") || module.starts_with("python:")) {
    return std::unexpected(
        KernelError(CorvexaError::internal("run_forked_radur_streaming is only supported for LLM agents")));
  }
  SendOptions options;
  options.fork = true;
  options.fork_allowed_tools = std::move(allowed_tools);
  options.session_id = entry->session_id;
  // A running turn's session replaces the entry's, since the two can differ. If its key does not
  // parse, the entry's session stays, but the interrupt is still taken over.
  if (auto running = running_.any_turn_for(radur_id.to_string())) {
    if (auto session = types::SessionId::parse(running->first)) options.session_id = *session;
    options.upstream_interrupt = std::move(running->second);
  }
  // Must follow the choice of session, because the session check tests the id the fork will really
  // use. A caller already holding a conflicting lock is refused here, before any turn starts; a
  // null caller skips both checks.
  if (caller != nullptr) {
    for (const auto scope : {TurnLockScope::Radur, TurnLockScope::Session}) {
      if (auto refusal = reentrancy_refusal(scope, radur_id, options.session_id, caller->held_radur_locks,
                                            caller->held_session_locks)) {
        return std::unexpected(KernelError(CorvexaError::invalid_input(std::move(*refusal))));
      }
    }
  }
  return send_message_streaming(radur_id, std::move(prompt), options);
}

}  // namespace corvexa::kernel
