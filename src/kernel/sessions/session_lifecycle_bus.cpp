/*
 * Reads the agent id from whichever event alternative is held, and builds the reason text for a
 * killed agent.
 */
#include "kernel/sessions/session_lifecycle_bus.h"

namespace corvexa::kernel::sessions {

const types::RadurId& SessionLifecycleEvent::radur_id() const {
  return std::visit([](const auto& event) -> const types::RadurId& { return event.radur_id; }, value);
}

std::string termination_reason(std::string_view radur_name) {
  return "kill_radur(name=" + std::string(radur_name) + ")";
}

}  // namespace corvexa::kernel::sessions
