#pragma once

// The long-lived Docker containers docker_exec runs agent commands in: one
// started per need with strict limits (no capabilities but a safe few, no
// new privileges, read-only root, no network by default, the workspace
// mounted read-only) and an idle `sleep infinity`; commands then run in it
// with `docker exec` (docker_exec.h), and idle containers wait in the pool
// (container_pool.h). Everything goes through the `docker` program
// (docker_cli.h). Blocking; any thread; calls may overlap (they share only
// the instance counter that makes container names unique).

#include <atomic>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/time.h"
#include "types/config/sections/docker_sandbox.h"

namespace corvexa::runtime::sandbox {

// Capabilities a configuration may add back after all are dropped.
inline constexpr std::string_view kSafeCapabilities[] = {
    "CHOWN",  "DAC_OVERRIDE", "FOWNER",     "FSETID", "KILL",        "SETGID", "SETUID",
    "SETPCAP", "NET_BIND_SERVICE", "NET_RAW", "SYS_CHROOT", "MKNOD", "AUDIT_WRITE", "SETFCAP",
};
// The longest container name Docker is handed.
inline constexpr std::size_t kMaxContainerNameBytes = 63;
// Hex digits of each digest part of a container name.
inline constexpr std::size_t kNameDigestChars = 8;
// How long each `docker` command may take: a start may pull the image.
inline constexpr std::chrono::seconds kCreateTimeout{600};
inline constexpr std::chrono::seconds kRemoveTimeout{60};
inline constexpr std::chrono::seconds kProbeTimeout{30};

// One created container; owned by whoever created it, or by the pool while
// idle.
struct SandboxContainer {
  std::string container_id;  // as `docker run -d` printed it, trimmed
  std::string radur_id;      // the agent it was created for
  core::Timestamp created_at;
};

// The settings checks done before anything starts: the image name, the
// network (never "host" nor "container:*"), each added capability (within
// kSafeCapabilities, an optional "CAP_" prefix and letter case aside). The
// first refusal's text.
std::expected<void, std::string> validate_sandbox_config(const types::DockerSandboxConfig& config);

// `<prefix>-<8 hex of SHA-256 of the agent id>-<8 hex of SHA-256 of
// "<n>:<ns since epoch>">`, n counting creations in this process; or why
// the name cannot be used.
std::expected<std::string, std::string> sandbox_container_name(std::string_view prefix, std::string_view radur_id);

// Checks the settings and the workspace mount, starts the container and
// answers its record; every failure is a readable text. A start that fails
// or is stopped removes the container by name before returning.
std::expected<SandboxContainer, std::string> create_sandbox(const types::DockerSandboxConfig& config,
                                                            std::string_view radur_id, const std::string& workspace,
                                                            std::stop_token stop = {});

// Force-removes the container. Only a `docker` that cannot be started is an
// error; Docker's own refusal (a container already gone) is a warning.
std::expected<void, std::string> destroy_sandbox(const SandboxContainer& container);

// True when `docker version --format {{.Server.Version}}` runs and exits 0.
bool is_docker_available(std::stop_token stop = {});

// Best-effort `docker rm -f <name>`, outputs discarded; logs what it found.
void remove_abandoned_container(const std::string& name);

// Removes a half-created container, by name, when it goes away armed.
class PendingContainerGuard {
 public:
  PendingContainerGuard(std::string name, std::function<void(const std::string&)> cleanup)
      : name_(std::move(name)), cleanup_(std::move(cleanup)) {}
  PendingContainerGuard(const PendingContainerGuard&) = delete;
  PendingContainerGuard& operator=(const PendingContainerGuard&) = delete;
  ~PendingContainerGuard() {
    if (name_ && cleanup_) cleanup_(*name_);
  }
  void disarm() { name_.reset(); }

 private:
  std::optional<std::string> name_;
  std::function<void(const std::string&)> cleanup_;
};

}  // namespace corvexa::runtime::sandbox
