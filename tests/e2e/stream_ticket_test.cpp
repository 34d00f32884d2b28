// The streamed message route for a browser's EventSource, which can send no
// credential header: the message goes first with the credential and comes
// back as a one-time ticket; a GET naming the ticket streams that turn.

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

constexpr std::string_view kMaster = "e2e-ticket-master-key-0123456789";

class StreamTicket : public AgentDaemonTest {
 protected:
  void SetUp() override {
    write_file(home_.path() / "config.toml", "api_key = \"" + std::string(kMaster) + "\"\n");
    start_with(agent_manifest("streamer"));
  }

  WireResponse ask_for_ticket(std::string_view body, std::string_view credential) {
    const std::string header =
        credential.empty() ? std::string() : "Authorization: Bearer " + std::string(credential) + "\r\n";
    const auto answers = http_exchange(
        port_, post_request("/api/agents/" + radur_ + "/message/stream/ticket", "application/json", body, header));
    return answers.empty() ? WireResponse{} : answers.front();
  }

  // A GET as an EventSource sends it: no credential, the ticket in the query.
  std::string event_source(std::string_view query) {
    return raw_http_exchange(port_, "GET /api/agents/" + radur_ + "/message/stream?" + std::string(query) +
                                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n"
                                        "Connection: close\r\n\r\n");
  }
};

TEST_F(StreamTicket, AnEventSourceStreamsTheTurnItsTicketNamesOnce) {
  provider_.enqueue_stream({FakeOpenAiServer::text_chunk("Ticketed hello"), FakeOpenAiServer::finish_chunk("stop"),
                            FakeOpenAiServer::usage_chunk(9, 3)});
  // The ticket needs the credential, like the message itself.
  EXPECT_EQ(ask_for_ticket(R"({"message":"Hello"})", "").status, 401u);
  EXPECT_EQ(ask_for_ticket(R"({"message":"  "})", kMaster).status, 400u);

  const auto granted = ask_for_ticket(R"({"message":"Hello"})", kMaster);
  ASSERT_EQ(granted.status, 201u) << granted.body;
  const Json ticket = Json::parse(granted.body);
  const std::string value = ticket["ticket"];
  EXPECT_EQ(ticket["stream_url"], "/api/agents/" + radur_ + "/message/stream?ticket=" + value);

  const std::string stream = event_source("ticket=" + value);
  EXPECT_TRUE(stream.starts_with("HTTP/1.1 200")) << stream.substr(0, 300);
  EXPECT_NE(stream.find("text/event-stream"), std::string::npos);
  EXPECT_NE(stream.find(R"(event: chunk)" "\n" R"(data: {"content":"Ticketed hello","done":false})"),
            std::string::npos)
      << stream;
  ASSERT_EQ(provider_.requests().size(), 1u);
  EXPECT_NE(provider_.requests()[0].body.find("Hello"), std::string::npos);

  // Spent, forged or missing: refused before any turn.
  for (const std::string& query : {"ticket=" + value, std::string("ticket=0123abcd"), std::string("ticket=")}) {
    const std::string refused = event_source(query);
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 401")) << query << "\n" << refused.substr(0, 300);
  }
  EXPECT_TRUE(event_source("other=1").starts_with("HTTP/1.1 401"));
  EXPECT_EQ(provider_.requests().size(), 1u);
}

}  // namespace
}  // namespace corvexa::testing
