#pragma once

// The kernel as the agent loop sees it (the KernelHandle seam). Holds the
// kernel weakly, so a turn never keeps a kernel alive; every call is safe
// from any thread.

#include <memory>

#include "runtime/turn/loop_services.h"

namespace corvexa::kernel {

class CorvexaKernel;

class KernelTurnHandle final : public runtime::KernelHandle {
 public:
  explicit KernelTurnHandle(std::weak_ptr<CorvexaKernel> kernel) : kernel_(std::move(kernel)) {}

  types::ReasoningEchoPolicy reasoning_echo_policy_for(std::string_view model) override;
  runtime::VisionSupport vision_support_for(std::string_view model) override;
  void touch_heartbeat(std::string_view radur_id) override;
  std::uint64_t tool_timeout_secs_for(std::string_view tool_name) override;

 private:
  std::weak_ptr<CorvexaKernel> kernel_;
};

}  // namespace corvexa::kernel
