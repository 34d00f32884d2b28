// The routes that address sessions by id alone and the agent views beside
// them, on the built daemon: the list of all sessions flags the session a
// turn runs in, the stop route cancels that turn, the hand-set columns show
// in the list, and the tool list, the MCP endpoint, identity list and push
// answer through the server's middleware.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/ws_client.h"

namespace corvexa::testing {
namespace {

constexpr auto kWait = std::chrono::seconds(60);

class DaemonSessionAdmin : public AgentDaemonTest {
 protected:
  void SetUp() override { start_with(agent_manifest("keeper")); }
  void TearDown() override { release(); }

  // Lets a held provider reply go on (at the latest after a minute, so a
  // failing test never hangs on it).
  void release() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    wake_.notify_all();
  }
  void enqueue_held_reply() {
    auto reply = FakeOpenAiServer::sse({FakeOpenAiServer::text_chunk("Working"), FakeOpenAiServer::text_chunk(" on it."),
                                        FakeOpenAiServer::finish_chunk("stop")});
    reply.body[1].hold = [this] {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, kWait, [this] { return open_; });
    };
    provider_.enqueue(std::move(reply));
  }

  WireResponse send(std::string_view method, const std::string& path, const Json& body = Json::object()) {
    const auto answers = http_exchange(port_, body_request(method, path, "application/json", body.dump()));
    return answers.empty() ? WireResponse{} : answers[0];
  }
  std::string agent_path() const { return "/api/agents/" + radur_; }
  // The entry of `session` in the list of all sessions; null when absent.
  Json listed(const std::string& session) {
    const WireResponse page = http_get(port_, "/api/sessions?limit=500");
    EXPECT_EQ(page.status, 200u) << page.body;
    const Json body = Json::parse(page.body);
    for (const auto& item : body["items"]) {
      if (item["session_id"] == session) return item;
    }
    return {};
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool open_ = false;
};

TEST_F(DaemonSessionAdmin, TheStopRouteCancelsTheTurnRunningInTheSession) {
  enqueue_held_reply();
  WsClient client(port_, agent_path() + "/ws");
  ASSERT_TRUE(client.open()) << client.status();
  for (int i = 0; i < 2; ++i) (void)client.read_text(kWait);  // "connected", "agents_updated"
  ASSERT_TRUE(client.send_text(Json{{"type", "message"}, {"content", "Write a long report."}}.dump()));
  ASSERT_TRUE(provider_.wait_for_requests(1, kWait));
  const std::string session = Json::parse(http_get(port_, agent_path() + "/session").body)["session_id"];
  const std::string stop = agent_path() + "/sessions/" + session + "/stop";

  const WireResponse first = send("POST", stop);
  ASSERT_EQ(first.status, 200u) << first.body;
  EXPECT_EQ(Json::parse(first.body), (Json{{"status", "ok"}, {"stopped", true}}));
  // The provider still holds its stream: the stop ended the turn rather
  // than waiting for it.
  std::string closing;
  for (int i = 0; i < 200 && closing.empty(); ++i) {
    const auto text = client.read_text(kWait);
    if (!text) break;
    const std::string type = Json::parse(*text).value("type", "");
    if (type == "response" || type == "silent_complete" || type == "error") closing = type;
  }
  EXPECT_EQ(closing, "silent_complete");
  const WireResponse again = send("POST", stop);
  EXPECT_EQ(Json::parse(again.body), (Json{{"status", "ok"}, {"stopped", false}}));
  release();
}

TEST_F(DaemonSessionAdmin, HandSetColumnsShowInTheListOfAllSessions) {
  provider_.enqueue_chat("Noted.");
  provider_.enqueue_chat("Ferry");  // the session title the first exchange asks for
  const WireResponse sent = send("POST", agent_path() + "/message", Json{{"message", "Remember the ferry."}});
  ASSERT_EQ(sent.status, 200u) << sent.body;
  const std::string session = Json::parse(http_get(port_, agent_path() + "/session").body)["session_id"];
  const Json before = listed(session);
  ASSERT_FALSE(before.is_null());
  EXPECT_EQ(before["active"], false);
  EXPECT_EQ(before["radur_id"], radur_);

  struct Case {
    std::string_view method, column;
    Json body;
    unsigned status;
  };
  const Case cases[] = {
      {"PUT", "label", {{"label", "Ferry plans"}}, 200},
      {"PUT", "pin", {{"pinned", true}}, 200},
      {"PATCH", "model", {{"model_override", "openai/gpt-4o-mini"}}, 200},
      {"PUT", "label", {{"label", "no/slashes"}}, 400},
      {"PUT", "pin", {{"pinned", "yes"}}, 400},
  };
  for (const auto& c : cases) {
    const WireResponse answer = send(c.method, "/api/sessions/" + session + "/" + std::string(c.column), c.body);
    EXPECT_EQ(answer.status, c.status) << c.column << " " << answer.body;
  }
  const Json after = listed(session);
  EXPECT_EQ(after["label"], "Ferry plans");
  EXPECT_EQ(after["pinned"], true);

  const WireResponse cleanup = send("POST", "/api/sessions/cleanup");
  ASSERT_EQ(cleanup.status, 200u) << cleanup.body;
  EXPECT_EQ(Json::parse(cleanup.body), (Json{{"sessions_deleted", 0}})) << "no retention is configured";
  EXPECT_FALSE(listed(session).is_null());
}

TEST_F(DaemonSessionAdmin, ToolIdentityAndPushRoutesAnswerThroughTheServer) {
  const WireResponse tools = http_get(port_, "/api/v1/tools");
  ASSERT_EQ(tools.status, 200u) << tools.body;
  const Json list = Json::parse(tools.body);
  ASSERT_GT(list["total"].get<std::size_t>(), 0u);
  const std::string first = list["tools"][0]["name"];
  EXPECT_EQ(Json::parse(http_get(port_, "/api/tools/" + first).body)["source"], "builtin");
  EXPECT_EQ(http_get(port_, "/api/tools/no_such_tool").status, 404u);

  // MCP clients find the same tools at the server's root, and run them.
  const WireResponse mcp = send("POST", "/mcp", Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}});
  ASSERT_EQ(mcp.status, 200u) << mcp.body;
  EXPECT_EQ(Json::parse(mcp.body)["result"]["tools"].size(), list["total"].get<std::size_t>());
  const WireResponse ran = send("POST", "/mcp",
                                Json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
                                     {"params", {{"name", "system_time"}}}});
  ASSERT_EQ(ran.status, 200u) << ran.body;
  EXPECT_FALSE(Json::parse(ran.body)["result"]["isError"].get<bool>()) << ran.body;

  const WireResponse identities = http_get(port_, "/api/agents/identities");
  ASSERT_EQ(identities.status, 200u) << identities.body;
  bool keeper = false;
  const Json rows = Json::parse(identities.body);
  for (const auto& row : rows) keeper = keeper || row["canonical_uuid"] == radur_;
  EXPECT_TRUE(keeper) << identities.body;

  // No chat adapter runs: the push is refused by the channel layer.
  const WireResponse push =
      send("POST", agent_path() + "/push", Json{{"channel", "telegram"}, {"recipient", "42"}, {"message", "hi"}});
  EXPECT_EQ(push.status, 502u) << push.body;
  EXPECT_EQ(Json::parse(push.body)["detail"], "Channel adapter rejected the message");
}

}  // namespace
}  // namespace corvexa::testing
