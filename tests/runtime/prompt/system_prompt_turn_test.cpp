// A whole turn of a typical agent against the scripted OpenAI-compatible
// server: the model is offered the agent's tools, its system prompt is the
// assembled one, and a tool call runs through the single-call core.

#include <gtest/gtest.h>

#include "llm/openai/driver_factory.h"
#include "runtime/tools/tool_call.h"
#include "runtime/turn/prompt_setup.h"
#include "runtime/turn/radur_loop.h"
#include "support/fake_openai_server.h"
#include "support/scoped_home.h"
#include "support/turn_fixture.h"
#include "support/typical_agent_prompt.h"

namespace corvexa::runtime {
namespace {

using namespace std::chrono_literals;
using testing::FakeOpenAiServer;

// Echoes the "term" argument behind a fixed prefix, so the test can recognise the result both in
// the next request and in the decision trace. A call without a term gets the bare prefix, not an
// error.
class Glossary : public ToolRunner {
 public:
  types::ToolResult run(const ToolDispatch& d) override {
    return types::ToolResult::ok(d.call.id, "glossary: " + d.call.input.value("term", std::string()));
  }
};

// Points a real driver at the local scripted server, so requests pass through the actual wire
// format. The session, memory, manifest and temporary directory come from the base fixture, and
// SetUp must open the memory before a turn uses it.
class SystemPromptTurnTest : public testing::TurnTest<> {
 protected:
  void SetUp() override {
    // A fatal assertion inside a helper leaves just that helper. The wrapper makes it end SetUp as
    // well.
    ASSERT_NO_FATAL_FAILURE(open_memory());
    manifest_.model.provider = "fake-local";
    manifest_.model.model = "gpt-4o";
    manifest_.model.system_prompt = build_system_prompt(testing::typical_agent_context());
    llm::DriverConfig config;
    config.provider = "fake-local";
    config.api_key = "sk-test";
    config.base_url = server_.base_url();
    // With no retries, a failed request shows up as a failure and can't use up the next scripted
    // reply.
    config.max_retries = 0;
    auto built = llm::openai::create_driver(config);
    ASSERT_TRUE(built) << built.error().display();
    driver_ = *built;
  }

  testing::ScopedHome home_;
  FakeOpenAiServer server_;
  std::shared_ptr<llm::LlmDriver> driver_;
  ProviderCooldown cooldown_;
};

TEST_F(SystemPromptTurnTest, OfferedTheCatalogueUnderTheAssembledPrompt) {
  // Replies are served in the order queued: first a tool call without text, then the final answer
  // once the tool result has been sent back.
  server_.enqueue_chat("", {{"call_1", "lookup", R"({"term":"radur"})"}});
  server_.enqueue_chat("A radur is an agent.");
  ToolCallCore core(std::make_shared<Glossary>(), dir_ / "artifacts");
  TurnInputs in;
  // The inputs hold plain pointers to the manifest, session, memory, tool core and cooldown, so
  // these must outlive the run.
  in.manifest = &manifest_;
  in.user_message = "What is a radur?";
  in.session = &session_;
  in.memory = memory_.get();
  in.driver = driver_;
  in.available_tools = testing::typical_agent_tools();
  in.tools = &core;
  in.cooldown = &cooldown_;
  in.backoff_unit = 1ms;
  in.artifact_dir = dir_ / "artifacts";
  LoopOptions options;
  TurnContext context;
  auto result = run_radur_loop(in, options, context);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->response, "A radur is an agent.");

  const Json first = server_.requests().at(0).json();
  EXPECT_EQ(first["messages"][0]["content"].get<std::string>(),
            std::string(testing::kTypicalAgentPrompt) + "\n\n" + std::string(kFileReceiptsBlock) +
                std::string(kLanguageInstruction));
  std::vector<std::string> offered;
  for (const Json& tool : first["tools"]) offered.push_back(tool["function"]["name"]);
  EXPECT_EQ(offered, (std::vector<std::string>{"file_read", "shell_exec", "web_fetch", "memory_store", "lookup"}));

  const Json second = server_.requests().at(1).json();
  // Message 3 is the tool result: the system prompt is 0, the user message 1 and the assistant's
  // tool call 2.
  EXPECT_EQ(second["messages"][3]["content"], "glossary: radur");
  ASSERT_EQ(result->decision_traces.size(), 1u);
  EXPECT_EQ(result->decision_traces[0].tool_name, "lookup");
  EXPECT_EQ(result->decision_traces[0].output_summary, "glossary: radur");
}

}  // namespace
}  // namespace corvexa::runtime
