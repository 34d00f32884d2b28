#pragma once

// The watcher of config.toml: a supervised task that notices a changed file
// (an editor's rename into place as well as a direct write) and asks the
// kernel for one reload once the file has been quiet for `[reload]
// debounce_ms`. The running `[reload]` mode "off" switches it off (the file
// is still compared, nothing is reloaded).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include <sys/types.h>

namespace corvexa::kernel {

class CorvexaKernel;

inline constexpr std::string_view kConfigWatcherTask = "config_watcher";
// How often the file's metadata is looked at.
inline constexpr std::chrono::milliseconds kConfigWatchPoll{100};

// What identifies one version of the file on disk: a rename into place
// changes the inode, a write the size or the modification time. None when
// the file cannot be looked at (missing).
struct ConfigFileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  friend bool operator==(const ConfigFileStamp&, const ConfigFileStamp&) = default;
};
std::optional<ConfigFileStamp> config_file_stamp(const char* path);

// Starts the watcher for `kernel`'s configuration file. It holds the kernel
// only weakly and ends at shutdown. Non-blocking; any thread.
void spawn_config_watcher(CorvexaKernel& kernel);

}  // namespace corvexa::kernel
