#pragma once

// The `[docker]` section: whether agents may run commands in a container at
// all, the image and limits such a container gets, and how long pooled
// containers live and when one agent's container may pass to another.

#include <cstdint>
#include <string>
#include <vector>

#include "core/serde/describe.h"

namespace corvexa::types {

// Docker sandbox activation mode.
//
// Not wired into tool dispatch: nothing in the daemon routes by this value.
// `shell_exec` and `process_start` run as subprocesses on the daemon host
// whatever it is set to; the only way into a container is the `docker_exec`
// tool the model chooses for itself. The rest of `[docker]` is live and
// governs `docker_exec`'s containers. is_wired_into_dispatch() is the one
// place that says so, and boot warns when a mode that does nothing is set.
enum class DockerSandboxMode : std::uint8_t {
  Off,      // Docker sandbox disabled.
  NonMain,  // Only use Docker for non-main agents.
  All,      // Use Docker for all agents.
};

constexpr auto serde_describe(serde::Tag<DockerSandboxMode>) {
  using M = DockerSandboxMode;
  return serde::enumeration<M>("DockerSandboxMode", {{M::Off, "off"}, {M::NonMain, "non_main"}, {M::All, "all"}});
}

// Whether `mode` changes where agent tool calls run: never, for any value.
constexpr bool is_wired_into_dispatch(DockerSandboxMode) { return false; }

// Docker container lifecycle scope: which callers share one container.
enum class DockerScope : std::uint8_t {
  Session,  // Container per (agent, session), reused by every tool call in that session.
  Radur,    // Container per agent, reused across that agent's sessions.
  Shared,   // Container per (config, workspace), reused by any agent that mounts the same workspace.
};

constexpr auto serde_describe(serde::Tag<DockerScope>) {
  using S = DockerScope;
  return serde::enumeration<S>("DockerScope", {{S::Session, "session"}, {S::Radur, "radur"}, {S::Shared, "shared"}});
}

// Docker container sandbox configuration. A plain value inside the
// configuration snapshot. No text value is checked here: the container
// sandbox refuses what it cannot use (a "host" network, say) when it creates
// a container.
struct DockerSandboxConfig {
  bool enabled = false;
  std::string image = "python:3.12-slim";
  std::string container_prefix = "corvexa-sandbox";
  std::string workdir = "/workspace";
  std::string network = "none";
  std::string memory_limit = "512m";  // the container engine's size notation, not parsed here
  double cpu_limit = 1.0;
  std::uint64_t timeout_secs = 60;
  bool read_only_root = true;
  std::vector<std::string> cap_add;  // added back after all capabilities are dropped
  std::vector<std::string> tmpfs{"/tmp:size=64m"};
  std::uint32_t pids_limit = 100;
  DockerSandboxMode mode = DockerSandboxMode::Off;
  DockerScope scope = DockerScope::Session;
  std::uint64_t reuse_cool_secs = 300;
  std::uint64_t idle_timeout_secs = 86400;  // 0 disables
  std::uint64_t max_age_secs = 604800;      // 0 disables
  std::vector<std::string> blocked_mounts;

  friend bool operator==(const DockerSandboxConfig&, const DockerSandboxConfig&) = default;
};

// Every key optional and always written, lists included when empty.
constexpr auto serde_describe(serde::Tag<DockerSandboxConfig>) {
  using serde::field;
  using R = DockerSandboxConfig;
  return serde::record<R>(
             "DockerSandboxConfig", field("enabled", &R::enabled).describe("Enable Docker sandbox. Default: false."),
             field("image", &R::image).describe("Docker image for exec sandbox. Default: \"python:3.12-slim\"."),
             field("container_prefix", &R::container_prefix)
                 .describe("Container name prefix. Default: \"corvexa-sandbox\"."),
             field("workdir", &R::workdir).describe("Working directory inside container. Default: \"/workspace\"."),
             field("network", &R::network)
                 .describe("Network mode: \"none\", \"bridge\", or custom. Default: \"none\"."),
             field("memory_limit", &R::memory_limit)
                 .describe("Memory limit (e.g., \"256m\", \"1g\"). Default: \"512m\"."),
             field("cpu_limit", &R::cpu_limit).describe("CPU limit (e.g., 0.5, 1.0, 2.0). Default: 1.0."),
             field("timeout_secs", &R::timeout_secs).describe("Max execution time in seconds. Default: 60."),
             field("read_only_root", &R::read_only_root).describe("Read-only root filesystem. Default: true."),
             field("cap_add", &R::cap_add).describe("Additional capabilities to add. Default: empty (drop all)."),
             field("tmpfs", &R::tmpfs).describe("tmpfs mounts. Default: [\"/tmp:size=64m\"]."),
             field("pids_limit", &R::pids_limit).describe("PID limit. Default: 100."),
             field("mode", &R::mode).describe("Docker sandbox mode: off, non_main, all. Default: off."),
             field("scope", &R::scope).describe("Container lifecycle scope. Default: session."),
             field("reuse_cool_secs", &R::reuse_cool_secs)
                 .describe("Settling time before a container released by one agent may be handed to a different "
                           "agent; applies to scope = shared only, and never to an agent re-acquiring its own "
                           "container. Default: 300."),
             field("idle_timeout_secs", &R::idle_timeout_secs)
                 .describe("Idle timeout \u2014 destroy pooled containers after N seconds of inactivity; 0 disables. "
                           "Default: 86400 (24h)."),
             field("max_age_secs", &R::max_age_secs)
                 .describe("Maximum age, measured from container creation rather than from the last release, before "
                           "forced destruction (seconds); 0 disables. Default: 604800 (7 days)."),
             field("blocked_mounts", &R::blocked_mounts).describe("Paths blocked from bind mounting."))
      .defaults_from_record()
      .describe("Docker container sandbox configuration.");
}

// The boot check of the section: when `mode` is anything but `off`, logs one
// warning naming the mode and saying that tool calls still run on the daemon
// host. Changes nothing else; answers whether it warned.
bool warn_if_docker_mode_unwired(const DockerSandboxConfig& config);

}  // namespace corvexa::types
