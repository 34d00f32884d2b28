// Messages with an uploaded attachment, blocking and streamed, sent to the
// built daemon over HTTP; the agent talks to a fake OpenAI-compatible
// provider that records what it was sent.

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "kernel/boot/boot.h"
#include "kernel/corvexa_kernel.h"
#include "support/daemon_process.h"
#include "support/fake_agent_manifest.h"
#include "support/fake_openai_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace corvexa::testing {
namespace {

constexpr std::string_view kKeyEnv = "E2E_MESSAGING_AGENT_KEY";

std::string post(std::string_view path, std::string_view content_type, std::string_view body,
                 std::string_view extra_headers = {}) {
  return std::string("POST ") + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " +
         std::string(content_type) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra_headers) + "Connection: close\r\n\r\n" + std::string(body);
}

class DaemonMessaging : public ::testing::Test {
 protected:
  void SetUp() override {
    // The agent is spawned by a kernel on the same home first; the daemon
    // restores it at boot.
    {
      auto kernel = kernel::boot(home_.path());
      ASSERT_TRUE(kernel) << kernel.error().display();
      auto id = (*kernel)->spawn_radur(fake_agent_manifest("courier", provider_));
      ASSERT_TRUE(id) << id.error().display();
      radur_ = id->to_string();
      (*kernel)->shutdown();
    }
    daemon_ = std::make_unique<DaemonProcess>(CORVEXA_DAEMON_PATH, home_.path());
    const auto port = daemon_->wait_until_serving();
    ASSERT_TRUE(port) << daemon_->error_output();
    port_ = *port;
  }

  std::string upload(std::string_view text) {
    const auto answers = http_exchange(
        port_, post("/api/agents/" + radur_ + "/upload", "text/plain", text, "X-Filename: brief.txt\r\n"));
    EXPECT_EQ(answers.size(), 1u);
    if (answers.empty()) return {};
    EXPECT_EQ(answers[0].status, 201u) << answers[0].body;
    return Json::parse(answers[0].body)["file_id"].get<std::string>();
  }

  TempDir home_;
  ScopedEnv env_{{kKeyEnv, "sk-e2e"}, {"CORVEXA_CONFIG_PATH", std::nullopt}};
  FakeOpenAiServer provider_;
  std::unique_ptr<DaemonProcess> daemon_;
  std::uint16_t port_ = 0;
  std::string radur_;
};

TEST_F(DaemonMessaging, BlockingMessageWithAnUploadedAttachment) {
  const std::string file_id = upload("Meeting moved to Thursday.");
  ASSERT_FALSE(file_id.empty());
  const auto served = http_get(port_, "/api/uploads/" + file_id);
  EXPECT_EQ(served.status, 200u);
  EXPECT_EQ(served.body, "Meeting moved to Thursday.");

  provider_.enqueue_chat("Thursday.", {}, FakeOpenAiServer::Usage{30, 2});
  const std::string body = R"({"message":"When is the meeting?","attachments":[{"file_id":")" + file_id + R"("}]})";
  const auto answers = http_exchange(port_, post("/api/v1/agents/" + radur_ + "/message", "application/json", body));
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
      raw_http_exchange(port_, post("/api/agents/" + radur_ + "/message/stream", "application/json", body));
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

}  // namespace
}  // namespace corvexa::testing
