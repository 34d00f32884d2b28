// A new agent's first exchange over the chat socket lands in the session
// the reply names, which is the one the history shows and the next turn
// uses; and a daemon with no usable provider says what to set instead of
// answering an empty reply.

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/ws_client.h"

namespace corvexa::testing {
namespace {

using namespace std::chrono_literals;

class FirstExchange : public AgentDaemonTest {
 protected:
  void SetUp() override { start_with(agent_manifest("newcomer")); }
};

TEST_F(FirstExchange, TheFirstChatTurnIsStoredInTheSessionItsReplyNames) {
  // The chat socket streams its turns.
  const auto reply = [this](const std::string& text) {
    provider_.enqueue_stream({FakeOpenAiServer::text_chunk(text), FakeOpenAiServer::finish_chunk("stop"),
                              FakeOpenAiServer::usage_chunk(10, 4)});
  };
  reply("Noted: the harbour.");
  reply("You asked about the harbour.");
  WsClient client(port_, "/api/agents/" + radur_ + "/ws");
  ASSERT_TRUE(client.open()) << client.status();

  const Json first = chat_turn(client, "Remember the harbour question");
  ASSERT_EQ(first["type"], "response") << first.dump();
  ASSERT_TRUE(first.contains("session_id")) << first.dump();
  const std::string named = first["session_id"];

  // The history a client reloads is the session the reply named.
  const auto history = http_get(port_, "/api/agents/" + radur_ + "/session");
  ASSERT_EQ(history.status, 200u) << history.body;
  EXPECT_NE(history.body.find("Remember the harbour question"), std::string::npos) << history.body;
  EXPECT_NE(history.body.find(named), std::string::npos) << history.body;

  // The next turn reads the first exchange in its context.
  const Json second = chat_turn(client, "What did I ask first?");
  ASSERT_EQ(second["type"], "response") << second.dump();
  EXPECT_EQ(second["session_id"], named);
  ASSERT_EQ(provider_.requests().size(), 2u);
  EXPECT_NE(provider_.requests()[1].body.find("Remember the harbour question"), std::string::npos)
      << "the first exchange is missing from the second turn's context";
}

// A home whose only agent uses the default provider, which needs a key
// nobody set.
class NoProvider : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      auto kernel = kernel::boot(home_.path());
      ASSERT_TRUE(kernel) << kernel.error().display();
      types::RadurManifest manifest;
      manifest.name = "keyless";
      manifest.model.system_prompt = "Be brief.";
      auto id = (*kernel)->spawn_radur(std::move(manifest));
      (*kernel)->shutdown();
      ASSERT_TRUE(id) << id.error().display();
      id_ = id->to_string();
    }
    daemon_ = std::make_unique<DaemonProcess>(CORVEXA_DAEMON_PATH, home_.path());
    port_ = daemon_->wait_until_serving().value_or(0);
    ASSERT_NE(port_, 0) << daemon_->error_output();
  }

  TempDir home_;
  std::unique_ptr<DaemonProcess> daemon_;
  std::uint16_t port_ = 0;
  std::string id_;
};

TEST_F(NoProvider, EveryEntryAnswersWhatToSetInsteadOfAnEmptyReply) {
  const std::string& id = id_;

  const auto blocking = http_exchange(
      port_, post_request("/api/agents/" + id + "/message", "application/json", R"({"message":"Hello"})"));
  ASSERT_EQ(blocking.size(), 1u);
  EXPECT_EQ(blocking[0].status, 503u) << blocking[0].body;
  const Json body = Json::parse(blocking[0].body, nullptr, false);
  EXPECT_EQ(body.value("code", ""), "provider_not_configured") << blocking[0].body;
  EXPECT_NE(body.value("message", "").find("[default_model]"), std::string::npos) << blocking[0].body;

  const std::string streamed = raw_http_exchange(
      port_,
      post_request("/api/agents/" + id + "/message/stream", "application/json", R"({"message":"Hello"})"));
  const bool refused = streamed.starts_with("HTTP/1.1 503");
  const bool error_event = streamed.find("event: error") != std::string::npos;
  EXPECT_TRUE(refused || error_event) << streamed;
  EXPECT_NE(streamed.find("provider_not_configured"), std::string::npos) << streamed;

  WsClient client(port_, "/api/agents/" + id + "/ws");
  ASSERT_TRUE(client.open()) << client.status();
  const Json frame = chat_turn(client, "Hello");
  EXPECT_EQ(frame["type"], "error") << frame.dump();

  // The start says which variables would make a provider usable.
  const std::string log = daemon_->error_output();
  EXPECT_NE(log.find("No LLM provider is usable"), std::string::npos) << log;
}

}  // namespace
}  // namespace corvexa::testing
