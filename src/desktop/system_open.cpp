#include "desktop/system_open.h"

#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cstring>
#include <thread>
#include <vector>

#include "core/env.h"

namespace corvexa::desktop {

namespace {

// What an opener needs of the desktop session beside the common variables.
const std::array<std::string, 9> kSessionVariables = {
    "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "XDG_CURRENT_DESKTOP",
    "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "XDG_SESSION_TYPE", "BROWSER",
};

}  // namespace

std::expected<void, std::string> open_with_system(std::string_view target) {
  if (target.empty() || target.front() == '-') return std::unexpected(std::string("refusing an empty or option-like target"));
  const auto environment = core::child_environment(kSessionVariables);
  std::vector<std::string> entries;
  entries.reserve(environment.size());
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::string program(kSystemOpener);
  std::string argument(target);
  std::array<char*, 3> argv = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp searches this process's PATH for the opener.
  const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  // Reaped in the background so that no zombie stays behind.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return {};
}

}  // namespace corvexa::desktop
