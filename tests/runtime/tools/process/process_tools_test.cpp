#include "runtime/tools/process/process_tools.h"

#include <gtest/gtest.h>

#include <thread>

#include "runtime/tools/builtin/builtin_dispatch.h"
#include "support/temp_dir.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::tools::builtin;
using namespace corvexa::runtime::tools::process;
namespace {

using namespace std::chrono_literals;

class ProcessToolsTest : public ::testing::Test {
 protected:
  ProcessToolsTest() {
    context_.workspace = dir_.path();
    context_.radur_id = "agent-1";
    context_.exec_policy.mode = types::ExecSecurityMode::Full;
    context_.processes = &registry_;
  }
  types::ToolResult call(std::string name, Json input) {
    return run_builtin_tool(types::ToolCall{"c", std::move(name), std::move(input)}, context_);
  }
  std::string start(Json input) {
    auto result = call("process_start", std::move(input));
    EXPECT_FALSE(result.is_error) << result.content;
    return result.is_error ? "" : Json::parse(result.content).at("process_id").get<std::string>();
  }
  // Polls until `needle` shows up in the accumulated output (or 10 s pass).
  std::string poll_until(const std::string& id, std::string_view needle) {
    std::string seen;
    for (int i = 0; i < 200 && seen.find(needle) == std::string::npos; ++i) {
      seen += call("process_poll", {{"process_id", id}}).content;
      std::this_thread::sleep_for(50ms);
    }
    return seen;
  }
  testing::TempDir dir_;
  ProcessManager registry_;
  BuiltinToolContext context_;
};

TEST_F(ProcessToolsTest, DrivesAnInteractiveProcess) {
  const std::string id = start({{"command", "cat"}});
  ASSERT_FALSE(id.empty());
  ASSERT_FALSE(call("process_write", {{"process_id", id}, {"data", "hello"}}).is_error);
  EXPECT_NE(poll_until(id, "hello\n").find("hello\n"), std::string::npos);
  auto listed = Json::parse(call("process_list", Json::object()).content);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["command"], "cat");
  EXPECT_TRUE(listed[0]["alive"].get<bool>());
  EXPECT_FALSE(call("process_kill", {{"process_id", id}}).is_error);
  EXPECT_TRUE(call("process_poll", {{"process_id", id}}).is_error);
  EXPECT_EQ(call("process_list", Json::object()).content, "[]");
}

TEST_F(ProcessToolsTest, ReportsTheExitAndKeepsAgentsApart) {
  const std::string id = start({{"command", "sh"}, {"args", {"-c", "echo out; exit 4"}}});
  EXPECT_NE(poll_until(id, "exited").find("[process exited with code 4]"), std::string::npos);
  BuiltinToolContext other = context_;
  other.radur_id = "agent-2";
  EXPECT_TRUE(run_builtin_tool(types::ToolCall{"c", "process_kill", {{"process_id", id}}}, other).is_error);
  EXPECT_TRUE(call("process_write", {{"process_id", id}, {"data", "x"}}).is_error);
}

TEST_F(ProcessToolsTest, ReleasingAnAgentKillsOnlyItsProcesses) {
  const std::string mine = start({{"command", "sleep"}, {"args", {"30"}}});
  start({{"command", "sleep"}, {"args", {"30"}}});
  context_.radur_id = "agent-2";
  const std::string theirs = start({{"command", "cat"}});
  EXPECT_EQ(registry_.kill_all_for_radur("agent-1"), 2u);
  EXPECT_TRUE(registry_.list("agent-1").empty());
  ASSERT_EQ(registry_.list("agent-2").size(), 1u);
  EXPECT_TRUE(registry_.list("agent-2")[0].alive);
  EXPECT_EQ(registry_.kill_all_for_radur("agent-1"), 0u);
  // The killed children were reaped and their end recorded.
  EXPECT_FALSE(registry_.poll("agent-1", mine));
  EXPECT_TRUE(registry_.poll("agent-2", theirs));
}

TEST_F(ProcessToolsTest, LimitsPolicyAndMissingRegistry) {
  for (int i = 0; i < 5; ++i) start({{"command", "sleep"}, {"args", {"30"}}});
  auto sixth = call("process_start", {{"command", "sleep"}, {"args", {"30"}}});
  EXPECT_TRUE(sixth.is_error);
  EXPECT_NE(sixth.content.find("at most 5"), std::string::npos);
  context_.exec_policy.mode = types::ExecSecurityMode::Allowlist;
  context_.radur_id = "agent-3";
  EXPECT_TRUE(call("process_start", {{"command", "python3"}}).is_error);
  EXPECT_TRUE(call("process_start", {{"command", "sleep"}, {"args", "30"}}).is_error);
  context_.processes = nullptr;
  EXPECT_TRUE(call("process_list", Json::object()).is_error);
  // The registry kills the five sleepers when the fixture goes away.
}

}  // namespace
}  // namespace corvexa::runtime
