// The chat socket of the built corvexa-daemon: an agent that talks to the
// scripted fake provider, one message, and the frames in their order.

#include <signal.h>

#include <gtest/gtest.h>

#include "core/json.h"
#include "kernel/boot/boot.h"
#include "kernel/corvexa_kernel.h"
#include "support/daemon_process.h"
#include "support/fake_openai_server.h"
#include "support/temp_dir.h"
#include "support/ws_client.h"

namespace corvexa::testing {
namespace {

constexpr std::string_view kKeyEnv = "CHAT_E2E_AGENT_KEY";

// Spawns one agent on `home` with a kernel of this process, so the daemon
// restores it at boot.
types::RadurId spawn_agent(const std::filesystem::path& home, const std::string& base_url) {
  auto booted = kernel::boot(home);
  EXPECT_TRUE(booted) << (booted ? "" : booted.error().display());
  if (!booted) return {};
  types::RadurManifest manifest;
  manifest.name = "e2e-chat";
  manifest.model.provider = "fake-local";
  manifest.model.model = "gpt-4o";
  manifest.model.base_url = base_url;
  manifest.model.system_prompt = "Be brief.";
  auto id = (*booted)->spawn_radur(manifest);
  EXPECT_TRUE(id) << (id ? "" : id.error().display());
  (*booted)->shutdown();
  return id ? *id : types::RadurId();
}

TEST(ChatSocketE2e, AMessageStreamsItsFramesInOrder) {
  FakeOpenAiServer provider;
  TempDir home;
  const auto radur = spawn_agent(home.path(), provider.base_url());
  ASSERT_NE(radur, types::RadurId());
  provider.enqueue_stream({FakeOpenAiServer::text_chunk("Hello"), FakeOpenAiServer::text_chunk(" world"),
                           FakeOpenAiServer::finish_chunk("stop"), FakeOpenAiServer::usage_chunk(11, 7)});

  DaemonProcess daemon(CORVEXA_DAEMON_PATH, home.path(), {{std::string(kKeyEnv), "sk-e2e"}});
  const auto port = daemon.wait_until_serving();
  ASSERT_TRUE(port) << daemon.error_output();
  WsClient client(*port, "/api/agents/" + radur.to_string() + "/ws");
  ASSERT_TRUE(client.open()) << client.status();

  const auto next = [&client] {
    const auto text = client.read_text(std::chrono::seconds(30));
    return text ? Json::parse(*text) : Json();
  };
  EXPECT_EQ(next(), Json({{"type", "connected"}, {"radur_id", radur.to_string()}}));
  const Json agents = next();
  EXPECT_EQ(agents["type"], "agents_updated");
  std::vector<std::string> names;
  for (const auto& agent : agents["agents"]) names.push_back(agent.value("name", ""));
  EXPECT_EQ(names, (std::vector<std::string>{"assistant", "e2e-chat"}));

  ASSERT_TRUE(client.send_text(R"({"type":"message","content":"Say hello","message_id":"m-1"})"));
  std::vector<std::string> order;
  std::string streamed;
  Json response;
  for (int i = 0; i < 50 && response.is_null(); ++i) {
    const Json frame = next();
    ASSERT_TRUE(frame.is_object()) << "the socket ended early; seen: " << ::testing::PrintToString(order);
    const std::string type = frame["type"];
    if (type == "agents_updated") continue;  // the agent's state may change during the turn
    if (type == "text_delta") streamed += frame["content"].get<std::string>();
    if (order.empty() || order.back() != type) order.push_back(type == "typing" ? "typing:" + frame["state"].get<std::string>() : type);
    if (type == "response") response = frame;
  }
  ASSERT_FALSE(response.is_null());
  EXPECT_EQ(order.front(), "typing:start");
  EXPECT_EQ(order[1], "text_delta");
  EXPECT_EQ(order[order.size() - 2], "typing:stop");
  EXPECT_EQ(streamed, "Hello world");
  EXPECT_EQ(response["content"], "Hello world");
  EXPECT_EQ(response["input_tokens"], 11);
  EXPECT_EQ(response["output_tokens"], 7);
  EXPECT_TRUE(response.contains("cost") && response.contains("cost_usd"));
  EXPECT_EQ(response["message_id"], "m-1");
  EXPECT_EQ(provider.requests().size(), 1u);
  // A stop with the socket still open is clean: the chat threads end with it.
  EXPECT_EQ(daemon.stop(SIGTERM), 0) << daemon.error_output();
}

TEST(ChatSocketE2e, AMessageNeverFinishedEndsTheSocket) {
  FakeOpenAiServer provider;
  TempDir home;
  const auto radur = spawn_agent(home.path(), provider.base_url());
  ASSERT_NE(radur, types::RadurId());
  DaemonProcess daemon(CORVEXA_DAEMON_PATH, home.path());
  const auto port = daemon.wait_until_serving();
  ASSERT_TRUE(port) << daemon.error_output();
  WsClient client(*port, "/api/agents/" + radur.to_string() + "/ws");
  ASSERT_TRUE(client.open()) << client.status();
  ASSERT_TRUE(client.read_text());  // "connected"
  ASSERT_TRUE(client.send_unfinished_text(R"({"type":"message","content":"and then)"));
  // The daemon ends the socket long before this client would stop waiting
  // (the idle limit is half an hour).
  while (client.read_text(std::chrono::minutes(2))) {
  }
  EXPECT_TRUE(client.closed());
  EXPECT_FALSE(client.timed_out()) << "the unfinished message kept the socket open";
  EXPECT_TRUE(provider.requests().empty());
}

TEST(ChatSocketE2e, RefusesAForeignOriginAndAnUnknownAgent) {
  TempDir home;
  DaemonProcess daemon(CORVEXA_DAEMON_PATH, home.path());
  const auto port = daemon.wait_until_serving();
  ASSERT_TRUE(port) << daemon.error_output();
  WsClient unknown(*port, "/api/agents/" + types::RadurId::random().to_string() + "/ws");
  EXPECT_EQ(unknown.status(), 404u);
  WsClient foreign(*port, "/api/v1/agents/" + types::RadurId::random().to_string() + "/ws",
                   {{"Origin", "http://evil.example"}});
  EXPECT_EQ(foreign.status(), 403u);
  // The socket's path without an upgrade is no missing route.
  const WireResponse plain = http_get(*port, "/api/agents/" + types::RadurId::random().to_string() + "/ws");
  EXPECT_EQ(plain.status, 426u) << plain.body;
  EXPECT_EQ(plain.header("upgrade").value_or(""), "websocket");
}

}  // namespace
}  // namespace corvexa::testing
