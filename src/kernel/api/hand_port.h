#pragma once

// What the agent routes reach of the kernel's hands: the runtime model
// override of one hand agent's role, set (merged into the stored one) and
// cleared. The kernel's hands serve it once the "hands" boot stage ran;
// hand_port_of finds them from the kernel's API facade. Blocking (the hand state file is
// written); never from an io_context thread that must not wait on files.

#include <expected>
#include <memory>

#include "kernel/kernel_error.h"
#include "types/hands/hand_state.h"
#include "types/identity/ids.h"

namespace corvexa::kernel {

class KernelApi;

class HandPort {
 public:
  virtual ~HandPort() = default;
  // RadurNotFound when no hand instance owns the agent; Internal "Hand role
  // not found for agent <id>" when the instance has no role for it.
  virtual std::expected<void, KernelError> update_hand_radur_runtime_override(
      const types::RadurId& radur, types::HandRadurRuntimeOverride change) = 0;
  virtual std::expected<void, KernelError> clear_hand_radur_runtime_override(const types::RadurId& radur) = 0;
};

// The hand port of the kernel behind `api`; null when it registered none.
std::shared_ptr<HandPort> hand_port_of(KernelApi& api);

}  // namespace corvexa::kernel
