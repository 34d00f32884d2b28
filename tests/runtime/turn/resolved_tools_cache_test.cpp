// The per-turn tool list: shared rather than copied, resolved again only
// when lazy loading is on and the turn loaded more tools.

#include "runtime/turn/resolved_tools_cache.h"

#include <gtest/gtest.h>

namespace corvexa::runtime {
namespace {

types::ToolDefinition tool(std::string name) { return {std::move(name), "d", Json::object()}; }

TEST(ResolvedTools, SharedUntilLazyLoadingAddsATool) {
  const std::vector<types::ToolDefinition> defs = {tool("a"), tool("b")};
  std::vector<types::ToolDefinition> loaded;
  ResolvedToolsCache lazy(defs, loaded, true);
  const auto first = lazy.get(defs, loaded);
  EXPECT_EQ(&*first, &*lazy.get(defs, loaded));  // the same list, not a copy
  loaded.push_back(tool("c"));
  loaded.push_back(tool("a"));  // already offered: not twice
  const auto grown = lazy.get(defs, loaded);
  ASSERT_EQ(grown->size(), 3u);
  EXPECT_EQ((*grown)[2].name, "c");
  EXPECT_EQ(first->size(), 2u);  // an earlier request keeps what it was given

  ResolvedToolsCache fixed(defs, {}, false);
  EXPECT_EQ(fixed.get(defs, loaded)->size(), 2u);
}

TEST(ResolvedTools, LazyFlagReadsABooleanOnly) {
  types::RadurManifest manifest;
  EXPECT_TRUE(lazy_tools_enabled(manifest));
  manifest.metadata["lazy_tools"] = "false";
  EXPECT_TRUE(lazy_tools_enabled(manifest));
  manifest.metadata["lazy_tools"] = false;
  EXPECT_FALSE(lazy_tools_enabled(manifest));
}

}  // namespace
}  // namespace corvexa::runtime
