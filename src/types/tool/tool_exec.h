#pragma once

#include <cstdint>

#include "core/serde/describe.h"

namespace corvexa::types {

// Where the commands of agents' tool calls are meant to run: the `kind` of the
// `[tool_exec]` section and the manifest's optional `tool_exec_backend`.
// Every command still runs on the daemon host whatever is chosen; the choice is
// read, checked, shown and written back.
enum class BackendKind : std::uint8_t {
  Local,    // a subprocess on the daemon host; the default
  Docker,   // a local Docker container, through the `[docker]` sandbox settings
  Ssh,      // a remote SSH host
  Daytona,  // a Daytona managed sandbox
};

// Written and read as "local", "docker", "ssh", "daytona", matched exactly (no
// other spellings); readers also take the one-key form {name: null} and, in
// MessagePack, the position. Messages print a kind by this same name
// (serde::name_of).
constexpr auto serde_describe(serde::Tag<BackendKind>) {
  using K = BackendKind;
  return serde::enumeration<K>("BackendKind",
                               {{K::Local, "local"}, {K::Docker, "docker"}, {K::Ssh, "ssh"}, {K::Daytona, "daytona"}});
}

}  // namespace corvexa::types
