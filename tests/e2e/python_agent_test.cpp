// Python-module agents on the built daemon: an agent spawned over HTTP whose
// manifest names a script under the home directory answers each message
// through that script, on the waiting route and on the chat socket alike;
// a failing script reaches the caller as the error, and a module path that
// leaves the home directory is refused at the spawn.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/suite_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

constexpr std::string_view kFixture = CORVEXA_FIXTURE_DIR "/python_agent/echo_agent.py";

class PythonAgentDaemon : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    suite_ = new SuiteDaemon(CORVEXA_DAEMON_PATH, "");
    ASSERT_NE(suite_->port(), 0) << suite_->error_output();
    std::filesystem::create_directories(suite_->home() / "agents");
    std::filesystem::copy_file(std::filesystem::path(kFixture), suite_->home() / "agents" / "echo_agent.py",
                               std::filesystem::copy_options::overwrite_existing);
  }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }

  static WireResponse post(const std::string& path, const Json& body) {
    const auto answers = http_exchange(suite_->port(), post_request(path, "application/json", body.dump()));
    return answers.empty() ? WireResponse{} : answers.front();
  }
  // Spawns an agent named `name` running `module`; its id, or empty.
  static std::string spawn(const std::string& name, const std::string& module) {
    const std::string manifest = "name = \"" + name + "\"\nmodule = \"" + module +
                                 "\"\n[model]\nprovider = \"ollama\"\nmodel = \"llama3\"\nsystem_prompt = \"Echo "
                                 "politely.\"\n";
    const WireResponse spawned = post("/api/agents", Json{{"manifest_toml", manifest}});
    EXPECT_EQ(spawned.status, 201u) << spawned.body;
    if (spawned.status != 201u) return {};
    return Json::parse(spawned.body).value("radur_id", std::string());
  }

  static inline SuiteDaemon* suite_ = nullptr;
};

TEST_F(PythonAgentDaemon, TheScriptAnswersTheMessageRouteAndTheChatSocket) {
  const std::string id = spawn("py-echo", "python:agents/echo_agent.py");
  ASSERT_FALSE(id.empty());

  const WireResponse answer = post("/api/agents/" + id + "/message", Json{{"message", "hello snake"}});
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json body = Json::parse(answer.body);
  EXPECT_EQ(body["iterations"], 1);
  EXPECT_EQ(body["input_tokens"], 0);
  EXPECT_EQ(body["output_tokens"], 0);
  // The reply is the script's "response" line, not the plain text before it.
  const Json reply = Json::parse(body["response"].get<std::string>());
  EXPECT_EQ(reply["heard"], "hello snake");
  EXPECT_EQ(reply["env_message"], "hello snake");
  EXPECT_EQ(reply["name"], "py-echo");
  EXPECT_EQ(reply["prompt"], "Echo politely.");
  EXPECT_EQ(reply["same_id"], true);
  EXPECT_EQ(std::filesystem::path(reply["cwd"].get<std::string>()),
            std::filesystem::canonical(suite_->home() / "agents"));

  WsClient client(suite_->port(), "/api/agents/" + id + "/ws");
  ASSERT_TRUE(client.open()) << client.status();
  ASSERT_TRUE(client.read_text());  // "connected"
  const Json streamed = chat_turn(client, "over the socket");
  ASSERT_EQ(streamed["type"], "response") << streamed.dump();
  EXPECT_EQ(Json::parse(streamed["content"].get<std::string>())["heard"], "over the socket") << streamed.dump();
}

TEST_F(PythonAgentDaemon, AFailingScriptIsTheTurnsErrorAndTheAgentStillAnswersAfter) {
  const std::string id = spawn("py-moody", "python:agents/echo_agent.py");
  ASSERT_FALSE(id.empty());
  // The script's own text stays in the daemon's log: the route shows no
  // internal error to its caller.
  const WireResponse failed = post("/api/agents/" + id + "/message", Json{{"message", "fail please"}});
  EXPECT_EQ(failed.status, 500u) << failed.body;
  EXPECT_EQ(Json::parse(failed.body).value("code", ""), "message_delivery_failed") << failed.body;

  const WireResponse again = post("/api/agents/" + id + "/message", Json{{"message", "better now"}});
  ASSERT_EQ(again.status, 200u) << again.body;
  EXPECT_EQ(Json::parse(Json::parse(again.body)["response"].get<std::string>())["heard"], "better now");
}

TEST_F(PythonAgentDaemon, AModuleOutsideTheHomeIsRefusedAtTheSpawn) {
  for (const char* module : {"python:../echo_agent.py", "python:/tmp/echo_agent.py"}) {
    SCOPED_TRACE(module);
    const std::string manifest = std::string("name = \"py-out\"\nmodule = \"") + module +
                                 "\"\n[model]\nprovider = \"ollama\"\nmodel = \"llama3\"\n";
    const WireResponse refused = post("/api/agents", Json{{"manifest_toml", manifest}});
    EXPECT_EQ(refused.status, 500u) << refused.body;
    EXPECT_EQ(Json::parse(refused.body).value("code", ""), "spawn_failed") << refused.body;
  }
  const WireResponse listed = http_get(suite_->port(), "/api/agents");
  ASSERT_EQ(listed.status, 200u) << listed.body;
  EXPECT_EQ(listed.body.find("py-out"), std::string::npos) << listed.body;
}

}  // namespace
}  // namespace corvexa::testing
