#pragma once

// Idle sandbox containers waiting to be handed to the next docker_exec call
// that needs an identical container for the same owner, and their removal
// once idle too long, too old, or at shutdown. One pool per process
// (global_container_pool), made at first use by a tool call or the reaper.
//
// Threading: every operation may run from many threads at once. The map is
// guarded by one mutex, held only to find, take or put an entry; never while
// a container is destroyed.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/time.h"
#include "runtime/sandbox/docker_sandbox.h"

namespace corvexa::runtime::sandbox {

// Who may reuse a container.
struct PoolOwner {
  enum class Kind : std::uint8_t { Session, Radur, Shared };
  Kind kind = Kind::Shared;
  std::string radur_id;    // Session and Radur
  std::string session_id;  // Session

  static PoolOwner session(std::string radur, std::string session) {
    return {Kind::Session, std::move(radur), std::move(session)};
  }
  static PoolOwner radur(std::string radur) { return {Kind::Radur, std::move(radur), {}}; }
  static PoolOwner shared() { return {}; }
  friend bool operator==(const PoolOwner&, const PoolOwner&) = default;
};

// The match key of a pooled container.
struct PoolKey {
  std::string workspace;
  PoolOwner owner;
  std::uint64_t config_hash = 0;  // docker_config_fingerprint of the settings it was made with
  friend bool operator==(const PoolKey&, const PoolKey&) = default;
};

struct PoolEntry {
  SandboxContainer container;
  PoolKey key;
  std::string last_radur;  // the agent that released it
  std::chrono::steady_clock::time_point released_at;
};

// A fingerprint of the container-shaping settings: image, network,
// memory_limit, workdir, cpu_limit, read_only_root, cap_add, tmpfs,
// pids_limit, blocked_mounts. Equal settings give equal values within one
// process.
std::uint64_t docker_config_fingerprint(const types::DockerSandboxConfig& config);

class ContainerPool {
 public:
  // A container matching `key` (for a shared owner: released by `radur_id`,
  // or at least `reuse_cool_secs` ago), taken out of the pool; none when no
  // entry matches.
  std::optional<SandboxContainer> acquire(const PoolKey& key, std::string_view radur_id,
                                          std::uint64_t reuse_cool_secs,
                                          std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // Puts `container` back under `key`, replacing an entry of the same id
  // (which is dropped, not destroyed).
  void release(SandboxContainer container, PoolKey key, std::string last_radur,
               std::chrono::steady_clock::time_point released_at = std::chrono::steady_clock::now());
  // Destroys the entries idle longer than `idle_timeout_secs` or created
  // longer than `max_age_secs` ago (0 disables either); answers how many.
  std::size_t cleanup(std::uint64_t idle_timeout_secs, std::uint64_t max_age_secs,
                      std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now(),
                      core::Timestamp now_utc = core::now_utc());
  // Destroys every pooled container; answers how many.
  std::size_t drain();
  std::size_t size() const;

 private:
  // Takes the entry of `id` out; none when another call took it first.
  std::optional<PoolEntry> take(const std::string& id);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, PoolEntry> entries_;  // guarded by mutex_; by container id
};

// The process's pool. Never null.
const std::shared_ptr<ContainerPool>& global_container_pool();

}  // namespace corvexa::runtime::sandbox
