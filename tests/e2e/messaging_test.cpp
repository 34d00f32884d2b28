// Messages with an uploaded attachment, blocking and streamed, sent to the
// built daemon over HTTP; the agent talks to a fake OpenAI-compatible
// provider that records what it was sent.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/http_wire.h"

namespace corvexa::testing {
namespace {

class DaemonMessaging : public AgentDaemonTest {
 protected:
  void SetUp() override { start_with(agent_manifest("courier")); }

  std::string upload(std::string_view text) {
    const auto answers = http_exchange(
        port_, post_request("/api/agents/" + radur_ + "/upload", "text/plain", text, "X-Filename: brief.txt\r\n"));
    EXPECT_EQ(answers.size(), 1u);
    if (answers.empty()) return {};
    EXPECT_EQ(answers[0].status, 201u) << answers[0].body;
    return Json::parse(answers[0].body)["file_id"].get<std::string>();
  }
};

TEST_F(DaemonMessaging, BlockingMessageWithAnUploadedAttachment) {
  const std::string file_id = upload("Meeting moved to Thursday.");
  ASSERT_FALSE(file_id.empty());
  const auto served = http_get(port_, "/api/uploads/" + file_id);
  EXPECT_EQ(served.status, 200u);
  EXPECT_EQ(served.body, "Meeting moved to Thursday.");

  provider_.enqueue_chat("Thursday.", {}, FakeOpenAiServer::Usage{30, 2});
  const std::string body = R"({"message":"When is the meeting?","attachments":[{"file_id":")" + file_id + R"("}]})";
  const auto answers = http_exchange(port_, post_request("/api/v1/agents/" + radur_ + "/message", "application/json", body));
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_EQ(answers[0].status, 200u) << answers[0].body;
  EXPECT_EQ(Json::parse(answers[0].body)["response"], "Thursday.");
  ASSERT_EQ(provider_.requests().size(), 1u);
  EXPECT_NE(provider_.requests()[0].body.find("Meeting moved to Thursday."), std::string::npos);
}

TEST_F(DaemonMessaging, StreamedMessageWithAnUploadedAttachment) {
  const std::string file_id = upload("The password hint is 'blue'.");
  ASSERT_FALSE(file_id.empty());
  provider_.enqueue_stream({FakeOpenAiServer::text_chunk("It is "), FakeOpenAiServer::text_chunk("blue."),
                            FakeOpenAiServer::finish_chunk("stop"), FakeOpenAiServer::usage_chunk(12, 3)});
  const std::string body = R"({"message":"Hint?","attachments":[{"file_id":")" + file_id + R"("}]})";
  const std::string wire =
      raw_http_exchange(port_, post_request("/api/agents/" + radur_ + "/message/stream", "application/json", body));
  EXPECT_NE(wire.find("HTTP/1.1 200"), std::string::npos) << wire.substr(0, 300);
  EXPECT_NE(wire.find("text/event-stream"), std::string::npos);
  EXPECT_NE(wire.find("event: chunk\ndata: {\"content\":\"It is \",\"done\":false}"), std::string::npos) << wire;
  const auto done = wire.rfind("event: done");
  ASSERT_NE(done, std::string::npos) << wire;
  const auto last = wire.rfind("event: ");
  EXPECT_NE(wire.find(R"("phase":"response_complete")", last), std::string::npos) << "the turn's last event ends the stream";
  EXPECT_TRUE(wire.ends_with("0\r\n\r\n")) << "the chunked body is closed";
  ASSERT_EQ(provider_.requests().size(), 1u);
  EXPECT_NE(provider_.requests()[0].body.find("The password hint is 'blue'."), std::string::npos);
}

// The daemon passes each piece on as the provider sends it, not when the
// provider's answer is complete: the provider holds its second piece until
// the client has read the first. (A daemon that holds pieces back leaves the
// client's read to time out with nothing, and fails here.)
// Longer than the client's receive timeout, so that the provider cannot go
// on before a client that waits in vain gives up.
constexpr std::chrono::seconds kHoldLimit{30};

TEST_F(DaemonMessaging, StreamedChunkReachesTheClientBeforeTheProviderFinishes) {
  std::promise<void> first_seen;
  const std::shared_future<void> released = first_seen.get_future().share();
  auto reply = FakeOpenAiServer::sse({FakeOpenAiServer::text_chunk("First piece. "),
                                      FakeOpenAiServer::text_chunk("Second piece."),
                                      FakeOpenAiServer::finish_chunk("stop"), FakeOpenAiServer::usage_chunk(12, 3)});
  ASSERT_GE(reply.body.size(), 2u);
  reply.body[1].hold = [released] { (void)released.wait_for(kHoldLimit); };
  provider_.enqueue(std::move(reply));

  const int fd = connect_loopback(port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(write_all(fd, post_request("/api/agents/" + radur_ + "/message/stream", "application/json",
                                         R"({"message":"Two pieces, please."})")));
  const std::string first_chunk = "event: chunk\ndata: {\"content\":\"First piece. \",\"done\":false}";
  std::string wire;
  while (wire.find(first_chunk) == std::string::npos && receive_some(fd, wire)) {
  }
  const bool first_before_second = wire.find(first_chunk) != std::string::npos;
  EXPECT_EQ(wire.find("Second piece."), std::string::npos) << "the provider still holds the second piece";
  first_seen.set_value();
  while (receive_some(fd, wire)) {
  }
  ::close(fd);
  EXPECT_TRUE(first_before_second) << wire;
  EXPECT_NE(wire.find("event: chunk\ndata: {\"content\":\"Second piece.\",\"done\":false}"), std::string::npos) << wire;
  EXPECT_NE(wire.find("event: done"), std::string::npos) << wire;
}

}  // namespace
}  // namespace corvexa::testing
