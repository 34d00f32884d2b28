// An agent's network byte quota as the daemon enforces it: the bytes its
// web fetches read are counted, and once an hour's worth reaches the
// manifest's `max_network_bytes_per_hour` the next network tool is refused
// before it reaches the network, with the reason as the tool's answer.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

constexpr std::string_view kPage = "the page the agent reads";  // 24 bytes

// The content of every "tool" message of a request, by tool-call id.
std::map<std::string, std::string> tool_answers(const RecordedRequest& request) {
  const Json body = request.json();
  std::map<std::string, std::string> out;
  for (const auto& m : body["messages"]) {
    if (m["role"] == "tool") out[m.value("tool_call_id", "")] = m["content"].get<std::string>();
  }
  return out;
}

class DaemonNetworkQuota : public AgentDaemonTest {};

TEST_F(DaemonNetworkQuota, ASpentQuotaRefusesTheNextFetch) {
  write_file(home_.path() / "config.toml",
             "[approval]\nrequire_approval = []\n\n[web.fetch]\nssrf_allowed_hosts = [\"127.0.0.1\"]\n");
  FakeOpenAiServer page;
  page.enqueue_status(200, std::string(kPage));
  page.enqueue_status(200, std::string(kPage));
  const std::string url = "http://127.0.0.1:" + std::to_string(page.port()) + "/notes";
  const std::string fetch = R"({"url":")" + url + R"("})";
  provider_.enqueue_chat("", {{"call-1", "web_fetch", fetch}});
  provider_.enqueue_chat("", {{"call-2", "web_fetch", fetch}});
  provider_.enqueue_chat("Done.");

  auto manifest = agent_manifest("reader");
  manifest.capabilities.tools = {"web_fetch"};
  manifest.resources.max_network_bytes_per_hour = 10;
  ASSERT_NO_FATAL_FAILURE(start_with(std::move(manifest)));

  const auto answers = http_exchange(
      port_, post_request("/api/agents/" + radur_ + "/message", "application/json", R"({"message":"Read it twice."})"));
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_EQ(answers[0].status, 200u) << answers[0].body;
  EXPECT_EQ(Json::parse(answers[0].body)["response"], "Done.");

  const auto requests = provider_.requests();
  ASSERT_EQ(requests.size(), 3u);
  const auto results = tool_answers(requests.back());
  ASSERT_EQ(results.size(), 2u);
  EXPECT_NE(results.at("call-1").find("HTTP 200 OK\n\n" + std::string(kPage)), std::string::npos)
      << results.at("call-1");
  EXPECT_EQ(results.at("call-2"),
            "Execution denied: Resource quota exceeded: Network byte limit exceeded: 24 / 10 bytes per hour");
  EXPECT_EQ(page.requests().size(), 1u) << "the refused fetch never reached the network";
}

}  // namespace
}  // namespace corvexa::testing
