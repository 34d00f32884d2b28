// An agent on the ChatGPT session provider: the daemon builds the session
// driver for it, sends the Responses request with the session token from
// the environment, and answers the event stream's text, blocking and over
// the chat socket.

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/fake_session_endpoints.h"
#include "support/write_file.h"
#include "support/ws_client.h"

namespace corvexa::testing {
namespace {

class ChatGptAgentDaemon : public AgentDaemonTest {
 protected:
  void SetUp() override {
    write_file(home_.path() / "config.toml",
               "[default_model]\nprovider = \"fake-local\"\nmodel = \"gpt-4o\"\nbase_url = \"" + provider_.base_url() +
                   "\"\n\n[provider_urls]\nchatgpt = \"http://127.0.0.1:" + std::to_string(backend_.port()) +
                   "/backend-api\"\n");
    types::RadurManifest manifest = agent_manifest("chatter");
    manifest.model.provider = "chatgpt";
    manifest.model.model = "gpt-5";
    manifest.model.base_url.reset();
    start_with(std::move(manifest), {{"CHATGPT_SESSION_TOKEN", "sess-e2e"}});
  }

  static ScriptedReply reply_of(const std::string& text) {
    return responses_stream({{{"type", "response.output_text.delta"}, {"delta", text}},
                             {{"type", "response.completed"},
                              {"response", {{"usage", {{"input_tokens", 5}, {"output_tokens", 2}}}}}}});
  }

  FakeOpenAiServer backend_;
};

TEST_F(ChatGptAgentDaemon, TurnsGoToTheResponsesEndpointWithTheSessionToken) {
  provider_.enqueue_chat("Title");
  provider_.enqueue_chat("Title");
  backend_.enqueue(reply_of("Blocking hello."));
  backend_.enqueue(reply_of("Streamed hello."));
  auto answers = http_exchange(
      port_, post_request("/api/agents/" + radur_ + "/message", "application/json", Json{{"message", "Hi"}}.dump()));
  ASSERT_FALSE(answers.empty());
  ASSERT_EQ(answers.front().status, 200u) << answers.front().body;
  EXPECT_EQ(Json::parse(answers.front().body).value("response", ""), "Blocking hello.");

  WsClient client(port_, "/api/agents/" + radur_ + "/ws");
  ASSERT_TRUE(client.open()) << client.status();
  const Json streamed = chat_turn(client, "Again");
  ASSERT_EQ(streamed["type"], "response") << streamed.dump();
  EXPECT_EQ(streamed.value("content", ""), "Streamed hello.");

  const auto sent = backend_.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, "/backend-api/codex/responses");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer sess-e2e");
  const Json body = sent[1].json();
  EXPECT_EQ(body["model"], "gpt-5");
  EXPECT_EQ(body["stream"], true);
  // The second turn carries the first exchange.
  EXPECT_NE(body["input"].dump().find("Blocking hello."), std::string::npos) << body.dump();
}

}  // namespace
}  // namespace corvexa::testing
