#pragma once

// The kernel's agent bindings (which agent answers which channel, account
// or peer), most specific first. The kernel side implements it over
// RadurBindings; tests use testing::FakeBindingPort
// (tests/support/fake_ports.h). No route serves it yet (the "/bindings"
// routes of the route table answer 501).
//
// Threading: every operation is non-blocking (in memory, under a brief
// lock) and may be called from any thread.

#include <cstddef>
#include <expected>
#include <optional>
#include <vector>

#include "kernel/handle/radur_bindings.h"
#include "kernel/kernel_error.h"

namespace corvexa::kernel {

class BindingPort {
 public:
  virtual ~BindingPort() = default;

  // Non-blocking. The bindings, most specific first; ties keep the order
  // they were added in.
  virtual std::vector<RadurBinding> list_bindings() = 0;
  // Non-blocking. Adds one binding; InvalidInput "too many agent bindings"
  // past the cap.
  virtual std::expected<void, KernelError> add_binding(RadurBinding binding) = 0;
  // Non-blocking. Removes the binding at `index` of the list; none when
  // there is no such index.
  virtual std::optional<RadurBinding> remove_binding(std::size_t index) = 0;
};

}  // namespace corvexa::kernel
