#pragma once

// The "docker_pool_reaper" task: started at boot when the Docker sandbox is
// enabled, it cleans the process's container pool at once and then every
// period with the live `[docker]` idle and age limits (so a reload counts
// from the next tick), and destroys every pooled container when the kernel
// shuts down.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>

#include "types/config/kernel_config.h"

namespace corvexa::runtime::sandbox {
class ContainerPool;
}

namespace corvexa::kernel {

inline constexpr std::string_view kDockerPoolReaper = "docker_pool_reaper";
inline constexpr std::chrono::seconds kDockerPoolReaperPeriod{60};

// The task's body: ticks on `pool` every `period` with the settings
// `live_config` gives at that tick (none: the task ends), until `stop`, then
// drains the pool. Blocking: runs on the supervised task's thread.
void run_docker_pool_reaper(runtime::sandbox::ContainerPool& pool,
                            const std::function<std::shared_ptr<const types::KernelConfig>()>& live_config,
                            std::stop_token stop, std::chrono::nanoseconds period = kDockerPoolReaperPeriod);

}  // namespace corvexa::kernel
