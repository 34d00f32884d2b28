// Match keys of model ids and the choice of a curated cloud peer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "types/model/catalog_match.h"

namespace corvexa::types {
namespace {

using Keys = std::vector<std::string>;

TEST(CatalogMatchKeys, Table) {
  struct Case {
    std::string id;
    Keys keys;
  };
  // An id is trimmed and lowercased, and dots and underscores become hyphens. The full key comes
  // first, then the one without the vendor, then both again without an eight-digit date or a
  // simple tag. A hyphenated date and the long quantisation tag stay, and only the last of two
  // tags goes.
  const Case cases[] = {
      {"  Anthropic/Claude-Sonnet-4-20250514 ",
       {"anthropic/claude-sonnet-4-20250514", "claude-sonnet-4-20250514", "anthropic/claude-sonnet-4",
        "claude-sonnet-4"}},
      {"qwen2.5:7b", {"qwen2-5:7b", "qwen2-5"}},
      {"llama3.1:8b-instruct-q4_K_M", {"llama3-1:8b-instruct-q4-k-m"}},
      {"gpt-4o-2024-08-06", {"gpt-4o-2024-08-06"}},
      {"openai/gpt-4o", {"openai/gpt-4o", "gpt-4o"}},
      {"gpt-4o", {"gpt-4o"}},
      {"vendor/", {"vendor/"}},
      {"deepseek-r1:14b", {"deepseek-r1:14b", "deepseek-r1"}},
      {"mistral:instruct:latest", {"mistral:instruct:latest", "mistral:instruct"}},
      {":x", {":x", ""}},
      {"", {}},
      {" \t ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(catalog_match_keys(c.id), c.keys) << c.id;
}

ModelCatalogEntry entry(std::string id, ModelTier tier, std::vector<std::string> aliases = {},
                        std::string provider = "anthropic") {
  ModelCatalogEntry e;
  e.id = std::move(id);
  e.tier = tier;
  e.aliases = std::move(aliases);
  e.provider = std::move(provider);
  return e;
}

TEST(CuratedCloudPeer, ScoreThenTierThenOrder) {
  std::vector<ModelCatalogEntry> entries{
      entry("claude-sonnet-4-20250514", ModelTier::Smart),
      entry("anthropic/claude-sonnet-4", ModelTier::Smart),
      entry("claude-sonnet-4-latest", ModelTier::Frontier, {"claude-sonnet-4"}),
  };
  EXPECT_EQ(find_curated_cloud_peer(entries, "claude-sonnet-4"), &entries[2]);
  // This id equals the query apart from capitals. That closer match beats the Frontier entry, so
  // the score is weighed before the tier.
  entries.push_back(entry("Claude-Sonnet-4", ModelTier::Fast));
  // The result points into the vector, so a pointer obtained before the push_back must not be used
  // after it.
  EXPECT_EQ(find_curated_cloud_peer(entries, "claude-sonnet-4"), &entries[3]);
  // Equal score and tier: the first wins.
  std::vector<ModelCatalogEntry> twins{entry("a/gpt-x", ModelTier::Smart), entry("b/gpt-x", ModelTier::Smart)};
  EXPECT_EQ(find_curated_cloud_peer(twins, "gpt-x"), &twins[0]);
  // A blank id yields no match keys, so nothing can be chosen.
  EXPECT_EQ(find_curated_cloud_peer(twins, "  "), nullptr);
  EXPECT_EQ(find_curated_cloud_peer({}, "gpt-x"), nullptr);
}

TEST(CuratedCloudPeer, NeverLocalCustomOrGateway) {
  // All three ids equal the query, so only the filters can explain the null result: the first two
  // fall by tier, the third by its provider.
  const std::vector<ModelCatalogEntry> entries{
      entry("gpt-x", ModelTier::Local),
      entry("gpt-x", ModelTier::Custom),
      entry("gpt-x", ModelTier::Frontier, {}, "OSTREL"),
  };
  EXPECT_EQ(find_curated_cloud_peer(entries, "gpt-x"), nullptr);
}

}  // namespace
}  // namespace corvexa::types
