#pragma once

// The kernel's cache of the prompt texts of agents' workspaces (the
// workspace section and the identity files SOUL.md, USER.md, MEMORY.md and
// the others), so that a turn reads the disk at most once per workspace in
// each freshness window. A writer of an identity file drops the workspace's
// entry, so the next turn reads the new text.
//
// Threading: safe from any thread; `mutex_` guards the map and is never held
// while the files are read.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

#include "runtime/context/workspace_context.h"

namespace corvexa::kernel {

// An entry at most this old is served without reading the workspace again.
inline constexpr std::chrono::seconds kWorkspaceMetadataFreshness{30};

// Entries kept after a sweep at most; a larger cache is emptied.
inline constexpr std::size_t kMaxCachedWorkspaces = 100;

class PromptMetadataCache {
 public:
  using Loader = std::function<runtime::context::CachedWorkspaceMetadata(const std::filesystem::path&, bool)>;

  // `loader` reads one workspace; the production one is
  // runtime::load_workspace_metadata (confined, size-capped reads).
  explicit PromptMetadataCache(Loader loader = &runtime::context::load_workspace_metadata);

  // The metadata of `workspace`: the cached copy while it is fresh, else a
  // new load (which replaces it). `include_heartbeat` is passed to the
  // loader; it is not part of the key. Keys are the path as given, with
  // redundant separators removed. Never fails.
  runtime::context::CachedWorkspaceMetadata workspace_metadata(const std::filesystem::path& workspace,
                                                      bool include_heartbeat);

  // Forgets the entry of `workspace` (no-op when there is none).
  void invalidate(const std::filesystem::path& workspace);

  // Forgets every entry (a configuration reload: the next turn of each
  // workspace reads it afresh).
  void clear();

  // The sweep's pass: drops every entry older than the freshness window at
  // `now`, then empties the cache when it still holds more than
  // kMaxCachedWorkspaces entries. Answers how many entries went.
  std::size_t sweep(std::chrono::steady_clock::time_point now);

 private:
  const Loader loader_;
  std::mutex mutex_;
  std::map<std::filesystem::path, runtime::context::CachedWorkspaceMetadata> entries_;  // guarded by mutex_
};

}  // namespace corvexa::kernel
