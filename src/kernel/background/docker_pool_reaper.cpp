#include "kernel/background/docker_pool_reaper.h"

#include "kernel/supervisor/supervisor.h"
#include "runtime/sandbox/container_pool.h"

namespace corvexa::kernel {

void run_docker_pool_reaper(runtime::sandbox::ContainerPool& pool,
                            const std::function<std::shared_ptr<const types::KernelConfig>()>& live_config,
                            std::stop_token stop, std::chrono::nanoseconds period) {
  while (!stop.stop_requested()) {
    const auto config = live_config();
    if (!config) return;
    pool.cleanup(config->docker.idle_timeout_secs, config->docker.max_age_secs);
    if (supervisor::sleep_or_stop(stop, period)) break;
  }
  pool.drain();
}

}  // namespace corvexa::kernel
