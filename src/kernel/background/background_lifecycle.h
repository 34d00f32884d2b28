#pragma once

// The kernel's side of the background loops: the executor's settings from
// the configuration, and the tick that delivers a loop's prompt to its agent.

#include <memory>
#include <stop_token>
#include <string>

#include "kernel/background/background_executor.h"
#include "types/config/kernel_config.h"

namespace corvexa::kernel {
class CorvexaKernel;
}

namespace corvexa::kernel::background {

// The reserved system channel background ticks arrive on.
inline constexpr std::string_view kAutonomousChannel = "autonomous";

// `max_concurrent_bg_llm` and the `[background]` key
// `max_consecutive_rate_limits` (5 when absent or not an unsigned integer).
ExecutorOptions executor_options(const types::KernelConfig& config);

// The tick of a kernel loop: sends `prompt` to the agent through the
// kernel's send path, in the agent's session of the "autonomous" channel,
// ended early by `stop`. A failed turn is logged
// ("Background tick failed") and answers true exactly when it failed on a
// provider rate limit (its error carries a rate-limit deferral). A kernel
// already gone answers false.
bool kernel_tick(const std::weak_ptr<CorvexaKernel>& kernel, const types::RadurId& radur, const std::string& prompt,
                 std::stop_token stop);

}  // namespace corvexa::kernel::background
