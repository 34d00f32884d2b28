// Which model serves a turn of the built daemon: the configured tier router
// and the profile router move a turn to another model of the agent's
// provider, seen in the model the fake provider is asked for.

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

class DaemonModelRouting : public AgentDaemonTest {
 protected:
  void start(std::string_view config, bool flexible) {
    write_file(home_.path() / "config.toml", std::string(config));
    write_file(home_.path() / "model_profiles.toml",
               "[[profiles]]\nname = \"scribe\"\ntags = [\"poem\"]\nprovider = \"fake-local\"\n"
               "model = \"fake-poet\"\ncost_tier = \"cheap\"\npriority = 9\n");
    auto manifest = agent_manifest("router");
    if (flexible) manifest.model.mode = types::ModelMode::Flexible;
    start_with(std::move(manifest));
  }

  // The model the provider was asked for by the turn on `text`.
  std::string model_for(const std::string& text) {
    provider_.enqueue_chat("Done.");
    const std::size_t before = provider_.requests().size();
    const auto answers = http_exchange(
        port_, post_request("/api/agents/" + radur_ + "/message", "application/json", Json{{"message", text}}.dump()));
    EXPECT_EQ(answers.size(), 1u);
    if (answers.empty()) return "no answer";
    if (answers[0].status != 200u) return "failed: " + answers[0].body;
    const auto requests = provider_.requests();
    if (requests.size() != before + 1) return "no call";
    return Json::parse(requests.back().body)["model"].get<std::string>();
  }
};

constexpr std::string_view kTierConfig =
    "[default_routing]\nsimple_model = \"fake-small\"\nmedium_model = \"fake-medium\"\n"
    "complex_model = \"fake-large\"\nsimple_threshold = 20\ncomplex_threshold = 60\n";

TEST_F(DaemonModelRouting, TierRouterPicksModelByMessageSize) {
  start(kTierConfig, false);
  EXPECT_EQ(model_for("Hi there"), "fake-small");
  EXPECT_EQ(model_for(std::string(100, 'a')), "fake-medium");
  EXPECT_EQ(model_for(std::string(300, 'a')), "fake-large");
  // Code markers weigh 30 each: a short message with two lands in the top tier.
  EXPECT_EQ(model_for("def f(): return 1"), "fake-large");
}

TEST_F(DaemonModelRouting, ProfileRouterServesFlexibleAgent) {
  start("[model_router]\nenabled = true\n", true);
  EXPECT_EQ(model_for("Write me a poem"), "fake-poet");
  EXPECT_EQ(model_for("Hello"), "gpt-4o") << "no tag matched: the agent's own model";
}

TEST_F(DaemonModelRouting, FixedAgentIsNotProfileRouted) {
  start("[model_router]\nenabled = true\n", false);
  EXPECT_EQ(model_for("Write me a poem"), "gpt-4o");
}

TEST_F(DaemonModelRouting, StableModeKeepsManifestModel) {
  start(std::string("mode = \"stable\"\n") + std::string(kTierConfig), false);
  EXPECT_EQ(model_for(std::string(300, 'a')), "gpt-4o");
}

}  // namespace
}  // namespace corvexa::testing
