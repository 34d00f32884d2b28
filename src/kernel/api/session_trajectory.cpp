// The session trajectory port of the kernel facade: the recorded steps of a
// session and its redacted bundle.

#include "kernel/api/corvexa_kernel_api.h"
#include "kernel/corvexa_kernel.h"

namespace corvexa::kernel {

std::expected<std::vector<memory::TrajectoryStep>, KernelError> CorvexaKernelApi::session_trajectory_steps(
    const types::RadurId& radur, const types::SessionId& session) {
  if (auto owned = kernel_->verify_session_ownership(radur, session); !owned) {
    return std::unexpected(std::move(owned.error()));
  }
  auto steps = kernel_->memory_substrate()->trajectories().list_steps(session);
  if (!steps) return std::unexpected(KernelError(std::move(steps.error())));
  return std::move(*steps);
}

std::expected<TrajectoryBundle, KernelError> CorvexaKernelApi::export_session_trajectory(
    const types::RadurId& radur, const types::SessionId& session) {
  return kernel::export_session_trajectory(*kernel_, radur, session);
}

}  // namespace corvexa::kernel
