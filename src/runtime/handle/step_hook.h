#pragma once

// The role of the kernel that hears of each step of a running agent loop:
// the loop reports the start of every iteration, and the kernel hands it to
// the operator's hook commands. The kernel's turn handle implements it next
// to its other roles; the loop reaches it from its handle (step_hook_of).
// Threading: any thread; the report never waits and never fails.

#include <cstdint>
#include <string_view>

namespace corvexa::runtime::handle {

class StepHook {
 public:
  virtual ~StepHook() = default;
  // `radur_id` is the id text as the loop holds it, passed on unchanged.
  virtual void fire_radur_step(std::string_view radur_id, std::uint32_t step) = 0;
};

// The step role of a kernel handle, or null when the handle has none.
template <class Handle>
StepHook* step_hook_of(Handle* handle) {
  return dynamic_cast<StepHook*>(handle);
}

}  // namespace corvexa::runtime::handle
