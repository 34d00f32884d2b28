#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// The boot warning for a non-local `[tool_exec]` kind, logged with the field
// `configured_backend` (the kind's name).
inline constexpr std::string_view kNonLocalToolExecWarning =
    "[tool_exec] kind is set to a non-local backend, but tool calls still execute on the daemon host \u2014 "
    "backend routing is not wired into tool dispatch yet (#8221). Shell and process tools ignore this setting; "
    "it is not a sandbox.";
// The spawn warning for an agent whose manifest selects a non-local backend,
// logged with the fields `radur` and `configured_backend`.
inline constexpr std::string_view kNonLocalRadurBackendWarning =
    "radur sets tool_exec_backend to a non-local backend, but its tool calls still execute on the daemon host "
    "\u2014 backend routing is not wired into tool dispatch yet (#8221). This setting is not a sandbox.";
// The prefix boot puts before a `validate` message in its failure.
inline constexpr std::string_view kInvalidToolExecPrefix = "Invalid [tool_exec] config: ";

// Connection settings of the SSH backend (`[tool_exec.ssh]`). Secrets are
// named by the environment variable that holds them, never stored. Nothing
// connects with these settings yet.
struct SshBackendConfig {
  std::string host;
  std::uint16_t port = 22;
  std::string user;  // must be set when the backend is active
  std::optional<std::filesystem::path> key_path;
  std::optional<std::string> password_env;
  std::optional<std::string> key_passphrase_env;
  std::uint64_t timeout_secs = 60;
  std::string workdir;          // empty: the remote user's home
  std::string host_key_sha256;  // empty: no pinned host key

  friend bool operator==(const SshBackendConfig&, const SshBackendConfig&) = default;
};

// Settings of the Daytona managed-sandbox backend (`[tool_exec.daytona]`).
struct DaytonaBackendConfig {
  std::string api_url = "https://app.daytona.io/api";
  std::string api_key_env = "DAYTONA_API_KEY";
  std::string image = "ubuntu:22.04";
  std::uint64_t timeout_secs = 120;
  std::string workspace_prefix = "corvexa";

  friend bool operator==(const DaytonaBackendConfig&, const DaytonaBackendConfig&) = default;
};

// The `[tool_exec]` section: the backend the commands of tool calls are meant
// to run on, with the remote backends' sub-tables (kept even when inactive)
// and the local backend's default per-command time-out (absent: the global
// `tool_timeout_secs`). A plain value.
struct ToolExecConfig {
  BackendKind kind = BackendKind::Local;
  std::optional<SshBackendConfig> ssh;
  std::optional<DaytonaBackendConfig> daytona;
  std::optional<std::uint64_t> default_timeout_secs;

  // Success, or the first failing check as its message ("tool_exec.ssh.host
  // is empty", ...). Only the active kind's sub-table is examined; blank
  // means empty after trimming Unicode white space.
  std::expected<void, std::string> validate() const;

  friend bool operator==(const ToolExecConfig&, const ToolExecConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<SshBackendConfig>) {
  using serde::field;
  using R = SshBackendConfig;
  return serde::record<R>("SshBackendConfig", field("host", &R::host), field("port", &R::port),
                          field("user", &R::user), field("key_path", &R::key_path).omit_if_none(),
                          field("password_env", &R::password_env).omit_if_none(),
                          field("key_passphrase_env", &R::key_passphrase_env).omit_if_none(),
                          field("timeout_secs", &R::timeout_secs), field("workdir", &R::workdir).omit_if_empty(),
                          field("host_key_sha256", &R::host_key_sha256).omit_if_empty())
      .defaults_from_record();
}

constexpr auto serde_describe(serde::Tag<DaytonaBackendConfig>) {
  using serde::field;
  using R = DaytonaBackendConfig;
  return serde::record<R>("DaytonaBackendConfig", field("api_url", &R::api_url),
                          field("api_key_env", &R::api_key_env), field("image", &R::image),
                          field("timeout_secs", &R::timeout_secs), field("workspace_prefix", &R::workspace_prefix))
      .defaults_from_record();
}

// `kind` always written, the rest only when present.
constexpr auto serde_describe(serde::Tag<ToolExecConfig>) {
  using serde::field;
  using R = ToolExecConfig;
  return serde::record<R>("ToolExecConfig", field("kind", &R::kind), field("ssh", &R::ssh).omit_if_none(),
                          field("daytona", &R::daytona).omit_if_none(),
                          field("default_timeout_secs", &R::default_timeout_secs).omit_if_none())
      .defaults_from_record();
}

}  // namespace corvexa::types
