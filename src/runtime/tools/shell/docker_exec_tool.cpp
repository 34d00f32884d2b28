/*
 * Runs one command line in a Docker container and answers with its exit code and both output
 * streams as JSON. The refusals come first; then a pool key is worked out from the scope,
 * workspace and settings, and a container is acquired under that key or newly created. A guard
 * holds the container while the command runs, and its destructor decides where the container ends
 * up. The key reaches the guard only after a usable run, so an early return with a container in
 * hand destroys it instead of pooling it.
 */
#include "runtime/tools/shell/docker_exec_tool.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <utility>

#include "core/log.h"
#include "core/text.h"
#include "runtime/sandbox/container_pool.h"
#include "runtime/sandbox/docker_cli.h"

namespace corvexa::runtime::tools::shell {
namespace {

using core::log::Level;
using sandbox::ContainerPool;
using sandbox::PoolKey;
using sandbox::PoolOwner;
using sandbox::SandboxContainer;

constexpr std::string_view kDaemonErrorPrefix = "Error response from daemon:";

// Owns the container a call took, from the moment it has one until the call
// ends: back to the pool when a key was attached, else destroyed.
class SandboxGuard {
 public:
  SandboxGuard(std::string radur_id, SandboxContainer container, std::shared_ptr<ContainerPool> pool)
      : radur_id_(std::move(radur_id)), container_(std::move(container)), pool_(std::move(pool)) {}
  // Two guards over one container would release or destroy it twice, so copying is ruled out; this
  // also leaves the guard without an implicit move.
  SandboxGuard(const SandboxGuard&) = delete;
  SandboxGuard& operator=(const SandboxGuard&) = delete;
  ~SandboxGuard() { release(); }

  // Needs a held container: not to be called between take() and put(), when the optional is empty.
  const SandboxContainer& container() const { return *container_; }
  void put(SandboxContainer container) { container_ = std::move(container); }
  // The exchange leaves an empty optional behind. A plain move would leave it engaged with a
  // moved-from container, and the destructor would then act on that.
  std::optional<SandboxContainer> take() { return std::exchange(container_, std::nullopt); }
  void keep_under(PoolKey key) { key_ = std::move(key); }

 private:
  void release() {
    auto container = take();
    if (!container) return;
    if (key_) {
      pool_->release(std::move(*container), std::move(*key_), radur_id_);
      return;
    }
    // This runs from the destructor, which has no way to return an error, so a failed destroy is
    // only logged.
    if (auto destroyed = sandbox::destroy_sandbox(*container); !destroyed) {
      core::log::event(Level::Warn,
                       fmt::format("Failed to destroy Docker sandbox {}: {}", container->container_id, destroyed.error()));
    }
  }

  std::string radur_id_;
  std::optional<SandboxContainer> container_;
  // Empty means destroy at the end of the call; set only by keep_under.
  std::optional<PoolKey> key_;
  std::shared_ptr<ContainerPool> pool_;
};

// Works out which calls may share a container: those with equal workspace, settings fingerprint
// and owner. The owner starts as shared and is narrowed by the scope. No key means the container
// is neither taken from the pool nor returned to it.
std::optional<PoolKey> pool_key_of(const types::DockerSandboxConfig& config, const std::string& radur_id,
                                   const std::optional<types::SessionId>& session, const std::string& workspace) {
  PoolKey key{workspace, PoolOwner::shared(), sandbox::docker_config_fingerprint(config)};
  switch (config.scope) {
    case types::DockerScope::Session:
      // A call outside any session gets a container of its own.
      if (!session) return std::nullopt;
      key.owner = PoolOwner::session(radur_id, session->to_string());
      break;
    case types::DockerScope::Radur: key.owner = PoolOwner::radur(radur_id); break;
    case types::DockerScope::Shared: break;
  }
  return key;
}

std::string answer_json(const sandbox::ExecResult& result) {
  Json out = Json::object();
  out["exit_code"] = result.exit_code;
  out["stdout"] = result.stdout_text;
  out["stderr"] = result.stderr_text;
  return dump_json(out);
}

}  // namespace

bool docker_exec_reports_container_gone(const sandbox::ExecResult& result) {
  // Output on stdout shows that the command did run, and the caller repeats the command when this
  // returns true. Exit 1 with empty stdout and "Error response from daemon: No such container: x"
  // qualifies; the same text with exit 0 does not.
  if (result.exit_code == 0 || !result.stdout_text.empty()) return false;
  // Trailing white space cannot matter: the prefix is as long as the
  // shortest text that qualifies.
  const std::string_view rest = core::trim_white_space(result.stderr_text);
  if (!rest.starts_with(kDaemonErrorPrefix)) return false;
  return rest.find("No such container") != std::string_view::npos ||
         rest.find("is not running") != std::string_view::npos;
}

ToolOutcome tool_docker_exec(const Json& input, const ToolDispatchContext& context) {
  if (!context.docker_config) return std::unexpected(ToolError::unavailable("Docker sandbox"));
  const types::DockerSandboxConfig& config = *context.docker_config;
  if (!config.enabled) {
    return std::unexpected(ToolError::upstream_msg("Docker sandbox is disabled. Set docker.enabled=true in config."));
  }
  auto command = required_text(input, "command");
  if (!command) return std::unexpected(std::move(command.error()));
  if (!context.workspace_root) return std::unexpected(ToolError::unavailable("workspace directory"));
  const std::string radur_id = context.caller_radur_id.value_or(std::string(kDefaultSandboxRadur));
  // The command is checked before Docker is queried or a container is taken, so a refusal here
  // leaves nothing to release.
  if (auto valid = sandbox::validate_command(*command); !valid) {
    return std::unexpected(ToolError::upstream_msg(std::move(valid.error())));
  }
  if (!sandbox::is_docker_available(context.stop)) {
    return std::unexpected(
        ToolError::upstream_msg("Docker is not available on this system. Install Docker to use docker_exec."));
  }

  const std::string workspace = sandbox::lossy_text(context.workspace_root->string());
  const std::optional<PoolKey> key = pool_key_of(config, radur_id, context.session_id, workspace);
  const std::shared_ptr<ContainerPool>& pool = sandbox::global_container_pool();
  std::optional<SandboxContainer> pooled;
  if (key) pooled = pool->acquire(*key, radur_id, config.reuse_cool_secs);
  // Recorded now because `pooled` is also filled by the creation below, after which the two
  // origins can no longer be told apart.
  const bool from_pool = pooled.has_value();
  if (!pooled) {
    auto created = sandbox::create_sandbox(config, radur_id, workspace, context.stop);
    if (!created) return std::unexpected(ToolError::upstream_msg(std::move(created.error())));
    pooled = std::move(*created);
  }
  SandboxGuard guard(radur_id, std::move(*pooled), pool);

  // The cap of 2^32 seconds keeps the unsigned setting within the signed duration type; without it
  // a huge value such as 2^63 would turn negative in the cast.
  const std::chrono::seconds timeout(static_cast<std::chrono::seconds::rep>(
      std::min<std::uint64_t>(config.timeout_secs, std::uint64_t{1} << 32)));
  auto run = sandbox::exec_in_sandbox(guard.container(), *command, timeout, context.stop);
  // Only a pooled container can have vanished since an earlier call, so only that case is retried,
  // and only once: the second run's result is final, whatever it says.
  if (from_pool && run && docker_exec_reports_container_gone(*run)) {
    core::log::event(Level::Warn, "Pooled Docker sandbox is gone; discarding it and retrying on a fresh container",
                     {{"container", guard.container().container_id}});
    // Taking the stale container out first leaves the guard empty, so if creating the fresh one
    // fails, the return below does not destroy the stale one a second time.
    auto stale = guard.take();
    if (auto destroyed = sandbox::destroy_sandbox(*stale); !destroyed) {
      core::log::event(Level::Warn, "Failed to destroy stale pooled Docker sandbox: " + destroyed.error());
    }
    auto fresh = sandbox::create_sandbox(config, radur_id, workspace, context.stop);
    if (!fresh) return std::unexpected(ToolError::upstream_msg(std::move(fresh.error())));
    guard.put(std::move(*fresh));
    run = sandbox::exec_in_sandbox(guard.container(), *command, timeout, context.stop);
  }
  if (!run) return std::unexpected(ToolError::upstream_msg(std::move(run.error())));
  // A failed run has returned above without a key, so its container is destroyed. A command that
  // merely exits non-zero still lets its container go back to the pool.
  if (key && !docker_exec_reports_container_gone(*run)) guard.keep_under(*key);
  return answer_json(*run);
}

types::ToolResult docker_exec_dispatch(const std::string& tool_use_id, const Json& input,
                                       const ToolDispatchContext& context) {
  return tool_result_from_typed(tool_use_id, tool_docker_exec(input, context));
}

}  // namespace corvexa::runtime::tools::shell
