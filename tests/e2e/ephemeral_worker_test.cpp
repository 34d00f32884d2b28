// Ephemeral workers of the built daemon: started over HTTP with
// POST /api/agents/spawn-ephemeral and by an agent's own "radur_spawn" call;
// the worker's spend is billed to its parent.

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

// Runs a daemon with one agent, "lead", which is the parent of each worker. Tests script the
// model's replies on `provider_` first and then make the HTTP request that uses them up.
class DaemonEphemeralWorker : public AgentDaemonTest {
 protected:
  void SetUp() override {
    // Written before the daemon starts, so that it starts with these settings. The empty list
    // keeps tool calls from waiting for an approval that nobody here would give.
    write_file(home_.path() / "config.toml", "[approval]\nrequire_approval = []\n");
    auto manifest = agent_manifest("lead");
    manifest.capabilities.tools = {"*"};
    start_with(std::move(manifest));
  }

  WireResponse spawn(const Json& body) {
    const auto answers = http_exchange(
        port_, post_request("/api/agents/spawn-ephemeral", "application/json", body.dump()));
    // EXPECT and not ASSERT, because gtest's fatal assertions need a function returning void. The
    // test goes on after a failure, so the next line must cope with an empty list.
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? WireResponse{} : answers[0];
  }
};

TEST_F(DaemonEphemeralWorker, RouteRunsWorkerAndBillsParent) {
  provider_.enqueue_chat("Forty sheep.", {}, FakeOpenAiServer::Usage{40, 4});
  const auto answer = spawn({{"parent", "lead"}, {"message", "Count the sheep."}, {"label", "  sheep count! "}});
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json body = Json::parse(answer.body);
  // The label "  sheep count! " loses its spaces and the exclamation mark and becomes
  // "sheepcount". Only the prefix is compared, since a suffix follows the dash.
  EXPECT_TRUE(body["name"].get<std::string>().starts_with("sheepcount-")) << body;
  EXPECT_EQ(body["response"], "Forty sheep.");
  // The scripted reply holds text and no tool call, so the worker is done after one round.
  EXPECT_EQ(body["iterations"], 1);
  EXPECT_TRUE(body["tools"].is_array());
  ASSERT_EQ(provider_.requests().size(), 1u);
  EXPECT_NE(provider_.requests()[0].body.find("Count the sheep."), std::string::npos);

  // The worker leaves no agent behind, and its spend is the parent's.
  const Json agents = Json::parse(http_get(port_, "/api/agents").body);
  EXPECT_EQ(agents.dump().find("sheepcount"), std::string::npos) << agents;
  const Json summary = Json::parse(http_get(port_, "/api/usage/summary").body);
  // The worker's request was the only one to reach the model, so the total is exactly its 40
  // prompt tokens.
  EXPECT_EQ(summary["total_input_tokens"], 40) << summary;
  const Json budget = Json::parse(http_get(port_, "/api/budget/agents/" + radur_).body);
  // A lower bound: it proves that the worker's 40 input tokens were charged to the parent and
  // leaves open whether the 4 output tokens count as well.
  EXPECT_GE(budget["tokens"]["used"].get<std::uint64_t>(), 40u) << budget;
}

TEST_F(DaemonEphemeralWorker, RouteRefusals) {
  // In order: a parent name nobody has, a well-formed id nobody has, a missing message, a label of
  // 65 characters, and a tool that does not exist. An unknown parent gives 404, a missing field
  // 422 and a bad value 400.
  const struct {
    Json body;
    unsigned status;
  } cases[] = {
      {{{"parent", "nobody"}, {"message", "Hi"}}, 404},
      {{{"parent", "00000000-0000-4000-8000-000000000000"}, {"message", "Hi"}}, 404},
      {{{"parent", "lead"}}, 422},
      {{{"parent", "lead"}, {"message", "Hi"}, {"label", std::string(65, 'a')}}, 400},
      {{{"parent", "lead"}, {"message", "Hi"}, {"tools", Json::array({"no_such_tool"})}}, 400},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spawn(c.body).status, c.status) << c.body;
  }
  EXPECT_TRUE(provider_.requests().empty()) << "no refused worker reached the model";
}

TEST_F(DaemonEphemeralWorker, AgentStartsWorkerWithItsSpawnTool) {
  // Replies are used up in the order they are queued: the lead's spawn call, the worker's answer,
  // then the lead's closing text. That fits because the lead's turn waits for its worker before it
  // asks the model again.
  provider_.enqueue_chat(
      "", {{"call-1", "radur_spawn", R"({"name":"scout","ephemeral":true,"message":"Find the key."})"}});
  provider_.enqueue_chat("Under the mat.", {}, FakeOpenAiServer::Usage{20, 3});
  provider_.enqueue_chat("The key is under the mat.");
  const auto answers = http_exchange(
      port_, post_request("/api/agents/" + radur_ + "/message", "application/json", R"({"message":"Where is it?"})"));
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_EQ(answers[0].status, 200u) << answers[0].body;
  EXPECT_EQ(Json::parse(answers[0].body)["response"], "The key is under the mat.");
  const auto requests = provider_.requests();
  // Fatal, because the requests are indexed below. Number 1 is the worker's; number 2 is the
  // lead's second, which carries the worker's name and answer back as the tool result.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[1].body.find("Find the key."), std::string::npos) << "the worker got the task";
  EXPECT_NE(requests[2].body.find("Ephemeral worker 'scout-"), std::string::npos) << requests[2].body;
  EXPECT_NE(requests[2].body.find("Under the mat."), std::string::npos) << requests[2].body;
}

}  // namespace
}  // namespace corvexa::testing
