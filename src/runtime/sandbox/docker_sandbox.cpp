/*
 * Turns a sandbox configuration into a running container and removes it again, through run_docker.
 * create_sandbox checks the settings, makes a name, checks the workspace mount, and only then
 * starts the container, with a guard that removes it by name unless the start succeeds. After that
 * the container is known by the id docker printed, which destroy_sandbox uses. The creation
 * counter is the only state shared between calls, and it is atomic.
 */
#include "runtime/sandbox/docker_sandbox.h"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <vector>

#include "core/digest.h"
#include "core/log.h"
#include "core/text.h"
#include "runtime/sandbox/docker_cli.h"
#include "runtime/sandbox/mount_confinement.h"

namespace corvexa::runtime::sandbox {
namespace {

using core::log::Level;

// Creations in this process; only makes names unique.
std::atomic<std::uint64_t> instance_counter{0};

// True when every code point of `text` is a letter or digit of any script or
// one of `extra` (ASCII).
bool only_alnum_or(std::string_view text, std::string_view extra) {
  // Empty text passes, so callers that need a name refuse empty input themselves.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    // Moves i past one code point and sets c negative on malformed UTF-8, which the check below
    // turns into a refusal.
    U8_NEXT(bytes, i, length, c);
    // The 0x80 bound comes before the cast to char, so a larger code point cannot be cut down to
    // match one of the extra characters.
    if (c >= 0 && c < 0x80 && extra.find(static_cast<char>(c)) != std::string_view::npos) continue;
    if (c < 0 || !core::is_alphanumeric(static_cast<char32_t>(c))) return false;
  }
  return true;
}

bool ascii_network_chars(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The lowered copy serves only the comparisons, so "Host" is refused like "host". The "container:"
// form would also fail the character check because of its colon; testing it earlier gives the more
// telling message.
std::expected<void, std::string> validate_network(std::string_view network) {
  if (network.empty()) return std::unexpected(std::string("Docker network cannot be empty"));
  const std::string lower = core::ascii_lower(network);
  if (lower == "host") {
    return std::unexpected(std::string(
        "Docker network='host' is forbidden: shares host network namespace, exposing loopback, cloud-metadata "
        "(169.254.169.254), and the daemon port to the sandbox"));
  }
  if (lower.starts_with("container:")) {
    return std::unexpected(fmt::format(
        "Docker network='{}' (container:* form) is forbidden: inherits the target container's namespace, "
        "transitively defeating isolation",
        network));
  }
  if (!ascii_network_chars(network)) {
    return std::unexpected(fmt::format("Invalid Docker network name: {} (allowed: [A-Za-z0-9_-]+)", network));
  }
  return {};
}

std::expected<void, std::string> validate_capability(std::string_view cap) {
  if (cap.empty()) return std::unexpected(std::string("Capability name cannot be empty"));
  if (!only_alnum_or(cap, "_")) {
    return std::unexpected(fmt::format("Invalid capability syntax: {} (allowed: alphanumeric + underscore)", cap));
  }
  // "cap_chown" becomes "CAP_CHOWN", then "CHOWN", and is accepted; "ALL" is refused because it is
  // not in the list.
  std::string name = ascii_upper(cap);
  if (name.starts_with("CAP_")) name.erase(0, 4);
  if (std::find(std::begin(kSafeCapabilities), std::end(kSafeCapabilities), name) == std::end(kSafeCapabilities)) {
    return std::unexpected(fmt::format(
        "Capability '{}' is not in the safe allowlist. Dangerous capabilities (SYS_ADMIN, NET_ADMIN, SYS_PTRACE, "
        "SYS_MODULE, SYS_BOOT, BPF, etc.) collapse the sandbox and are refused at config-load time.",
        cap));
  }
  return {};
}

std::string trimmed_text(std::string_view bytes) {
  return std::string(core::trim_white_space(lossy_text(bytes)));
}

// The arguments of the detached start, in Docker's order.
std::vector<std::string> run_arguments(const types::DockerSandboxConfig& config, const std::string& name,
                                       const std::string& workspace) {
  // Options must come before the image, since docker takes whatever follows the image as the
  // command to run inside. A new setting used here also belongs in docker_config_fingerprint, or
  // the pool could match a container made with a different value.
  std::vector<std::string> args{"run",          "-d",
                                "--name",       name,
                                "--memory",     config.memory_limit,
                                "--cpus",       fmt::format("{}", config.cpu_limit),
                                "--pids-limit", std::to_string(config.pids_limit),
                                "--cap-drop",   "ALL",
                                "--security-opt", "no-new-privileges"};
  // These add back single capabilities on top of the `--cap-drop ALL` above.
  for (const std::string& cap : config.cap_add) {
    args.push_back("--cap-add");
    args.push_back(cap);
  }
  if (config.read_only_root) args.push_back("--read-only");
  args.push_back("--network");
  args.push_back(config.network);
  for (const std::string& mount : config.tmpfs) {
    args.push_back("--tmpfs");
    args.push_back(mount);
  }
  args.push_back("-v");
  // A workspace of /srv/ws and a workdir of /work give "/srv/ws:/work:ro".
  args.push_back(workspace + ":" + config.workdir + ":ro");
  args.push_back("-w");
  args.push_back(config.workdir);
  args.push_back(config.image);
  // The container lives only as long as its main process, so an endless sleep keeps it up for
  // later `docker exec` calls.
  args.push_back("sleep");
  args.push_back("infinity");
  return args;
}

}  // namespace

// Stops at the first refusal. Network and capability refusals are also logged as errors, while an
// image refusal is only returned. The workspace mount is not covered here; create_sandbox checks
// it separately.
std::expected<void, std::string> validate_sandbox_config(const types::DockerSandboxConfig& config) {
  if (config.image.empty()) return std::unexpected(std::string("Docker image name cannot be empty"));
  if (!only_alnum_or(config.image, ".:/-_")) {
    return std::unexpected(fmt::format("Invalid Docker image name: {}", config.image));
  }
  if (auto network = validate_network(config.network); !network) {
    core::log::event(Level::Error, "Docker sandbox network rejected",
                     {{"network", config.network}, {"error", network.error()}});
    return network;
  }
  for (const std::string& cap : config.cap_add) {
    if (auto checked = validate_capability(cap); !checked) {
      core::log::event(Level::Error, "Docker sandbox capability rejected", {{"cap", cap}, {"error", checked.error()}});
      return checked;
    }
  }
  return {};
}

std::expected<std::string, std::string> sandbox_container_name(std::string_view prefix, std::string_view radur_id) {
  // fetch_add hands each caller its own number, starting at 0, so overlapping calls never hash the
  // same instance text. The time part keeps names apart across restarts, when the counter begins
  // again.
  const std::uint64_t n = instance_counter.fetch_add(1);
  const auto since_epoch = core::now_utc().time_since_epoch().count();
  const std::string instance = fmt::format("{}:{}", n, since_epoch < 0 ? 0 : since_epoch);
  const std::string name = fmt::format("{}-{}-{}", prefix, core::sha256_hex(radur_id).substr(0, kNameDigestChars),
                                       core::sha256_hex(instance).substr(0, kNameDigestChars));
  if (name.empty()) return std::unexpected(std::string("Container name cannot be empty"));
  // The two digests and two dashes take 18 bytes, which leaves at most 45 for the prefix.
  if (name.size() > kMaxContainerNameBytes) return std::unexpected(std::string("Container name too long (max 63 chars)"));
  // The digests are hex, so only the prefix can fail this; one with an underscore or a dot does.
  if (!only_alnum_or(name, "-")) {
    return std::unexpected(fmt::format("Invalid container name: {} (only alphanumeric and '-' allowed)", name));
  }
  return name;
}

std::expected<SandboxContainer, std::string> create_sandbox(const types::DockerSandboxConfig& config,
                                                            std::string_view radur_id, const std::string& workspace,
                                                            std::stop_token stop) {
  if (auto valid = validate_sandbox_config(config); !valid) return std::unexpected(std::move(valid.error()));
  auto name = sandbox_container_name(config.container_prefix, radur_id);
  if (!name) return std::unexpected(std::move(name.error()));
  // The same lossy_text conversion is used for the check and for the mount argument, so the path
  // checked is the path docker is given.
  if (auto mount = check_bind_mount(lossy_text(workspace), config.blocked_mounts); !mount) {
    return std::unexpected(std::move(mount.error()));
  }
  core::log::event(Level::Debug, "Creating Docker sandbox", {{"container", *name}, {"image", config.image}});
  // Armed before docker starts, because a run that is killed or fails may already have created the
  // container without its id being known here. Each return before disarm() therefore waits for a
  // removal by name, which has its own 60-second limit and ignores the stop request.
  PendingContainerGuard pending(*name, remove_abandoned_container);
  DockerRunLimits limits;
  limits.deadline = std::chrono::steady_clock::now() + kCreateTimeout;
  limits.stop = std::move(stop);
  auto run = run_docker(run_arguments(config, *name, lossy_text(workspace)), limits);
  // A timeout, a stop and a failed read all share the second message; only a docker that could not
  // be started gives its reason.
  if (!run) {
    if (run.error().kind == DockerRunError::Kind::StartFailed) {
      return std::unexpected(fmt::format("Failed to run docker: {}", run.error().text));
    }
    return std::unexpected(std::string("Docker create failed: the start did not finish"));
  }
  if (run->exit_code != 0) return std::unexpected(fmt::format("Docker create failed: {}", trimmed_text(run->err.kept)));
  // Only a zero exit gets here. From now on the caller owns the container and must release or
  // destroy it.
  pending.disarm();
  return SandboxContainer{trimmed_text(run->out.kept), std::string(radur_id), core::now_utc()};
}

// Takes no stop token, so a cancelled call can still clean up, within kRemoveTimeout.
std::expected<void, std::string> destroy_sandbox(const SandboxContainer& container) {
  core::log::event(Level::Debug, "Destroying Docker sandbox", {{"container", container.container_id}});
  DockerRunLimits limits;
  limits.deadline = std::chrono::steady_clock::now() + kRemoveTimeout;
  auto run = run_docker({"rm", "-f", container.container_id}, limits);
  if (!run && run.error().kind == DockerRunError::Kind::StartFailed) {
    return std::unexpected(fmt::format("Failed to destroy container: {}", run.error().text));
  }
  // Covers both a run that gave no outcome and a docker that exited non-zero. Either is logged and
  // still answered as success, so success does not prove that the container is gone.
  if (!run || run->exit_code != 0) {
    const std::string reason = run ? trimmed_text(run->err.kept) : std::string("no answer in time");
    core::log::event(Level::Warn, fmt::format("Docker rm failed: {}", reason), {{"container", container.container_id}});
  }
  return {};
}

// The format asks for the server's version, which the client can only learn from a daemon that
// answers, so an installed client alone is not enough.
bool is_docker_available(std::stop_token stop) {
  DockerRunLimits limits;
  limits.deadline = std::chrono::steady_clock::now() + kProbeTimeout;
  limits.stop = std::move(stop);
  auto run = run_docker({"version", "--format", "{{.Server.Version}}"}, limits);
  return run && run->exit_code == 0;
}

// Runs from the destructor of PendingContainerGuard, where no result can be handed back, so the
// outcome is only logged. The second message covers every failure, including a docker that could
// not start or did not finish in time.
void remove_abandoned_container(const std::string& name) {
  DockerRunLimits limits;
  limits.deadline = std::chrono::steady_clock::now() + kRemoveTimeout;
  // Neither stream is read for its content here; run_docker still drains both, so the child cannot
  // block on a full pipe.
  limits.output_cap = 0;
  auto run = run_docker({"rm", "-f", name}, limits);
  if (run && run->exit_code == 0) {
    core::log::event(Level::Debug, "Removed abandoned Docker sandbox", {{"container", name}});
  } else {
    core::log::event(Level::Debug, "No abandoned Docker sandbox to remove", {{"container", name}});
  }
}

}  // namespace corvexa::runtime::sandbox
