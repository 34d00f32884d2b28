// The session operations of the built daemon: a reset over HTTP and over the
// chat socket starts the agent afresh and keeps a digest of what was wiped;
// a reset that meets a streamed turn stops that turn first; text injected
// while a turn runs (over HTTP and over the chat socket) lands in that turn;
// and a watcher attached to the session's live stream follows a turn to its
// end.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "core/fs.h"
#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/ws_client.h"

namespace corvexa::testing {
namespace {

constexpr auto kFrameWait = std::chrono::seconds(60);

// Holds a scripted provider reply half way until the test lets it go (or a
// minute has passed, so a failing test never hangs on it).
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
    passed_ = true;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    wake_.notify_all();
  }
  // Whether the held reply has gone on (let go, or a minute passed).
  bool passed() {
    std::lock_guard lock(mutex_);
    return passed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool open_ = false;
  bool passed_ = false;
};

class DaemonSessionOps : public AgentDaemonTest {
 protected:
  void SetUp() override { start_with(agent_manifest("keeper")); }
  void TearDown() override {
    for (const auto& gate : gates_) gate->open();
  }

  // A streamed reply that sends its first words and then waits at the
  // gate it answers.
  std::shared_ptr<Gate> enqueue_held_reply() {
    auto gate = gates_.emplace_back(std::make_shared<Gate>());
    auto reply = FakeOpenAiServer::sse({FakeOpenAiServer::text_chunk("Working on it"),
                                        FakeOpenAiServer::text_chunk(" and done."),
                                        FakeOpenAiServer::finish_chunk("stop")});
    reply.body[1].hold = [gate] { gate->wait(); };
    provider_.enqueue(std::move(reply));
    return gate;
  }

  WireResponse post(const std::string& path, const Json& body = Json::object()) {
    const auto answers = http_exchange(port_, post_request(path, "application/json", body.dump()));
    return answers.empty() ? WireResponse{} : answers[0];
  }
  std::string agent_path() const { return "/api/agents/" + radur_; }
  Json sessions() { return Json::parse(http_get(port_, agent_path() + "/sessions").body)["sessions"]; }
  Json current_session() { return Json::parse(http_get(port_, agent_path() + "/session").body); }

  // Opens the chat socket and reads its greeting frames.
  std::unique_ptr<WsClient> chat() {
    auto client = std::make_unique<WsClient>(port_, agent_path() + "/ws");
    EXPECT_TRUE(client->open()) << client->status();
    for (int i = 0; i < 2; ++i) (void)client->read_text(kFrameWait);  // "connected", "agents_updated"
    return client;
  }
  // The next frame of `type` on `client`; null when the socket ends first.
  static Json frame_of(WsClient& client, std::string_view type) {
    for (int i = 0; i < 200; ++i) {
      const auto text = client.read_text(kFrameWait);
      if (!text) return {};
      Json frame = Json::parse(*text);
      if (frame.value("type", "") == type) return frame;
    }
    return {};
  }

  // The closing frame of the turn running on `client` ("response",
  // "silent_complete" or "error"); null when the socket ends first.
  static Json closing_frame(WsClient& client) {
    for (int i = 0; i < 200; ++i) {
      const auto text = client.read_text(kFrameWait);
      if (!text) return {};
      Json frame = Json::parse(*text);
      const std::string type = frame.value("type", "");
      if (type == "response" || type == "silent_complete" || type == "error") return frame;
    }
    return {};
  }

  std::vector<std::shared_ptr<Gate>> gates_;
};

// Where the digest of a wiped session is kept in the agent's workspace.
std::optional<std::filesystem::path> summary_file(const std::filesystem::path& home, const std::string& session) {
  const std::string name = "session-" + session + ".md";
  std::error_code code;
  for (auto it = std::filesystem::recursive_directory_iterator(home, code);
       !code && it != std::filesystem::recursive_directory_iterator(); it.increment(code)) {
    if (it->path().filename() == name) return it->path();
  }
  return std::nullopt;
}

TEST_F(DaemonSessionOps, ResetOverHttpAndOverTheChatSocketStartsAfreshAndKeepsADigest) {
  for (const std::string answer : {"Bergen is wet.", "Tromso is cold."}) provider_.enqueue_chat(answer);
  for (const std::string question : {"Tell me about Bergen.", "And Tromso?"}) {
    ASSERT_EQ(post(agent_path() + "/message", Json{{"message", question}}).status, 200u);
  }
  const std::string wiped = current_session()["session_id"];
  const WireResponse reset = post(agent_path() + "/session/reset");
  ASSERT_EQ(reset.status, 200u) << reset.body;
  EXPECT_EQ(Json::parse(reset.body), (Json{{"status", "ok"}, {"message", "Session reset"}}));
  const Json after = sessions();
  ASSERT_EQ(after.size(), 1u) << after;
  EXPECT_NE(after[0]["session_id"], wiped);
  EXPECT_EQ(after[0]["message_count"], 0);
  EXPECT_EQ(after[0]["is_canonical"], true);

  // The digest is written in the background; it names the first request.
  std::optional<std::filesystem::path> digest;
  for (int i = 0; i < 300 && !digest; ++i) {
    digest = summary_file(home_.path(), wiped);
    if (!digest) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(digest) << "no digest of the wiped session";
  const auto text = core::read_file(*digest);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("Session on ")) << *text;
  EXPECT_NE(text->find("- First user goal: Tell me about Bergen."), std::string::npos) << *text;
  EXPECT_NE(text->find("- Last user turn: And Tromso?"), std::string::npos) << *text;

  // The chat socket's /reset and /compact reach the same kernel operations.
  provider_.enqueue_stream({FakeOpenAiServer::text_chunk("Noted."), FakeOpenAiServer::finish_chunk("stop")});
  auto client = chat();
  const Json turn = chat_turn(*client, "Remember the harbour.");
  ASSERT_EQ(turn["type"], "response") << turn;
  const std::string before = current_session()["session_id"];
  ASSERT_TRUE(client->send_text(R"({"type":"command","command":"reset"})"));
  const Json reset_frame = frame_of(*client, "command_result");
  EXPECT_EQ(reset_frame["message"], "Session reset. Chat history cleared.") << reset_frame;
  EXPECT_NE(current_session()["session_id"], before);
  EXPECT_EQ(current_session()["message_count"], 0);

  provider_.enqueue_chat("A short talk about harbours.");
  ASSERT_TRUE(client->send_text(R"({"type":"command","command":"compact"})"));
  EXPECT_EQ(frame_of(*client, "compaction:started")["message"], "Compaction started.");
  for (int i = 0; i < 200; ++i) {
    const auto next = client->read_text(kFrameWait);
    ASSERT_TRUE(next) << "the socket ended before the compaction answered";
    const Json frame = Json::parse(*next);
    const std::string type = frame.value("type", "");
    ASSERT_NE(type, "compaction:error") << frame;
    if (type == "compaction:complete") break;
  }
}

TEST_F(DaemonSessionOps, AResetDuringAStreamedTurnStopsThatTurnFirst) {
  // A command typed on the socket that runs the turn waits for that turn;
  // the reset comes from elsewhere: the HTTP route, or another chat socket.
  struct Case {
    std::string_view via;
    bool over_socket;
  };
  for (const Case& c : {Case{"the HTTP route", false}, Case{"a second chat socket", true}}) {
    SCOPED_TRACE(c.via);
    auto gate = enqueue_held_reply();
    auto client = chat();
    const std::size_t before = provider_.requests().size();
    ASSERT_TRUE(client->send_text(Json{{"type", "message"}, {"content", "Write a long report."}}.dump()));
    ASSERT_TRUE(provider_.wait_for_requests(before + 1, kFrameWait));
    const std::string running = current_session()["session_id"];

    if (c.over_socket) {
      auto other = chat();
      ASSERT_TRUE(other->send_text(R"({"type":"command","command":"reset"})"));
      EXPECT_EQ(frame_of(*other, "command_result")["message"], "Session reset. Chat history cleared.");
    } else {
      const WireResponse reset = post(agent_path() + "/session/reset");
      ASSERT_EQ(reset.status, 200u) << reset.body;
    }
    // The provider still holds its stream: the reset ended the turn rather
    // than waiting for it, and the stopped turn shows no reply.
    EXPECT_FALSE(gate->passed());
    EXPECT_EQ(closing_frame(*client).value("type", ""), "silent_complete");
    gate->open();

    const Json after = sessions();
    ASSERT_EQ(after.size(), 1u) << after;
    EXPECT_NE(after[0]["session_id"], running);
    EXPECT_EQ(current_session()["message_count"], 0) << "nothing of the stopped turn reached the new session";
  }
}

TEST_F(DaemonSessionOps, TextInjectedWhileATurnRunsLandsInThatTurn) {
  auto gate = enqueue_held_reply();
  for (int i = 0; i < 4; ++i) {
    provider_.enqueue_stream({FakeOpenAiServer::text_chunk("Both points are covered."),
                              FakeOpenAiServer::finish_chunk("stop")});
  }
  EXPECT_EQ(Json::parse(post(agent_path() + "/inject", Json{{"message", "nobody listens"}}).body),
            (Json{{"injected", false}}))
      << "an idle agent takes nothing";
  auto client = chat();
  ASSERT_TRUE(client->send_text(Json{{"type", "message"}, {"content", "Summarise the port."}}.dump()));
  ASSERT_TRUE(provider_.wait_for_requests(1, kFrameWait));

  const WireResponse injected = post(agent_path() + "/inject", Json{{"message", "Mention the lighthouse."}});
  ASSERT_EQ(injected.status, 200u) << injected.body;
  EXPECT_EQ(Json::parse(injected.body), (Json{{"injected", true}}));
  // A plain message typed on the chat socket meanwhile goes the same way.
  ASSERT_TRUE(client->send_text(Json{{"type", "message"}, {"content", "And the ferry."}}.dump()));
  EXPECT_EQ(frame_of(*client, "injected")["type"], "injected");

  gate->open();
  ASSERT_EQ(frame_of(*client, "response")["type"], "response");
  const Json history = current_session()["messages"];
  std::string users;
  for (const auto& message : history) {
    if (message["role"] == "User") users += message["content"].get<std::string>() + "|";
  }
  EXPECT_NE(users.find("Mention the lighthouse."), std::string::npos) << history;
  EXPECT_NE(users.find("And the ferry."), std::string::npos) << history;
}

TEST_F(DaemonSessionOps, AWatcherAttachedToTheSessionFollowsATurnToItsEnd) {
  const std::string session = current_session()["session_id"];
  WsClient refused(port_, agent_path() + "/sessions/" + types::SessionId::random().to_string() + "/stream");
  EXPECT_FALSE(refused.open());
  EXPECT_EQ(refused.status(), 404u);

  WsClient watcher(port_, agent_path() + "/sessions/" + session + "/stream");
  ASSERT_TRUE(watcher.open()) << watcher.status();
  provider_.enqueue_stream({FakeOpenAiServer::text_chunk("Hello"), FakeOpenAiServer::text_chunk(" there"),
                            FakeOpenAiServer::finish_chunk("stop"), FakeOpenAiServer::usage_chunk(11, 7)});
  auto client = chat();
  ASSERT_EQ(chat_turn(*client, "Greet me.")["type"], "response");

  std::string chunks;
  Json done;
  for (int i = 0; i < 200 && done.is_null(); ++i) {
    const auto text = watcher.read_text(kFrameWait);
    ASSERT_TRUE(text) << "the watch ended before the turn did";
    const Json frame = Json::parse(*text);
    if (frame["type"] == "chunk") chunks += frame["content"].get<std::string>();
    if (frame["type"] == "done") done = frame;
  }
  EXPECT_EQ(chunks, "Hello there");
  EXPECT_EQ(done["usage"], (Json{{"input_tokens", 11}, {"output_tokens", 7}}));
  EXPECT_FALSE(watcher.read_text(kFrameWait)) << "the watch ends with the turn";
  EXPECT_TRUE(watcher.closed());
}

// Branch, switch, rewrite and delete over HTTP: a branch copies the
// conversation up to a point into a session of its own, a switch makes it
// the one turns go to, a rewrite cuts it back, and a delete removes a
// session but not the branches made from it.
TEST_F(DaemonSessionOps, BranchSwitchRewriteAndDeleteShapeTheSessions) {
  for (const char* text : {"first question", "second question"}) {
    provider_.enqueue_chat(std::string("Answer to ") + text);
    ASSERT_EQ(post(agent_path() + "/message", Json{{"message", text}}).status, 200u);
  }
  const std::string original = current_session()["session_id"];
  const auto messages_of = [&](const std::string& session) {
    const auto answer = http_get(port_, "/api/sessions/" + session);
    return answer.status == 200 ? Json::parse(answer.body)["messages"] : Json();
  };
  ASSERT_EQ(messages_of(original).size(), 4u) << messages_of(original).dump();

  // The branch ends at message 1, the first answer, included.
  const WireResponse branched = post(agent_path() + "/sessions/" + original + "/branch", Json{{"turn_index", 1}});
  ASSERT_EQ(branched.status, 200u) << branched.body;
  const std::string branch = Json::parse(branched.body)["session_id"];
  ASSERT_NE(branch, original);
  const Json copied = messages_of(branch);
  ASSERT_EQ(copied.size(), 2u) << copied.dump();
  EXPECT_NE(copied.dump().find("first question"), std::string::npos) << copied.dump();
  EXPECT_EQ(copied.dump().find("second question"), std::string::npos) << copied.dump();

  ASSERT_EQ(post(agent_path() + "/sessions/" + branch + "/switch").status, 200u);
  EXPECT_EQ(current_session()["session_id"], branch);
  provider_.enqueue_chat("Answer on the branch");
  ASSERT_EQ(post(agent_path() + "/message", Json{{"message", "third question"}}).status, 200u);
  EXPECT_EQ(messages_of(branch).size(), 4u);
  EXPECT_EQ(messages_of(original).size(), 4u) << "the original keeps its own conversation";
  EXPECT_EQ(messages_of(original).dump().find("third question"), std::string::npos);

  const WireResponse rewritten = post(agent_path() + "/sessions/" + branch + "/rewrite", Json{{"turn_index", 2}});
  ASSERT_EQ(rewritten.status, 200u) << rewritten.body;
  EXPECT_EQ(messages_of(branch).size(), 2u) << messages_of(branch).dump();
  EXPECT_EQ(post(agent_path() + "/sessions/not-a-session/switch").status, 400u);

  const auto deleted = http_exchange(port_, body_request("DELETE", "/api/sessions/" + original, "application/json", "{}"));
  ASSERT_EQ(deleted.size(), 1u);
  ASSERT_EQ(deleted[0].status, 200u) << deleted[0].body;
  const Json gone = Json::parse(deleted[0].body)["deleted_session_ids"];
  EXPECT_NE(gone.dump().find(original), std::string::npos) << gone.dump();
  EXPECT_EQ(gone, Json::array({original}));
  EXPECT_EQ(http_get(port_, "/api/sessions/" + original).status, 404u);
  // A branch is a session of its own, not a child: it stays.
  EXPECT_EQ(messages_of(branch).size(), 2u);
}

}  // namespace
}  // namespace corvexa::testing
