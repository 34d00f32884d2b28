// A whole agent turn against the scripted OpenAI-compatible server in which
// the model reads a file of its workspace, writes one, patches it and reads
// the first again: the results the model is sent back and the files left.

#include <gtest/gtest.h>

#include <chrono>

#include "core/fs.h"
#include "runtime/tools/builtin/builtin_dispatch.h"
#include "runtime/tools/tool_call.h"
#include "runtime/turn/radur_loop.h"
#include "support/fake_openai_driver.h"
#include "support/fake_openai_server.h"
#include "support/scoped_home.h"
#include "support/turn_fixture.h"
#include "support/write_file.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::model_call;
using namespace corvexa::runtime::tools;
using namespace corvexa::runtime::tools::builtin;
using namespace corvexa::runtime::turn;
namespace {

using namespace std::chrono_literals;
using testing::FakeOpenAiServer;

// Runs each call through the built-in table in one workspace, with the
// session's reads de-duplicated.
class WorkspaceRunner : public ToolRunner {
 public:
  explicit WorkspaceRunner(std::filesystem::path workspace) : workspace_(std::move(workspace)) {}
  // Each call gets a new context, yet repeated reads are still recognised, because they are
  // remembered under the session id and not in the context.
  types::ToolResult run(const ToolDispatch& dispatch) override {
    BuiltinToolContext context;
    context.radur_id = "helper";
    context.workspace = workspace_;
    context.stop = dispatch.stop;
    // If the id does not parse, the session stays unset and reads are then returned whole.
    if (auto session = types::SessionId::parse(dispatch.session_id)) context.session_id = *session;
    context.deduplicate_file_reads = true;
    return run_builtin_tool(dispatch.call, context);
  }

 private:
  std::filesystem::path workspace_;
};

class WorkspaceTurnTest : public testing::TurnTest<> {
 protected:
  // A fatal assertion inside a helper leaves only that helper, so the wrappers are needed to end
  // the setup here as well.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_memory());
    ASSERT_NO_FATAL_FAILURE(testing::connect_fake_openai(server_, manifest_, driver_));
  }

  // The content of the tool message the model was sent in request `i`.
  std::string tool_reply(std::size_t i) {
    // The last message of a request is the result of the call made in the reply before it. Request
    // 0 carries the user's message, so the first tool result is found at index 1. A missing
    // request makes at() throw.
    const Json body = server_.requests().at(i).json();
    return body["messages"].back()["content"].get<std::string>();
  }

  testing::ScopedHome home_;
  FakeOpenAiServer server_;
  std::shared_ptr<llm::LlmDriver> driver_;
  // Built from dir_ of the base class, which is initialised before the members here.
  std::filesystem::path workspace_ = std::filesystem::canonical(dir_.path()) / "ws";
};

TEST_F(WorkspaceTurnTest, ReadWritePatchInOneTurn) {
  testing::write_file(workspace_ / "notes.md", "Plan the trip.\n");
  // Depends on the file_write scripted before it: " step one" is the context line that must
  // already be in out/plan.md.
  const Json patch = {{"patch",
                       "*** Begin Patch\n*** Update File: out/plan.md\n@@\n step one\n-step two\n+step 2\n"
                       "*** Add File: out/done.md\n+yes\n*** End Patch"}};
  // The replies are served in the order they are queued, one for each request. Five ask for a tool
  // and the sixth is plain text, which ends the loop.
  server_.enqueue_chat("", {{"c1", "file_read", R"({"path":"notes.md"})"}});
  server_.enqueue_chat("", {{"c2", "file_write", R"({"path":"out/plan.md","content":"step one\nstep two\n"})"}});
  server_.enqueue_chat("", {{"c3", "apply_patch", patch.dump()}});
  server_.enqueue_chat("", {{"c4", "file_read", R"({"path":"notes.md"})"}});
  server_.enqueue_chat("", {{"c5", "file_read", R"({"path":"../secret.txt"})"}});
  server_.enqueue_chat("Done.");

  ToolCallCore tools(std::make_shared<WorkspaceRunner>(workspace_), dir_ / "artifacts");
  ProviderCooldown cooldown;
  TurnInputs in;
  in.manifest = &manifest_;
  in.user_message = "Make the plan.";
  in.session = &session_;
  in.memory = memory_.get();
  in.driver = driver_;
  for (const char* name : {"file_read", "file_write", "apply_patch"}) {
    in.available_tools.push_back({name, "workspace tool", Json::parse(R"({"type":"object"})")});
  }
  in.tools = &tools;
  in.cooldown = &cooldown;
  // Keeps the waiting short should a request be retried.
  in.backoff_unit = 1ms;
  in.artifact_dir = dir_ / "artifacts";
  LoopOptions options;
  TurnContext context;
  auto result = run_radur_loop(in, options, context);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->response, "Done.");

  EXPECT_EQ(tool_reply(1), "Plan the trip.\n");
  // "step one" and "step two" are 8 bytes each plus a newline, so 2 * 9 = 18.
  EXPECT_EQ(tool_reply(2), "Successfully wrote 18 bytes to " + (workspace_ / "out" / "plan.md").string());
  EXPECT_EQ(tool_reply(3), "1 added, 1 updated");
  // The write and the patch touched other files, so notes.md is unchanged and the notice points to
  // its first read.
  EXPECT_EQ(tool_reply(4), "[File already read — content unchanged since turn 1. See above for full content.]");
  // The refusal goes back to the model as a tool result and the turn carries on to its final
  // answer.
  EXPECT_EQ(tool_reply(5),
            "path '../secret.txt' contains '..' components which are forbidden; absolute paths must resolve inside "
            "the agent's workspace without traversal");
  // The updated file keeps its closing newline, while the file added by the patch ends without
  // one.
  EXPECT_EQ(core::read_file(workspace_ / "out" / "plan.md").value_or(""), "step one\nstep 2\n");
  EXPECT_EQ(core::read_file(workspace_ / "out" / "done.md").value_or(""), "yes");
}

}  // namespace
}  // namespace corvexa::runtime
