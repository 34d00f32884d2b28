/*
 * Supplies the boot warning for a `[docker]` mode that does not affect where tool calls run.
 */
#include "types/config/sections/docker_sandbox.h"

#include <string_view>

#include "core/log.h"
#include "core/serde/serde.h"

namespace corvexa::types {
namespace {

constexpr std::string_view kUnwiredModeWarning =
    "[docker] mode is set, but agent tool calls still execute on the daemon host \u2014 the mode is not wired into "
    "tool dispatch yet (#8220). shell_exec and process_start ignore this setting; it is not a sandbox. The "
    "`docker_exec` tool, which the model chooses for itself, is the only path into a container today.";

}  // namespace

bool warn_if_docker_mode_unwired(const DockerSandboxConfig& config) {
  // With is_wired_into_dispatch false for every mode, NonMain and All both reach the warning;
  // returning true there for one mode would silence that mode alone.
  if (config.mode == DockerSandboxMode::Off || is_wired_into_dispatch(config.mode)) return false;
  core::log::event(core::log::Level::Warn, kUnwiredModeWarning, {{"mode", serde::name_of(config.mode)}});
  return true;
}

}  // namespace corvexa::types
