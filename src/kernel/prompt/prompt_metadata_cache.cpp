#include "kernel/prompt/prompt_metadata_cache.h"

#include <utility>

namespace corvexa::kernel {

namespace {

// "a//b/" and "a/b" are one key; "a/./b" stays its own, as the caller spelt it.
std::filesystem::path cache_key(const std::filesystem::path& workspace) {
  std::filesystem::path key;
  for (const auto& part : workspace) {
    if (!part.empty()) key /= part;
  }
  return key;
}

}  // namespace

PromptMetadataCache::PromptMetadataCache(Loader loader) : loader_(std::move(loader)) {}

runtime::context::CachedWorkspaceMetadata PromptMetadataCache::workspace_metadata(const std::filesystem::path& workspace,
                                                                         bool include_heartbeat) {
  const auto key = cache_key(workspace);
  {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(key);
    if (found != entries_.end() &&
        std::chrono::steady_clock::now() - found->second.created_at <= kWorkspaceMetadataFreshness) {
      return found->second;
    }
  }
  runtime::context::CachedWorkspaceMetadata loaded = loader_(workspace, include_heartbeat);
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(key, loaded);
  return loaded;
}

void PromptMetadataCache::invalidate(const std::filesystem::path& workspace) {
  std::lock_guard lock(mutex_);
  entries_.erase(cache_key(workspace));
}

void PromptMetadataCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::size_t PromptMetadataCache::sweep(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  const std::size_t before = entries_.size();
  std::erase_if(entries_, [now](const auto& entry) { return now - entry.second.created_at > kWorkspaceMetadataFreshness; });
  if (entries_.size() > kMaxCachedWorkspaces) entries_.clear();
  return before - entries_.size();
}

}  // namespace corvexa::kernel
