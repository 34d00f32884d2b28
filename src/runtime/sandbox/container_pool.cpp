/*
 * Keeps released sandbox containers for reuse, in one map by container id behind one mutex.
 * release stores an entry, acquire hands out the first one that fits, and cleanup and drain
 * destroy entries. Whoever gets a container first removes its entry under the lock, so two callers
 * cannot hold the same one.
 */
#include "runtime/sandbox/container_pool.h"

#include <bit>
#include <functional>
#include <vector>

#include "core/log.h"

namespace corvexa::runtime::sandbox {
namespace {

using Clock = std::chrono::steady_clock;

// FNV-1a over the fields, texts with a terminator and lists with their
// length first, so adjacent fields cannot run together.
class Fingerprint {
 public:
  void bytes(std::string_view data) {
    // Reading bytes as unsigned matters: a negative char would be sign-extended and flip the upper
    // bits of the hash.
    for (unsigned char c : data) {
      hash_ ^= c;
      hash_ *= kPrime;
    }
  }
  void text(std::string_view data) {
    bytes(data);
    // The explicit length 1 is needed, since a view of "\0" alone would be empty. The terminator
    // keeps "ab", "c" apart from "a", "bc".
    bytes(std::string_view("\0", 1));
  }
  void number(std::uint64_t value) {
    // Takes the low byte first by shifting, so the result does not depend on the machine's byte
    // order.
    for (int i = 0; i < 8; ++i) {
      const char byte = static_cast<char>((value >> (8 * i)) & 0xff);
      bytes(std::string_view(&byte, 1));
    }
  }
  void list(const std::vector<std::string>& items) {
    number(items.size());
    for (const auto& item : items) text(item);
  }
  std::uint64_t value() const { return hash_; }

 private:
  static constexpr std::uint64_t kPrime = 1099511628211ULL;
  std::uint64_t hash_ = 14695981039346656037ULL;
};

std::uint64_t whole_seconds(Clock::duration elapsed) {
  // A negative span would turn into a huge unsigned number and make a fresh entry look long idle.
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

bool matches(const PoolEntry& entry, const PoolKey& key, std::string_view radur_id, std::uint64_t reuse_cool_secs,
             Clock::time_point now) {
  if (entry.key.config_hash != key.config_hash || !(entry.key.owner == key.owner) ||
      entry.key.workspace != key.workspace) {
    return false;
  }
  // For other owner kinds an equal owner is enough. A shared container goes back at once to the
  // radur_id that used it last; others wait until reuse_cool_secs whole seconds have passed.
  if (key.owner.kind != PoolOwner::Kind::Shared) return true;
  return entry.last_radur == radur_id || whole_seconds(now - entry.released_at) >= reuse_cool_secs;
}

}  // namespace

std::uint64_t docker_config_fingerprint(const types::DockerSandboxConfig& config) {
  Fingerprint f;
  f.text(config.image);
  f.text(config.network);
  f.text(config.memory_limit);
  f.text(config.workdir);
  // Hashes the exact bits, so the smallest change of the limit changes the fingerprint.
  f.number(std::bit_cast<std::uint64_t>(config.cpu_limit));
  f.number(config.read_only_root ? 1 : 0);
  f.list(config.cap_add);
  f.list(config.tmpfs);
  f.number(config.pids_limit);
  f.list(config.blocked_mounts);
  return f.value();
}

std::optional<SandboxContainer> ContainerPool::acquire(const PoolKey& key, std::string_view radur_id,
                                                       std::uint64_t reuse_cool_secs, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!matches(it->second, key, radur_id, reuse_cool_secs, now)) continue;
    // Moved out before the erase, which destroys the entry.
    SandboxContainer container = std::move(it->second.container);
    entries_.erase(it);
    return container;
  }
  return std::nullopt;
}

void ContainerPool::release(SandboxContainer container, PoolKey key, std::string last_radur,
                            Clock::time_point released_at) {
  // Copied first, because the next line moves the container away.
  std::string id = container.container_id;
  PoolEntry entry{std::move(container), std::move(key), std::move(last_radur), released_at};
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::move(id), std::move(entry));
}

std::optional<PoolEntry> ContainerPool::take(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  PoolEntry entry = std::move(it->second);
  entries_.erase(it);
  return entry;
}

std::size_t ContainerPool::cleanup(std::uint64_t idle_timeout_secs, std::uint64_t max_age_secs, Clock::time_point now,
                                   core::Timestamp now_utc) {
  // Ids are collected under the lock and containers destroyed outside it, so acquire and release
  // need not wait for the destruction.
  std::vector<std::string> stale;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : entries_) {
      // A limit of 0 is off. The comparison is strict: with 300, an entry idle for 300 whole
      // seconds stays and one at 301 goes.
      const bool idle = idle_timeout_secs != 0 && whole_seconds(now - entry.released_at) > idle_timeout_secs;
      const auto age = now_utc - entry.container.created_at;
      const std::uint64_t age_secs =
          age.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(age).count());
      const bool old = max_age_secs != 0 && age_secs > max_age_secs;
      if (idle || old) stale.push_back(id);
    }
  }
  std::size_t destroyed = 0;
  for (const std::string& id : stale) {
    auto entry = take(id);
    if (!entry) continue;  // a call took it meanwhile
    core::log::event(core::log::Level::Debug, "Cleaning up stale pool container", {{"container_id", id}});
    (void)destroy_sandbox(entry->container);
    ++destroyed;
  }
  return destroyed;
}

std::size_t ContainerPool::drain() {
  // Works from a snapshot of the ids, so a container released after it stays in the pool.
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : entries_) ids.push_back(id);
  }
  std::size_t destroyed = 0;
  for (const std::string& id : ids) {
    auto entry = take(id);
    if (!entry) continue;
    core::log::event(core::log::Level::Debug, "Draining pool container on shutdown", {{"container_id", id}});
    (void)destroy_sandbox(entry->container);
    ++destroyed;
  }
  return destroyed;
}

std::size_t ContainerPool::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

const std::shared_ptr<ContainerPool>& global_container_pool() {
  // Initialised on the first call; C++ makes that happen once even with concurrent callers.
  static const std::shared_ptr<ContainerPool> pool = std::make_shared<ContainerPool>();
  return pool;
}

}  // namespace corvexa::runtime::sandbox
