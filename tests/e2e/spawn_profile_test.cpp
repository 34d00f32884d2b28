// Model profiles in an agent's "radur_spawn" on the built daemon: a worker
// runs on the profile's model, and the spawning agent's
// `[model.router_override]` bounds which profiles it may name and refuses an
// explicit model.

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

constexpr std::string_view kProfiles =
    "[[profiles]]\nname = \"cheap\"\nprovider = \"fake-local\"\nmodel = \"cheap-model\"\ncost_tier = \"cheap\"\n";

class DaemonSpawnProfile : public AgentDaemonTest {
 protected:
  void SetUp() override {
    write_file(home_.path() / "config.toml", "[approval]\nrequire_approval = []\n");
    write_file(home_.path() / "model_profiles.toml", std::string(kProfiles));
    auto manifest = agent_manifest("lead");
    manifest.capabilities.tools = {"*"};
    types::RadurRouterOverride cap;
    cap.allowed_profiles = {"cheap"};
    manifest.model.router_override = cap;
    start_with(std::move(manifest), {{"FAKE_LOCAL_API_KEY", "sk-fake"}});
  }

  void ask(std::string_view message) {
    const auto answers = http_exchange(port_, post_request("/api/agents/" + radur_ + "/message", "application/json",
                                                           Json{{"message", message}}.dump()));
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(answers[0].status, 200u) << answers[0].body;
  }
};

TEST_F(DaemonSpawnProfile, WorkerRunsOnItsProfileWithinTheCallersCap) {
  // The refusals, each in the tool result the model reads next.
  provider_.enqueue_chat(
      "", {{"c1", "radur_spawn", R"({"name":"a","ephemeral":true,"message":"x","profile":"nope"})"},
           {"c2", "radur_spawn", R"({"name":"b","ephemeral":true,"message":"x","profile":"quick"})"},
           {"c3", "radur_spawn", R"({"name":"c","ephemeral":true,"message":"x","model":"gpt-4o"})"},
           {"c4", "radur_spawn", R"({"name":"d","ephemeral":true,"message":"x","profile":7})"}});
  provider_.enqueue_chat("Refused.");
  ask("Try them.");
  auto requests = provider_.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string& results = requests[1].body;
  for (const std::string_view expected :
       {"Unknown model profile 'nope'. Available profiles: architect, cheap, coder, quick, researcher.",
        "Model profile 'quick' is not permitted for this agent by its `[model.router_override]`. Permitted "
        "profiles: cheap.",
        "so an explicit `model` override is refused", "expected a profile name as a string"}) {
    EXPECT_NE(results.find(expected), std::string::npos) << expected << "\n" << results;
  }

  // A permitted profile: the worker's one call asks for the profile's model.
  provider_.enqueue_chat(
      "", {{"c5", "radur_spawn", R"({"name":"scout","ephemeral":true,"message":"Price it.","profile":"cheap"})"}});
  provider_.enqueue_chat("Four coins.", {}, FakeOpenAiServer::Usage{10, 2});
  provider_.enqueue_chat("It costs four coins.");
  ask("Price it cheaply.");
  requests = provider_.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[3].json()["model"], "cheap-model") << requests[3].body;
  EXPECT_NE(requests[4].body.find("Four coins."), std::string::npos) << requests[4].body;
}

}  // namespace
}  // namespace corvexa::testing
