// The workspace prompt cache: one load per workspace while fresh, spellings
// that differ only by separators share an entry, and an invalidation makes
// the next read load again.

#include <gtest/gtest.h>

#include "kernel/prompt/prompt_metadata_cache.h"

namespace corvexa::kernel {
namespace {

struct CountingLoader {
  int loads = 0;
  PromptMetadataCache::Loader loader() {
    return [this](const std::filesystem::path&, bool) {
      runtime::context::CachedWorkspaceMetadata metadata;
      metadata.soul_md = "load " + std::to_string(++loads);
      metadata.created_at = std::chrono::steady_clock::now();
      return metadata;
    };
  }
};

TEST(PromptMetadataCache, ServesCachedEntryUntilInvalidated) {
  CountingLoader counter;
  PromptMetadataCache cache(counter.loader());
  EXPECT_EQ(cache.workspace_metadata("/w/a", false).soul_md, "load 1");
  EXPECT_EQ(cache.workspace_metadata("/w//a/", false).soul_md, "load 1");
  EXPECT_EQ(cache.workspace_metadata("/w/b", false).soul_md, "load 2");
  cache.invalidate("/w/a/");
  EXPECT_EQ(cache.workspace_metadata("/w/a", true).soul_md, "load 3");
  EXPECT_EQ(cache.workspace_metadata("/w/b", false).soul_md, "load 2");
  cache.invalidate("/w/never-read");
  EXPECT_EQ(counter.loads, 3);
}

TEST(PromptMetadataCache, StaleEntryIsLoadedAgain) {
  CountingLoader counter;
  PromptMetadataCache cache([&](const std::filesystem::path& path, bool heartbeat) {
    auto metadata = counter.loader()(path, heartbeat);
    metadata.created_at -= kWorkspaceMetadataFreshness + std::chrono::seconds(1);
    return metadata;
  });
  cache.workspace_metadata("/w/a", false);
  EXPECT_EQ(cache.workspace_metadata("/w/a", false).soul_md, "load 2");
}

TEST(PromptMetadataCache, TheSweepDropsAgedEntriesAndEmptiesAnOvergrownCache) {
  CountingLoader counter;
  PromptMetadataCache cache(counter.loader());
  cache.workspace_metadata("/w/a", false);
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(cache.sweep(now), 0u);
  // Past the freshness window (strictly): the entry goes, and is loaded anew.
  EXPECT_EQ(cache.sweep(now + kWorkspaceMetadataFreshness + std::chrono::seconds(1)), 1u);
  EXPECT_EQ(cache.workspace_metadata("/w/a", false).soul_md, "load 2");

  // With "/w/a": exactly the cap.
  for (std::size_t i = 1; i < kMaxCachedWorkspaces; ++i) cache.workspace_metadata("/w/" + std::to_string(i), false);
  EXPECT_EQ(cache.sweep(std::chrono::steady_clock::now()), 0u) << "at the cap nothing goes";
  cache.workspace_metadata("/w/one-more", false);
  EXPECT_EQ(cache.sweep(std::chrono::steady_clock::now()), kMaxCachedWorkspaces + 1);
}

}  // namespace
}  // namespace corvexa::kernel
