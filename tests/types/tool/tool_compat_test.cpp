// Tool names of other frameworks mapped onto the system's own.

#include "types/tool/tool_compat.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace corvexa::types {
namespace {

// Pins how tool names from other frameworks turn into the system's own. The first test checks the
// normaliser, which returns the mapped name where there is one and the input unchanged where there
// is none. The second asks the mapping and the known-name check separately and ties them together:
// whatever a tested name maps to must itself be known.
TEST(ToolNames, NormalizeKeepsKnownNamesAndMapsForeignOnes) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Matching is exact, so "READ" and " read" come back untouched, and "fs-exec" is mapped while
  // "fs_exec" is not. An unchanged result does not prove a name is known: notify_owner passes
  // through here and is refused by the known-name check below.
  const Case cases[] = {
      {"Bash", "shell_exec"},
      {"readFile", "file_read"},
      {"memory_query", "memory_semantic_search"},
      {"sessions_spawn", "radur_send"},
      {"Grep", "file_list"},
      {"edit", "file_write"},
      {"fs-exec", "shell_exec"},
      {"fs_exec", "fs_exec"},
      {"file_read", "file_read"},
      {"memory_semantic_stats", "memory_semantic_stats"},
      {"notify_owner", "notify_owner"},
      {"READ", "READ"},
      {" read", " read"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_tool_name(c.in), c.out) << c.in;
}

TEST(ToolNames, MapAndKnownAreSeparateTables) {
  EXPECT_EQ(map_tool_name("file_read"), std::nullopt);
  EXPECT_EQ(map_tool_name("shell_exec"), std::nullopt);
  EXPECT_EQ(map_tool_name("web_fetch"), "web_fetch");
  // An empty mapping does not mean an unknown tool. This name has no mapping and is known all the
  // same, so both questions must be asked.
  EXPECT_EQ(map_tool_name("memory_semantic_stats"), std::nullopt);
  EXPECT_TRUE(is_known_corvexa_tool("memory_semantic_stats"));
  EXPECT_FALSE(is_known_corvexa_tool("memory_search"));
  EXPECT_FALSE(is_known_corvexa_tool("notify_owner"));

  // The names that map onto themselves; every mapped name is a known one.
  const std::string_view self[] = {"web_fetch",
                                   "web_search",
                                   "browser_navigate",
                                   "radur_list",
                                   "memory_store",
                                   "memory_list",
                                   "memory_recall",
                                   "memory_semantic_add",
                                   "memory_semantic_search",
                                   "memory_semantic_forget",
                                   "memory_semantic_consolidate",
                                   "memory_semantic_duplicates"};
  for (std::string_view name : self) {
    EXPECT_EQ(map_tool_name(name), name);
    EXPECT_TRUE(is_known_corvexa_tool(name)) << name;
  }
  for (std::string_view name : {"Read", "fsWrite", "ls", "run_command", "WebSearch", "agents_list", "memory_all",
                                "memory_remember", "memory_delete", "memory_merge_duplicates", "memory_find_duplicates",
                                "fetch_url", "radur_message", "memory_save"}) {
    const auto mapped = map_tool_name(name);
    // Stops the test at the first unmapped name, because the next line dereferences the optional.
    ASSERT_TRUE(mapped) << name;
    EXPECT_TRUE(is_known_corvexa_tool(*mapped)) << name;
    // The foreign spelling itself must stay unknown; it counts only after mapping, unlike the
    // self-mapped names above.
    EXPECT_FALSE(is_known_corvexa_tool(name)) << name;
  }
}

}  // namespace
}  // namespace corvexa::types
