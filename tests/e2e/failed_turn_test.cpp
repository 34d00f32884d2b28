// A turn whose provider fails ends with that failure on every entry of the
// built daemon: the blocking route answers its error status, the streamed
// route ends with an "error" event (never an empty or cut-off stream that
// reads as complete), the chat socket ends the turn with an error frame. A
// provider that keeps refusing for rate reasons is answered as 429 with the
// wait it named, without the daemon spending minutes retrying first. What
// one endpoint's failures decide (its circuit, its lockout) stays with that
// endpoint and that home.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "llm/shared_rate_guard.h"
#include "e2e/agent_daemon.h"

namespace corvexa::testing {
namespace {

using namespace std::chrono_literals;

enum class Entry { Blocking, Streamed, Socket };

// A reply whose head and first event arrive, then the connection closes.
FakeOpenAiServer::Reply closed_mid_stream() {
  const std::string event = "data: " + FakeOpenAiServer::text_chunk("The answer begins").dump() + "\n\n";
  char size[16];
  std::snprintf(size, sizeof size, "%zx", event.size());
  FakeOpenAiServer::Reply reply;
  reply.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n" +
              std::string(size) + "\r\n" + event + "\r\n";
  return reply;
}

// A stream whose events are not JSON.
FakeOpenAiServer::Reply invalid_json_stream() {
  FakeOpenAiServer::Reply reply;
  reply.status = 200;
  reply.headers = {{"Content-Type", "text/event-stream"}};
  reply.body = {{"data: {\"choices\":[{\"delta\":{\"content\":\"Hel\n\n", {}}, {"data: not json at all\n\n", {}},
                {"data: [DONE]\n\n", {}}};
  return reply;
}

struct Row {
  std::string label;
  Entry entry;
  std::function<void(FakeOpenAiServer&)> script;
  unsigned status;   // the blocking answer's status, or the error event's
  std::string code;  // the error's code, in the body, the event or the frame
  std::string says = {};  // text the socket's error frame holds, when it matters
};

void rate_limited(FakeOpenAiServer& provider) {
  provider.enqueue_rate_limited_run(8, std::string("120"));
}
void server_error(FakeOpenAiServer& provider) {
  for (int i = 0; i < 8; ++i) provider.enqueue_status(500, "upstream exploded");
}
void cut_off(FakeOpenAiServer& provider) {
  for (int i = 0; i < 8; ++i) provider.enqueue(closed_mid_stream());
}
void not_json(FakeOpenAiServer& provider) {
  for (int i = 0; i < 8; ++i) provider.enqueue(invalid_json_stream());
}
void healthy(FakeOpenAiServer& provider) { provider.enqueue_chat("Still served"); }
// A reply larger than any the daemon reads: it is cut, and must say so.
void too_large(FakeOpenAiServer& provider) {
  constexpr std::size_t kPieces = 640;  // of 64 KiB: 40 MiB of text
  std::vector<Json> chunks(kPieces, FakeOpenAiServer::text_chunk(std::string(65536, 'w')));
  chunks.push_back(FakeOpenAiServer::finish_chunk("stop"));
  provider.enqueue(FakeOpenAiServer::sse(chunks));
}

// One agent per row, each on its own fake provider: a failure opens the
// circuit of its endpoint, which must not decide another row.
class FailedTurns : public ::testing::Test {
 protected:
  void SetUp() override {
    rows_ = {
        {"429 blocking", Entry::Blocking, rate_limited, 429, "rate_limited"},
        {"429 streamed", Entry::Streamed, rate_limited, 429, "rate_limited"},
        {"429 socket", Entry::Socket, rate_limited, 0, "rate_limited"},
        {"500 blocking", Entry::Blocking, server_error, 500, "message_delivery_failed"},
        {"500 streamed", Entry::Streamed, server_error, 500, "streaming_failed"},
        {"500 socket", Entry::Socket, server_error, 0, "llm_error"},
        {"cut off streamed", Entry::Streamed, cut_off, 500, "streaming_failed"},
        // The reply was cut: the frame says so, whatever class it files it under.
        {"cut off socket", Entry::Socket, cut_off, 0, "", "transfer closed"},
        {"not JSON streamed", Entry::Streamed, not_json, 500, "streaming_failed"},
        {"too large streamed", Entry::Streamed, too_large, 500, "streaming_failed"},
        // The same provider name on a healthy endpoint: the circuits the
        // rows above opened are their endpoints' alone.
        {"healthy endpoint", Entry::Blocking, healthy, 200, ""},
    };
    auto kernel = kernel::boot(home_.path());
    ASSERT_TRUE(kernel) << kernel.error().display();
    for (const Row& row : rows_) {
      providers_.push_back(std::make_unique<FakeOpenAiServer>());
      row.script(*providers_.back());
      auto id = (*kernel)->spawn_radur(fake_agent_manifest("failing-" + std::to_string(ids_.size()), *providers_.back()));
      ASSERT_TRUE(id) << id.error().display();
      ids_.push_back(id->to_string());
    }
    (*kernel)->shutdown();
    daemon_ = std::make_unique<DaemonProcess>(CORVEXA_DAEMON_PATH, home_.path());
    port_ = daemon_->wait_until_serving().value_or(0);
    ASSERT_NE(port_, 0) << daemon_->error_output();
  }

  std::string route(std::size_t row, std::string_view tail) const {
    return "/api/agents/" + ids_[row] + std::string(tail);
  }

  TempDir home_;
  std::vector<Row> rows_;
  std::vector<std::unique_ptr<FakeOpenAiServer>> providers_;
  std::vector<std::string> ids_;
  std::unique_ptr<DaemonProcess> daemon_;
  std::uint16_t port_ = 0;
};

// Everything the daemon answers `request` until it closes: a stream whose
// provider keeps failing may stay quiet longer than a plain exchange waits.
std::string patient_exchange(std::uint16_t port, const std::string& request) {
  const int fd = connect_loopback(port);
  if (fd < 0) return {};
  timeval wait{180, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string out;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// The data of the stream's last event when it is an "error" event.
Json last_error_event(const std::string& wire) {
  const auto last = wire.rfind("event: ");
  if (last == std::string::npos || wire.compare(last, 12, "event: error") != 0) return {};
  const auto data = wire.find("data: ", last);
  const auto end = wire.find('\n', data);
  if (data == std::string::npos || end == std::string::npos) return {};
  return Json::parse(wire.substr(data + 6, end - data - 6));
}

TEST_F(FailedTurns, EveryEntryEndsWithTheFailure) {
  const std::string body = R"({"message":"Answer me"})";
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const Row& row = rows_[i];
    SCOPED_TRACE(row.label);
    switch (row.entry) {
      case Entry::Blocking: {
        const auto answers = http_exchange(port_, post_request(route(i, "/message"), "application/json", body));
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].status, row.status) << answers[0].body;
        const Json answer = Json::parse(answers[0].body);
        if (row.status == 200) {
          EXPECT_EQ(answer.value("response", ""), "Still served") << answers[0].body;
          break;
        }
        EXPECT_EQ(answer.value("code", ""), row.code) << answers[0].body;
        if (row.status == 429) {
          EXPECT_EQ(answers[0].header("retry-after"), "120");
        }
        break;
      }
      case Entry::Streamed: {
        const std::string wire = patient_exchange(port_, post_request(route(i, "/message/stream"), "application/json", body));
        EXPECT_TRUE(wire.starts_with("HTTP/1.1 200")) << wire.substr(0, 300);
        const Json error = last_error_event(wire);
        ASSERT_TRUE(error.is_object()) << "the stream did not end with an error event:\n" << wire;
        EXPECT_EQ(error.value("code", ""), row.code) << wire;
        EXPECT_EQ(wire.find("event: done"), std::string::npos) << "a failed turn reported itself done:\n" << wire;
        if (row.status == 429) {
          EXPECT_EQ(error["details"]["retry_after_secs"], 120) << wire;
        }
        break;
      }
      case Entry::Socket: {
        WsClient client(port_, route(i, "/ws"));
        ASSERT_TRUE(client.open()) << client.status();
        const Json frame = chat_turn(client, "Answer me");
        EXPECT_EQ(frame.value("type", ""), "error") << frame.dump();
        if (!row.code.empty()) {
          EXPECT_EQ(frame.value("code", ""), row.code) << frame.dump();
        }
        EXPECT_NE(frame.value("content", "").find(row.says), std::string::npos) << frame.dump();
        break;
      }
    }
    // A refusal whose wait exceeds the retry budget is not waited out.
    if (row.code == "rate_limited") {
      EXPECT_EQ(providers_[i]->requests().size(), 1u);
    }
  }
}

// Spawns an agent on `server` in `home` and answers its id.
std::string spawn_on(const std::filesystem::path& home, const FakeOpenAiServer& server) {
  auto kernel = kernel::boot(home);
  EXPECT_TRUE(kernel) << kernel.error().display();
  if (!kernel) return {};
  auto id = (*kernel)->spawn_radur(fake_agent_manifest("limited", server));
  (*kernel)->shutdown();
  EXPECT_TRUE(id) << id.error().display();
  return id ? id->to_string() : std::string();
}

TEST(RateLimitLockouts, StayUnderTheHomeOfTheDaemonThatMetThem) {
  TempDir user_home;
  TempDir first_home;
  TempDir second_home;
  // Where state would land if the daemon ignored --home.
  const std::vector<std::pair<std::string, std::string>> user{{"HOME", user_home.path().string()}};
  FakeOpenAiServer provider;
  provider.enqueue_rate_limited_run(1, std::string("120"));
  provider.enqueue_chat("Served on the other home");
  const std::string first = spawn_on(first_home.path(), provider);
  const std::string second = spawn_on(second_home.path(), provider);
  ASSERT_FALSE(first.empty() || second.empty());
  const std::string body = R"({"message":"Hello"})";

  {
    DaemonProcess daemon(CORVEXA_DAEMON_PATH, first_home.path(), user);
    const auto port = daemon.wait_until_serving();
    ASSERT_TRUE(port) << daemon.error_output();
    const auto limited =
        http_exchange(*port, post_request("/api/agents/" + first + "/message", "application/json", body));
    ASSERT_EQ(limited.size(), 1u);
    EXPECT_EQ(limited[0].status, 429u) << limited[0].body;
  }
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::is_empty(first_home.path() / llm::kLockoutFolder, ec)) << ec.message();
  EXPECT_FALSE(std::filesystem::exists(user_home.path() / ".radur-ostrel")) << "state was written outside --home";

  // Another home calls the same endpoint with the same key: its daemon never
  // saw that 429.
  DaemonProcess daemon(CORVEXA_DAEMON_PATH, second_home.path(), user);
  const auto port = daemon.wait_until_serving();
  ASSERT_TRUE(port) << daemon.error_output();
  const auto served = http_exchange(*port, post_request("/api/agents/" + second + "/message", "application/json", body));
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].status, 200u) << served[0].body;
  EXPECT_EQ(provider.requests().size(), 2u);
}

}  // namespace
}  // namespace corvexa::testing
