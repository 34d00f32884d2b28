/*
 * Checks how a list of tool calls is split into groups whose members may run together. The tests
 * first cover how a tool gets its class, then grouping by name and input alone, and last the
 * effect of schema hints and MCP settings. An expected plan lists positions in the call list,
 * group by group and in the original order.
 */
#include "runtime/tools/batch_plan.h"

#include <gtest/gtest.h>

namespace corvexa::runtime {
using namespace corvexa::runtime::tools;
using namespace corvexa::runtime::turn;
namespace {

// The static counter gives each call a different ID across all tests. Expected plans refer to
// positions, so the running number does not affect them.
types::ToolCall call(std::string name, Json input = Json::object()) {
  static int n = 0;
  return {"c" + std::to_string(++n), std::move(name), std::move(input)};
}

// The key can be changed because glob carries its path under "pattern".
types::ToolCall with_path(std::string name, std::string path, std::string_view key = "path") {
  return call(std::move(name), Json{{std::string(key), std::move(path)}});
}

TEST(BatchPlan, SafetyNamesAndClasses) {
  EXPECT_EQ(parallel_safety_from_snake_case("write_scoped"), ParallelSafety::WriteScoped);
  // The name differs from a valid one only in case, so parsing is exact and reports no value
  // instead of guessing.
  EXPECT_EQ(parallel_safety_from_snake_case("Read_Only"), std::nullopt);
  using C = types::ToolApprovalClass;
  // With no definition to consult, the name alone decides the class.
  EXPECT_EQ(classify_tool("grep", nullptr), C::ReadonlyScoped);
  EXPECT_EQ(classify_tool("web_fetch", nullptr), C::ReadonlySearch);
  EXPECT_EQ(classify_tool("skill_evolve_patch", nullptr), C::Mutating);
  EXPECT_EQ(classify_tool("kernel_reload", nullptr), C::ControlPlane);
  EXPECT_EQ(classify_tool("mystery", nullptr), C::Unknown);
  // The schema's own class wins over the name; an unparsable one falls
  // through to the metadata, then to the name.
  types::ToolDefinition def{"grep", "", Json{{"x-tool-class", "bogus"}, {"metadata", {{"tool_class", "interactive"}}}}};
  EXPECT_EQ(classify_tool("grep", &def), C::Interactive);
  def.input_schema = Json{{"x-tool-class", "exec_capable"}};
  EXPECT_EQ(classify_tool("grep", &def), C::ExecCapable);
  def.input_schema = Json{{"x-tool-class", 3}};
  // A class that is not a string is skipped like an unparsable one. There is no metadata here, so
  // the name "grep" decides again.
  EXPECT_EQ(classify_tool("grep", &def), C::ReadonlyScoped);
}

TEST(BatchPlan, GroupsByConflicts) {
  using Plan = BatchPlan;
  struct Case {
    const char* what;
    std::vector<types::ToolCall> calls;
    Plan expected;
  };
  // A call can join only the newest group. In the last case the write to /w/x lies below /w, so it
  // opens a second group, and the search then joins that one although it would also fit the first.
  // Likewise, the read after the shell call does not move back to the earlier read.
  const Case cases[] = {
      {"searches share", {call("web_search"), call("web_search"), call("web_search")}, {{0, 1, 2}}},
      {"write after read of the same file",
       {with_path("file_read", "/a/b.txt"), with_path("file_write", "/a/b.txt")},
       {{0}, {1}}},
      {"disjoint writes share", {with_path("file_write", "/a/x"), with_path("file_write", "/a/y")}, {{0, 1}}},
      {"directory write and file read below it",
       {with_path("file_write", "/a"), with_path("file_read", "/a/y")},
       {{0}, {1}}},
      {"reads of one path share", {with_path("file_read", "/p"), with_path("file_read", "/p")}, {{0, 1}}},
      {"glob reads its pattern", {with_path("file_write", "/g"), with_path("glob", "/g/x", "pattern")}, {{0}, {1}}},
      {"shell runs alone",
       {with_path("file_read", "/1"), call("shell_exec"), with_path("file_read", "/2")},
       {{0}, {1}, {2}}},
      {"exclusive serialises all", {call("web_search"), call("radur_spawn"), call("web_search")}, {{0}, {1}, {2}}},
      {"write without path alone", {call("web_search"), call("file_write"), call("web_search")}, {{0}, {1}, {2}}},
      {"same skill split",
       {call("skill_evolve_x", {{"name", "s"}}), call("skill_evolve_x", {{"name", "s"}})},
       {{0}, {1}}},
      {"other skills share",
       {call("skill_evolve_x", {{"name", "s"}}), call("skill_evolve_x", {{"name", "t"}})},
       {{0, 1}}},
      {"relative and dotted names conflict",
       {with_path("file_write", "f.txt"), with_path("file_write", "./f.txt")},
       {{0}, {1}}},
      {"a write conflicting with an earlier member starts a group",
       {with_path("file_read", "/r"), with_path("file_write", "/w"), with_path("file_write", "/w/x"),
        call("web_search")},
       {{0, 1}, {2, 3}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan_batch_with_mcp(c.calls, {}, ParallelToolsSettings{}), c.expected) << c.what;
  }
}

TEST(BatchPlan, SchemaHintsAndMcpDefaults) {
  // The schema's hint comes first, then the metadata, then the tool's own default. "exec" has an
  // unparsable hint but usable metadata and so shares with "shell_exec"; "python_exec" has nothing
  // usable and runs alone.
  const std::vector<types::ToolDefinition> tools = {
      {"shell_exec", "", Json{{"x-parallel-safety", "read_only"}}},
      {"exec", "", Json{{"x-parallel-safety", "nope"}, {"metadata", {{"parallel_safety", "read_only"}}}}},
      {"python_exec", "", Json{{"x-parallel-safety", "nope"}}},
  };
  ParallelToolsSettings settings;
  const std::vector<types::ToolCall> hinted = {call("shell_exec"), call("exec"), call("python_exec")};
  EXPECT_EQ(plan_batch_with_mcp(hinted, tools, settings), (BatchPlan{{0, 1}, {2}}));

  const std::vector<types::ToolCall> mcp = {call("web_search"), call("mcp__fs__read"), call("mcp__db__query")};
  // Without a configured default, an MCP call runs alone, which also separates its neighbours.
  EXPECT_EQ(plan_batch_with_mcp(mcp, {}, settings), (BatchPlan{{0}, {1}, {2}}));
  settings.mcp_default_safety = "read_only";
  EXPECT_EQ(plan_batch_with_mcp(mcp, {}, settings), (BatchPlan{{0, 1, 2}}));
  // An unparsable default gives the same plan as none. The allowlisted query still stands alone
  // here because the unlisted read before it closes its group; the next check puts it beside a
  // search, and the two share.
  settings.mcp_default_safety = "whatever";
  settings.mcp_readonly_allowlist = {"mcp__db__query"};
  EXPECT_EQ(plan_batch_with_mcp(mcp, {}, settings), (BatchPlan{{0}, {1}, {2}}));
  EXPECT_EQ(plan_batch_with_mcp({call("web_search"), call("mcp__db__query")}, {}, settings), (BatchPlan{{0, 1}}));
  EXPECT_TRUE(plan_batch_with_mcp({}, {}, settings).empty());
}

}  // namespace
}  // namespace corvexa::runtime
