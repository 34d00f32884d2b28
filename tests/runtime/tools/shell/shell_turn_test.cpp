// A whole agent turn against the scripted OpenAI-compatible server whose
// model runs shell commands: each call goes through the single-call core,
// the gate, the dispatch and the shell tool in the agent's workspace.

#include <gtest/gtest.h>

#include "core/fs.h"
#include "support/fake_kernel_handle.h"
#include "runtime/tools/process/process_registry.h"
#include "runtime/tools/gate/tool_gate.h"
#include "runtime/turn/radur_loop.h"
#include "support/fake_openai_server.h"
#include "support/fake_provider_driver.h"
#include "support/scoped_home.h"
#include "support/turn_fixture.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::model_call;
using namespace corvexa::runtime::tools;
using namespace corvexa::runtime::tools::gate;
using namespace corvexa::runtime::tools::process;
using namespace corvexa::runtime::turn;
namespace {

using testing::FakeOpenAiServer;

class ShellTurnTest : public testing::TurnTest<> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_memory());
    manifest_.model.provider = "fake-local";
    manifest_.model.model = "gpt-4o";
    manifest_.model.system_prompt = "Be brief.";
    auto built = testing::fake_provider_driver(server_);
    ASSERT_TRUE(built) << built.error().display();
    driver_ = *built;
    std::filesystem::create_directories(workspace_);
    ASSERT_TRUE(core::atomic_write(workspace_ / "plan.md", "step one\n"));
  }

  std::filesystem::path workspace_ = dir_ / "workspace";
  testing::ScopedHome home_;
  FakeOpenAiServer server_;
  std::shared_ptr<llm::LlmDriver> driver_;
  ProviderCooldown cooldown_;
  LoopOptions options_;
  TurnContext context_;
};

TEST_F(ShellTurnTest, TheModelRunsCommandsInItsWorkspaceThroughTheGate) {
  server_.enqueue_chat("", {{"call_1", "shell_exec", R"({"command":"cat plan.md"})"},
                            {"call_2", "shell_exec", R"({"command":"rm -rf ./plan.md"})"}});
  server_.enqueue_chat("The plan has one step.");

  ToolGateSettings settings;
  settings.workspace_root = workspace_;
  settings.artifact_dir = dir_ / "artifacts";
  settings.process_registry = std::make_shared<ProcessRegistry>();
  auto kernel = std::make_shared<testing::FakeKernelHandle>();
  kernel->approval_tools = {"file_write"};  // shell_exec needs no approval here
  ToolCallCore core(std::make_shared<GatedToolRunner>(settings), dir_ / "artifacts");

  TurnInputs in;
  in.manifest = &manifest_;
  in.user_message = "What is the plan?";
  in.session = &session_;
  in.memory = memory_.get();
  in.driver = driver_;
  in.available_tools = {{"shell_exec", "Runs a command", Json::parse(R"({"type":"object"})")}};
  in.tools = &core;
  in.cooldown = &cooldown_;
  in.artifact_dir = dir_ / "artifacts";
  in.kernel = kernel;
  auto result = run_radur_loop(in, options_, context_);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->response, "The plan has one step.");

  const Json messages = server_.requests().at(1).json()["messages"];
  std::vector<std::string> tool_texts;
  for (const Json& m : messages) {
    if (m["role"] == "tool") tool_texts.push_back(m["content"].get<std::string>());
  }
  ASSERT_EQ(tool_texts.size(), 2u);
  EXPECT_EQ(tool_texts[0], "Exit code: 0\n\nSTDOUT:\nstep one\n\nSTDERR:\n");
  EXPECT_TRUE(tool_texts[1].starts_with("shell_exec blocked: dangerous command detected (recursive delete).")) << tool_texts[1];
  EXPECT_TRUE(std::filesystem::exists(workspace_ / "plan.md"));
  ASSERT_EQ(settings.process_registry->snapshot().size(), 1u);
  EXPECT_EQ(settings.process_registry->snapshot()[0].command, "cat plan.md");
  EXPECT_EQ(settings.process_registry->snapshot()[0].exit_code, 0);
}

}  // namespace
}  // namespace corvexa::runtime
