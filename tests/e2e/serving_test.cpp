// The built daemon keeps serving while handlers wait and while clients hold
// connections open: turns that wait on a provider never take the threads a
// health check needs, a full handler lane answers 503 with Retry-After,
// connections above the cap are refused, and an unfinished request head is
// dropped.

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

using namespace std::chrono_literals;

// A provider that answers nothing until the test ends (the fake stops its
// pending delays when it is destroyed).
FakeOpenAiServer::Reply never_answers() {
  FakeOpenAiServer::Reply reply = FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("late"));
  reply.delay_before_head = std::chrono::hours(1);
  return reply;
}

// Sends `request` on a new connection and leaves it unread; the descriptor.
int send_unread(std::uint16_t port, const std::string& request) {
  const int fd = connect_loopback(port);
  if (fd >= 0) (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  return fd;
}

// Everything the peer sends until it closes or the socket's timeout passes.
std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

class ServingDaemon : public AgentDaemonTest {
 protected:
  void start(std::string_view config) {
    write_file(home_.path() / "config.toml", std::string(config));
    start_with(agent_manifest("steady"));
  }

  std::string message_request() const {
    return post_request("/api/agents/" + radur_ + "/message", "application/json", R"({"message":"Still there?"})");
  }

  ~ServingDaemon() override {
    for (const int fd : held_) ::close(fd);
  }

  std::vector<int> held_;
};

TEST_F(ServingDaemon, TurnsWaitingOnAProviderLeaveTheServerFreeAndAFullLaneAnswers503) {
  constexpr std::size_t kWaitingLane = 4;
  start("[rate_limit]\nmax_waiting_requests = " + std::to_string(kWaitingLane) + "\n");
  for (int i = 0; i < 64; ++i) provider_.enqueue(never_answers());
  // More waiting turns than the daemon has I/O threads: with handlers on
  // those threads, nothing else would be answered.
  const std::size_t turns = std::max<std::size_t>(std::thread::hardware_concurrency(), 1) + kWaitingLane + 4;
  for (std::size_t i = 0; i < turns; ++i) {
    const int fd = send_unread(port_, message_request());
    ASSERT_GE(fd, 0);
    held_.push_back(fd);
  }
  ASSERT_TRUE(provider_.wait_for_requests(1, 30s));

  const auto health = http_get(port_, "/api/health");
  EXPECT_EQ(health.status, 200u) << health.body;

  // Those beyond the lane were answered at once; the admitted ones still
  // wait on the provider and say nothing.
  std::size_t busy = 0;
  for (const int fd : held_) {
    timeval wait{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string wire = read_all(fd);
    if (wire.empty()) continue;
    for (char& c : wire) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(wire.starts_with("http/1.1 503")) << wire;
    ++busy;
    EXPECT_NE(wire.find("retry-after: 1\r\n"), std::string::npos) << wire;
    EXPECT_NE(wire.find(R"("code":"server_busy")"), std::string::npos) << wire;
  }
  EXPECT_GE(busy, 1u) << "more turns than the lane holds were admitted";
}

TEST_F(ServingDaemon, ConnectionsAboveTheCapAreRefusedUntilOthersClose) {
  constexpr std::size_t kCap = 4;
  start("[rate_limit]\nmax_connections = " + std::to_string(kCap) + "\n");
  // This test runs as the daemon's own user, so its connections may also
  // use the owner's reserve above the cap; beyond both nothing is served.
  const std::size_t open = kCap + 32;
  for (std::size_t i = 0; i < open; ++i) {
    const int fd = send_unread(port_, "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    ASSERT_GE(fd, 0);
    held_.push_back(fd);
  }
  // Each unfinished head keeps its connection until the header timeout.
  const auto refused = http_get(port_, "/api/health");
  EXPECT_EQ(refused.status, 0u) << "a connection above the cap was served";
  for (const int fd : held_) ::close(fd);
  held_.clear();
  // The closed connections give their places back once the daemon has read
  // each one's end, which on a loaded machine can take some seconds.
  WireResponse served;
  for (int attempt = 0; attempt < 300 && served.status == 0; ++attempt) {
    served = http_get(port_, "/api/health");
    if (served.status == 0) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(served.status, 200u);
}

TEST_F(ServingDaemon, AnUnfinishedRequestHeadIsDroppedByTheHeaderTimeout) {
  start("");
  const int fd = send_unread(port_, "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  ASSERT_GE(fd, 0);
  held_.push_back(fd);
  // Well past the header timeout, well before the idle timeout.
  timeval wait{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char byte = 0;
  const ssize_t n = ::recv(fd, &byte, 1, 0);
  EXPECT_EQ(n, 0) << "the daemon did not close the connection (errno " << errno << ")";
}

TEST_F(ServingDaemon, StopsOnSigtermWhileAProviderCallHangs) {
  start("");
  provider_.enqueue(never_answers());
  held_.push_back(send_unread(port_, message_request()));
  ASSERT_GE(held_.back(), 0);
  ASSERT_TRUE(provider_.wait_for_requests(1, 30s));
  // The stop cancels the call in flight instead of waiting for the provider.
  const auto status = daemon_->stop(SIGTERM, std::chrono::seconds(60));
  ASSERT_TRUE(status) << "the daemon was still running a minute after SIGTERM";
  EXPECT_EQ(*status, 0) << daemon_->error_output();
}

// A message with no text is refused before any turn starts, on both routes.
TEST_F(ServingDaemon, ABlankMessageIsRefusedOnBothRoutes) {
  start("");
  struct Case {
    std::string route;
    std::string body;
  };
  const Case cases[] = {
      {"/message", R"({"message":""})"},
      {"/message", R"({"message":"  \n\t "})"},
      {"/message/stream", R"({"message":""})"},
      {"/message/stream", R"({"message":"   "})"},
  };
  for (const Case& c : cases) {
    const auto answers =
        http_exchange(port_, post_request("/api/agents/" + radur_ + c.route, "application/json", c.body));
    ASSERT_EQ(answers.size(), 1u) << c.route << " " << c.body;
    EXPECT_EQ(answers[0].status, 400u) << c.route << " " << c.body << ": " << answers[0].body;
    EXPECT_EQ(Json::parse(answers[0].body)["code"], "message_required") << answers[0].body;
  }
  EXPECT_TRUE(provider_.requests().empty()) << "a blank message reached the provider";
}

}  // namespace
}  // namespace corvexa::testing
