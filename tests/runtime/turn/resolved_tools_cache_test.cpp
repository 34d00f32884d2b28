// The per-turn tool list: shared rather than copied, resolved again only
// when lazy loading is on and the turn loaded more tools.

#include "runtime/turn/resolved_tools_cache.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/tools/builtin/builtin_catalog.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::tools::builtin;
using namespace corvexa::runtime::turn;
namespace {

types::ToolDefinition tool(std::string name) { return {std::move(name), "d", Json::object()}; }

std::vector<std::string> names_of(const llm::SharedList<types::ToolDefinition>& tools) {
  std::vector<std::string> out;
  for (const auto& t : *tools) out.push_back(t.name);
  return out;
}

bool declares(const llm::SharedList<types::ToolDefinition>& tools, std::string_view name) {
  return std::any_of(tools->begin(), tools->end(), [&](const auto& t) { return t.name == name; });
}

TEST(ResolvedTools, SharedUntilLazyLoadingAddsATool) {
  const std::vector<types::ToolDefinition> defs = builtin_tool_definitions();
  std::vector<types::ToolDefinition> loaded;
  ResolvedToolsCache lazy(defs, loaded, true);
  const auto first = lazy.get(defs, loaded);
  EXPECT_EQ(&*first, &*lazy.get(defs, loaded));  // the same list, not a copy
  EXPECT_FALSE(declares(first, "shell_exec"));
  loaded.push_back(tool("shell_exec"));
  loaded.push_back(tool("file_read"));  // already declared: not twice
  const auto grown = lazy.get(defs, loaded);
  ASSERT_EQ(grown->size(), first->size() + 1);
  EXPECT_EQ(grown->back().name, "shell_exec");
  EXPECT_FALSE(declares(first, "shell_exec"));  // an earlier request keeps what it was given

  ResolvedToolsCache fixed(defs, {}, false);
  EXPECT_EQ(fixed.get(defs, loaded)->size(), defs.size());
}

// Lazy mode declares the native core the agent holds, in the agent's order,
// and only for an agent with more than 30 tools that can load the rest.
TEST(ResolvedTools, LazyModeDeclaresTheNativeCoreOnly) {
  const std::vector<types::ToolDefinition> all = builtin_tool_definitions();
  const auto core = resolve_request_tools(all, {}, true);
  for (const auto& t : *core) {
    EXPECT_NE(std::find(kNativeCoreTools.begin(), kNativeCoreTools.end(), t.name), kNativeCoreTools.end()) << t.name;
  }
  EXPECT_TRUE(declares(core, "tool_load"));
  EXPECT_TRUE(declares(core, "file_read"));
  EXPECT_LE(core->size(), kNativeCoreTools.size());
  // The order is the agent's, not the core list's.
  std::vector<std::string> catalogue_order;
  for (const auto& t : all) {
    if (declares(core, t.name)) catalogue_order.push_back(t.name);
  }
  EXPECT_EQ(names_of(core), catalogue_order);

  struct Case {
    std::string what;
    std::vector<types::ToolDefinition> defs;
    bool lazy;
  };
  std::vector<types::ToolDefinition> without_loader = all;
  std::erase_if(without_loader, [](const auto& t) { return t.name == "tool_load"; });
  std::vector<types::ToolDefinition> thirty(all.begin(), all.begin() + kLazyToolThreshold);
  if (!std::any_of(thirty.begin(), thirty.end(), [](const auto& t) { return t.name == "tool_load"; })) {
    thirty.back() = tool("tool_load");
  }
  const std::vector<Case> whole = {
      {"lazy flag off", all, false},
      {"no tool_load to reach the rest", without_loader, true},
      {"thirty tools are not more than thirty", thirty, true},
  };
  for (const Case& c : whole) {
    EXPECT_EQ(resolve_request_tools(c.defs, {}, c.lazy)->size(), c.defs.size()) << c.what;
  }
}

// A turn's offered list grows by each tool it loads, once per name.
TEST(ResolvedTools, OfferedToolsGrowByEachLoadedToolOnce) {
  const std::vector<types::ToolDefinition> defs = builtin_tool_definitions();
  OfferedTools lazy(defs, true);
  const auto first = lazy.get();
  EXPECT_EQ(&*first, &*lazy.get());
  lazy.load(tool("shell_exec"));
  lazy.load(tool("shell_exec"));
  const auto grown = lazy.get();
  ASSERT_EQ(grown->size(), first->size() + 1);
  EXPECT_EQ(grown->back().name, "shell_exec");
  EXPECT_EQ(&*grown, &*lazy.get());  // the second load changed nothing

  OfferedTools whole(defs, false);
  whole.load(tool("shell_exec"));
  EXPECT_EQ(whole.get()->size(), defs.size());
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
