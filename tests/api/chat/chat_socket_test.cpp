// The chat socket over the real HTTP server: upgrade, admission, the
// connection loop's frames and limits, against a scripted kernel.

#include <gtest/gtest.h>

#include <thread>

#include "api/chat/chat_fakes.h"
#include "api/chat/chat_threads.h"
#include "api/auth/credential_hash.h"
#include "api/chat/socket_admission.h"
#include "api/fake_server_kernel.h"
#include "api/server/http_server.h"
#include "core/digest.h"
#include "support/http_wire.h"
#include "support/temp_dir.h"
#include "support/ws_client.h"

namespace corvexa::api::chat {
namespace {

using testing::FakeChatKernel;
using testing::WsClient;

// With no text to read, the result is a default-constructed Json, so the caller's own comparison
// reports the missing frame and not this helper.
Json next_json(WsClient& client) {
  auto text = client.read_text();
  return text ? Json::parse(*text) : Json();
}

class ChatSocketTest : public ::testing::Test {
 protected:
  // Must run before a WsClient is made, because `port` stays 0 until the listener has been bound.
  // Agents and scripted turns may be set before or after, since the server kernel is given the
  // same `chat` object the test holds.
  void start(types::KernelConfig config = {}) {
    chat->set_config(config);
    auto server_kernel = std::make_shared<testing::FakeServerKernel>(home.path(), config);
    server_kernel->chat = chat;
    ListenAddress listen{"127.0.0.1", 0, false};
    auto assembled = assemble_state(server_kernel, listen);
    state = assembled.app;
    auth = assembled.auth;
    const int fd = testing::listen_on_loopback(0, port, "chat socket test");
    HttpServerOptions options;
    options.threads = 2;
    options.pool = pool;
    // The plain handler answers 404 to whatever reaches it, so a test can see when a path was not
    // taken by the chat upgrade. The upgrade handler and the server options share one handler
    // pool.
    server = std::make_unique<HttpServer>(
        fd, [](HttpRequest&) { return make_response(404, "{}", "application/json"); }, options,
        make_chat_upgrade_handler(state, auth, pool));
    // run() needs a thread of its own so that the test body can act as the client while the server
    // works.
    thread = std::thread([this] { server->run(); });
  }
  // The order matters: stop() lets run() return, and without it join() would wait on a server that
  // is still serving. Connection threads are then given up to ten seconds to finish before the
  // members they may use are destroyed. A test that never called start() has no server and no
  // joinable thread, so both steps are skipped.
  ~ChatSocketTest() override {
    if (server) server->stop();
    if (thread.joinable()) thread.join();
    EXPECT_TRUE(wait_for_chat_threads(std::chrono::seconds(10)));
  }

  std::string path_of(const types::RadurId& id) { return "/api/agents/" + id.to_string() + "/ws"; }

  // Starts with one `rate_limit` setting and opens a socket to `radur`,
  // past its "connected" and first "agents_updated" frames.
  std::unique_ptr<WsClient> greeted_with(const types::RadurId& radur, std::string key, std::uint64_t value) {
    // For example, "ws_idle_timeout_secs" with 1 becomes a [rate_limit] table holding the line
    // `ws_idle_timeout_secs = 1`, so the real configuration parser is exercised too.
    auto config = types::kernel_config_from_toml("[rate_limit]\n" + key + " = " + std::to_string(value) + "\n");
    EXPECT_TRUE(config.has_value());
    start(*config);
    auto client = std::make_unique<WsClient>(port, path_of(radur));
    EXPECT_TRUE(client->open());
    (void)next_json(*client);
    (void)next_json(*client);
    return client;
  }

  testing::TempDir home;
  // Shared with the server, so a test can script turns, add agents while a socket is open, and
  // read back which messages arrived.
  std::shared_ptr<FakeChatKernel> chat = std::make_shared<FakeChatKernel>();
  std::shared_ptr<HandlerPool> pool = std::make_shared<HandlerPool>(HandlerPoolOptions{});
  std::shared_ptr<AppState> state;
  // Replaced as a whole in start(). Credentials are therefore added afterwards, through the tables
  // this object points to, which the running server also consults.
  AuthState auth;
  std::unique_ptr<HttpServer> server;
  std::thread thread;
  std::uint16_t port = 0;
};

TEST_F(ChatSocketTest, GreetsListsAgentsAndRunsATurn) {
  const auto radur = chat->add_agent("helper").id;
  chat->next_turn.events = {llm::StreamEvent::TextDelta{"Hi"}};
  chat->next_turn.outcome.result.response = "Hi";
  start();
  WsClient client(port, path_of(radur));
  ASSERT_TRUE(client.open()) << client.status();
  EXPECT_EQ(next_json(client), Json({{"type", "connected"}, {"radur_id", radur.to_string()}}));
  const Json agents = next_json(client);
  EXPECT_EQ(agents["type"], "agents_updated");
  EXPECT_EQ(agents["agents"][0]["name"], "helper");
  ASSERT_TRUE(client.send_text(R"({"type":"message","content":"hello"})"));
  std::vector<std::string> types;
  // The reads must match the number of frames a turn writes. The two "typing" entries are the
  // start and the stop around the text; the state itself is not compared here.
  for (int i = 0; i < 4; ++i) types.push_back(next_json(client).value("type", std::string()));
  EXPECT_EQ(types, (std::vector<std::string>{"typing", "text_delta", "typing", "response"}));
}

TEST_F(ChatSocketTest, AgentListHoldsOnlyWhatTheCallerMaySee) {
  const auto own = chat->add_agent("mine", "vera").id;
  chat->add_agent("theirs", "someone");
  start();
  // This has to follow start(), which overwrites `auth`; a token set earlier would be lost.
  auth.api_token_list->replace("master");
  // Sessions are keyed by the hash of the token, while the client sends the raw token. The
  // creation time is the current time in seconds, so that the session is fresh. Both sessions
  // carry the name "vera" and differ in role, which leaves the role as the cause of the viewer's
  // refusal.
  auth.dashboard_sessions->value[hash_device_token("vera-token")] =
      SessionToken{"", std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count(),
                   "vera", "user"};
  auth.dashboard_sessions->value[hash_device_token("vic-token")] =
      SessionToken{"", std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count(),
                   "vera", "viewer"};
  // A viewer may not chat at all: refused before the upgrade.
  WsClient looker(port, path_of(own), {{"Sec-WebSocket-Protocol", "bearer.vic-token"}});
  EXPECT_FALSE(looker.open());
  EXPECT_EQ(looker.status(), 403u);
  WsClient viewer(port, path_of(own), {{"Sec-WebSocket-Protocol", "bearer.vera-token"}});
  ASSERT_TRUE(viewer.open()) << viewer.status();
  EXPECT_EQ(viewer.subprotocol(), "bearer.vera-token");
  (void)next_json(viewer);
  // The second agent belongs to "someone", so it is filtered out and one of the two agents is
  // listed.
  const Json listed = next_json(viewer);
  ASSERT_EQ(listed["agents"].size(), 1u);
  EXPECT_EQ(listed["agents"][0]["name"], "mine");
  // A change is pushed; an unchanged list is not sent again.
  chat->add_agent("also-mine", "Vera");
  // The new agent's author is "Vera" and the session's name is "vera": ownership ignores case, so
  // the list grows from one entry to two.
  const Json changed = next_json(viewer);
  EXPECT_EQ(changed["type"], "agents_updated");
  EXPECT_EQ(changed["agents"].size(), 2u);
  // A user cannot run the commands that need an admin.
  viewer.send_text(R"({"type":"command","command":"reset"})");
  EXPECT_EQ(next_json(viewer)["content"], "Role 'user' is not allowed to access this endpoint");

  WsClient root(port, path_of(own), {{"Authorization", "Bearer master"}});
  ASSERT_TRUE(root.open());
  (void)next_json(root);
  // The master key sees agents of every author: "mine", "theirs" and "also-mine".
  EXPECT_EQ(next_json(root)["agents"].size(), 3u);
  WsClient nobody(port, path_of(own), {{"Authorization", "Bearer nope"}});
  EXPECT_FALSE(nobody.open());
  // An unknown token is 401, unlike the 403 above for a known caller whose role is too low.
  EXPECT_EQ(nobody.status(), 401u);
}

TEST_F(ChatSocketTest, SizeAndRateLimitsRefuseFramesButKeepTheConnection) {
  auto opened = greeted_with(chat->add_agent("helper").id, "ws_messages_per_minute", 1);
  WsClient& client = *opened;
  // 64 KB is 65536 bytes, so this frame is one byte over. The pong that follows shows that the
  // refusal left the connection open.
  client.send_text(std::string(65537, 'x'));
  EXPECT_EQ(next_json(client).value("content", ""), "Message too large (max 64KB)");
  client.send_text(R"({"type":"ping"})");
  EXPECT_EQ(next_json(client).value("type", ""), "pong");
  // Not a ping: it waits for the ping's turn if that still runs, and is then
  // over the limit either way.
  client.send_text(R"({"type":"message","content":"hello"})");
  EXPECT_EQ(next_json(client).value("content", ""), "Rate limit exceeded. Max 1 messages per minute.");
  // Neither the oversized frame nor the one over the rate limit reached the kernel.
  EXPECT_TRUE(chat->sent_messages.empty());
}

TEST_F(ChatSocketTest, IdleTimeoutEndsTheConnection) {
  auto opened = greeted_with(chat->add_agent("helper").id, "ws_idle_timeout_secs", 1);
  WsClient& client = *opened;
  // The reason is sent as an ordinary frame before the close. The two checks after it belong
  // together: an empty read alone could also mean silence, and closed() tells the two apart.
  EXPECT_EQ(next_json(client)["content"], "Connection closed due to inactivity (1s timeout)");
  EXPECT_FALSE(client.read_text(std::chrono::seconds(5)));
  EXPECT_TRUE(client.closed());
}

TEST_F(ChatSocketTest, UnknownAgentAndNonChatPathsTakeTheirRoads) {
  start();
  // A random id is well formed, so the 404 comes from the agent lookup and not from parsing the
  // path.
  WsClient missing(port, path_of(types::RadurId::random()));
  EXPECT_FALSE(missing.open());
  EXPECT_EQ(missing.status(), 404u);
  WsClient other(port, "/api/terminal/ws");
  EXPECT_FALSE(other.open());
  EXPECT_EQ(other.status(), 404u);  // the normal handler's answer
}

}  // namespace
}  // namespace corvexa::api::chat
