#include "kernel/config/config_watcher.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/log.h"
#include "kernel/corvexa_kernel.h"

namespace corvexa::kernel {

std::optional<ConfigFileStamp> config_file_stamp(const char* path) {
  struct stat info {};
  if (::stat(path, &info) != 0) return std::nullopt;
  return ConfigFileStamp{info.st_dev, info.st_ino, info.st_size,
                         static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

void spawn_config_watcher(CorvexaKernel& kernel) {
  const std::string path = kernel.config_path().string();
  if (path.empty()) return;
  std::weak_ptr<CorvexaKernel> weak = kernel.weak_from_this();
  kernel.supervisor().spawn_supervised(kConfigWatcherTask, [weak = std::move(weak), path](std::stop_token stop) {
    using Clock = std::chrono::steady_clock;
    std::optional<ConfigFileStamp> seen = config_file_stamp(path.c_str());
    // Set while a change waits out the debounce window: when it was last seen
    // to change.
    std::optional<Clock::time_point> changed_at;
    while (!supervisor::sleep_or_stop(stop, kConfigWatchPoll)) {
      const auto kernel = weak.lock();
      if (!kernel) return;
      const auto reload = kernel->config_snapshot()->reload;
      const std::optional<ConfigFileStamp> now = config_file_stamp(path.c_str());
      if (now != seen) {
        seen = now;
        changed_at = Clock::now();
        continue;
      }
      if (!changed_at || !now) continue;
      if (Clock::now() - *changed_at < std::chrono::milliseconds(reload.debounce_ms)) continue;
      changed_at.reset();
      if (reload.mode == types::ReloadMode::Off) continue;
      core::log::event(core::log::Level::Info, "config.toml changed on disk; reloading", {{"path", path}});
      if (auto plan = kernel->reload_config(); !plan) {
        core::log::event(core::log::Level::Warn, plan.error().display());
      }
    }
  });
}

}  // namespace corvexa::kernel
