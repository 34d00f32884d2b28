// Which model serves a turn of the built daemon: the configured tier router
// and the profile router move a turn to another model of the agent's
// provider, on the blocking and the streamed road; the stable mode's pinned
// model; the default model for an agent that names none; and a change of the
// agent's model through the API. Each is seen in the model the fake provider
// is asked for.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/http_wire.h"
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

  // The model the provider was asked for by the streamed turn on `text`.
  std::string streamed_model_for(const std::string& text) {
    provider_.enqueue_stream({FakeOpenAiServer::text_chunk("Done."), FakeOpenAiServer::finish_chunk("stop")});
    const std::size_t before = provider_.turn_requests().size();
    const std::string wire = raw_http_exchange(
        port_, post_request("/api/agents/" + radur_ + "/message/stream", "application/json",
                            Json{{"message", text}}.dump()));
    EXPECT_NE(wire.find("event: done"), std::string::npos) << wire.substr(0, 400);
    const auto requests = provider_.turn_requests();
    if (requests.size() != before + 1) return "no call";
    return Json::parse(requests.back().body)["model"].get<std::string>();
  }

  // The model the provider was asked for by the turn on `text`.
  std::string model_for(const std::string& text) {
    provider_.enqueue_chat("Done.");
    const std::size_t before = provider_.turn_requests().size();
    const auto answers = http_exchange(
        port_, post_request("/api/agents/" + radur_ + "/message", "application/json", Json{{"message", text}}.dump()));
    EXPECT_EQ(answers.size(), 1u);
    if (answers.empty()) return "no answer";
    if (answers[0].status != 200u) return "failed: " + answers[0].body;
    const auto requests = provider_.turn_requests();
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

TEST_F(DaemonModelRouting, StreamedTurnsAreRoutedLikeBlockingOnes) {
  start(kTierConfig, false);
  EXPECT_EQ(streamed_model_for("Hi there"), "fake-small");
  EXPECT_EQ(streamed_model_for(std::string(300, 'a')), "fake-large");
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

TEST_F(DaemonModelRouting, StableModeServesThePinnedModelOnBothRoads) {
  write_file(home_.path() / "config.toml", std::string("mode = \"stable\"\n") + std::string(kTierConfig));
  auto manifest = agent_manifest("pinned");
  manifest.pinned_model = "fake-pinned";
  start_with(std::move(manifest));
  EXPECT_EQ(model_for(std::string(300, 'a')), "fake-pinned");
  EXPECT_EQ(streamed_model_for("Hi there"), "fake-pinned");
}

// An agent spawned without a model of its own asks for the default model,
// and tier routing starts from it.
TEST_F(DaemonModelRouting, AgentWithoutModelAsksForTheDefaultModel) {
  write_file(home_.path() / "config.toml",
             "[default_model]\nprovider = \"fake-local\"\nmodel = \"fake-default\"\napi_key_env = \"" +
                 std::string(kKeyEnv) + "\"\nbase_url = \"" + provider_.base_url() + "\"\n");
  auto manifest = agent_manifest("plain");
  manifest.model.provider = "default";
  manifest.model.model = "default";
  manifest.model.base_url.reset();
  start_with(std::move(manifest));
  // The first exchange is followed by the session-title request, which goes
  // to the default model too and takes its answer from the same script.
  provider_.enqueue_chat("Greeting");
  EXPECT_EQ(model_for("Hello"), "fake-default");
  EXPECT_EQ(streamed_model_for("Hello"), "fake-default");
}

// The profile listing answers whether or not the router is on: the builtin
// profiles with the user's file merged in, by name ascending, each in its
// record's JSON form (single-precision values widened exactly).
TEST_F(DaemonModelRouting, ProfileListingShowsTheCatalogueWithTheRouterOff) {
  start("", false);
  const auto got = http_get(port_, "/api/model-router/profiles");
  ASSERT_EQ(got.status, 200u) << got.body;
  const Json body = Json::parse(got.body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "default_profile", "profiles"}));
  EXPECT_EQ(body["enabled"], false);
  EXPECT_TRUE(body["default_profile"].is_null());
  std::vector<std::string> names;
  for (const auto& profile : body["profiles"]) names.push_back(profile["name"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"architect", "coder", "quick", "researcher", "scribe"}));
  const Json& scribe = body["profiles"][4];
  EXPECT_EQ(scribe["model"], "fake-poet");
  EXPECT_EQ(scribe["cost_tier"], "cheap");
  EXPECT_EQ(scribe["priority"], 9);
  EXPECT_NE(got.body.find("0.30000001192092896"), std::string::npos) << "quick's 0.3 ceiling, widened";
  // The second mount serves the same answer.
  EXPECT_EQ(http_get(port_, "/api/v1/model-router/profiles").body, got.body);
}

TEST_F(DaemonModelRouting, ProfileListingWithoutAFileIsTheBuiltinSet) {
  write_file(home_.path() / "config.toml", "[model_router]\nenabled = true\ndefault_profile = \"coder\"\n");
  start_with(agent_manifest("router"));
  const auto got = http_get(port_, "/api/model-router/profiles");
  ASSERT_EQ(got.status, 200u) << got.body;
  const Json body = Json::parse(got.body);
  EXPECT_EQ(body["enabled"], true);
  EXPECT_EQ(body["default_profile"], "coder");
  std::vector<std::string> names;
  for (const auto& profile : body["profiles"]) names.push_back(profile["name"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"architect", "coder", "quick", "researcher"}));
}

class DaemonModelChange : public DaemonModelRouting {
 protected:
  WireResponse put_model(const Json& body) {
    const std::string text = body.dump();
    const auto answers = http_exchange(
        port_, "PUT /api/agents/" + radur_ + "/model HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
               "application/json\r\nContent-Length: " + std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text);
    return answers.empty() ? WireResponse{} : answers.front();
  }

  // Whether an agent manifest file under the home names `model`.
  bool manifest_file_names(std::string_view model) const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
      if (entry.path().filename() != "radur.toml") continue;
      std::ifstream in(entry.path());
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.find(model) != std::string::npos) return true;
    }
    return false;
  }

  Json agent_model() {
    const auto got = http_get(port_, "/api/agents/" + radur_);
    EXPECT_EQ(got.status, 200u) << got.body;
    return Json::parse(got.body);
  }
};

// The next turn runs on the new model, and the manifest file on disk
// carries the change.
TEST_F(DaemonModelChange, NextTurnRunsOnTheNewModel) {
  start("", false);
  EXPECT_EQ(model_for("hello"), "gpt-4o");
  const auto changed = put_model(Json{{"model", "fake-switched"}});
  ASSERT_EQ(changed.status, 200u) << changed.body;
  const Json answer = Json::parse(changed.body);
  EXPECT_EQ(answer["model"], "fake-switched");
  EXPECT_EQ(answer["provider"], "fake-local") << "an agent on its own endpoint keeps its provider";

  EXPECT_EQ(model_for("hello again"), "fake-switched");
  EXPECT_TRUE(manifest_file_names("fake-switched"));
}

TEST_F(DaemonModelChange, NewProviderClearsTheOldProvidersSettings) {
  start("", false);
  const auto changed = put_model(Json{{"model", "gpt-4o-mini"}, {"provider", "openai"}});
  ASSERT_EQ(changed.status, 200u) << changed.body;
  EXPECT_EQ(Json::parse(changed.body)["provider"], "openai");
  const Json agent = agent_model();
  EXPECT_NE(agent.dump().find("gpt-4o-mini"), std::string::npos) << agent.dump();
  EXPECT_EQ(agent.dump().find(provider_.base_url()), std::string::npos) << "the old endpoint went with its provider";

  const auto refused = put_model(Json{{"provider", "openai"}});
  EXPECT_EQ(refused.status, 400u) << refused.body;
}

// The chat socket's "/model" command switches the model the same way.
TEST_F(DaemonModelChange, ChatCommandSwitchesTheModel) {
  start("", false);
  WsClient client(port_, "/api/agents/" + radur_ + "/ws");
  ASSERT_TRUE(client.open()) << client.status();
  ASSERT_TRUE(client.send_text(Json{{"type", "command"}, {"command", "model"}, {"args", "fake-chat"}}.dump()));
  Json result;
  for (int i = 0; i < 20 && result.is_null(); ++i) {
    const auto frame = client.read_text(std::chrono::seconds(30));
    ASSERT_TRUE(frame) << "the socket ended before the command's answer";
    Json parsed = Json::parse(*frame);
    if (parsed["type"] == "command_result" || parsed["type"] == "error") result = std::move(parsed);
  }
  ASSERT_EQ(result["type"], "command_result") << result.dump();
  EXPECT_EQ(result["model"], "fake-chat");
  EXPECT_EQ(result["provider"], "fake-local");
  EXPECT_EQ(model_for("hello"), "fake-chat");
}

}  // namespace
}  // namespace corvexa::testing
