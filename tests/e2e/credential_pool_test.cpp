// A provider with a `[[credential_pools]]` entry in the built daemon: turns
// draw their key from the pool, a key the provider refuses (429 or 401) is
// rested or disabled and the turns go on with the next key, and the limit
// shows in /api/metrics.

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

constexpr std::string_view kFirstKey = "sk-pool-first-1111";
constexpr std::string_view kSecondKey = "sk-pool-second-2222";

class DaemonCredentialPool : public AgentDaemonTest {
 protected:
  void start_pooled() {
    write_file(home_.path() / "config.toml",
               "[provider_urls]\nfake-local = \"" + provider_.base_url() +
                   "\"\n\n[provider_max_retries]\nfake-local = 0\n\n"
                   "[[credential_pools]]\nprovider = \"fake-local\"\n\n"
                   "[[credential_pools.keys]]\napi_key_env = \"E2E_POOL_FIRST\"\nlabel = \"first\"\npriority = 10\n\n"
                   "[[credential_pools.keys]]\napi_key_env = \"E2E_POOL_SECOND\"\nlabel = \"second\"\npriority = 5\n");
    start_with(agent_manifest("pooled"), {{"E2E_POOL_FIRST", std::string(kFirstKey)},
                                          {"E2E_POOL_SECOND", std::string(kSecondKey)}});
  }

  unsigned send(const std::string& text) {
    const auto answers = http_exchange(
        port_, post_request("/api/agents/" + radur_ + "/message", "application/json", Json{{"message", text}}.dump()));
    return answers.empty() ? 0u : answers[0].status;
  }

  // The keys each provider call carried, in order.
  std::vector<std::string> keys_used() const {
    std::vector<std::string> out;
    for (const auto& request : provider_.requests()) out.push_back(request.header("authorization").value_or(""));
    return out;
  }

};

const std::string kFirstBearer = "Bearer " + std::string(kFirstKey);
const std::string kSecondBearer = "Bearer " + std::string(kSecondKey);

TEST_F(DaemonCredentialPool, RateLimitedKeyRestsAndTheTurnCompletesOnTheNext) {
  provider_.enqueue_for_key(std::string(kFirstKey),
                            FakeOpenAiServer::json_reply(429, FakeOpenAiServer::error_body("slow down", "rate_limit")));
  provider_.enqueue_chat("answered by the second key");
  provider_.enqueue_chat("still the second key");
  start_pooled();
  ASSERT_EQ(send("hello"), 200u);
  ASSERT_EQ(send("again"), 200u);
  EXPECT_EQ(keys_used(), (std::vector<std::string>{kFirstBearer, kSecondBearer, kSecondBearer}));

  const auto metrics = http_get(port_, "/api/metrics");
  EXPECT_NE(metrics.body.find("corvexa_llm_provider_errors_total{"), std::string::npos) << metrics.body;
  EXPECT_NE(metrics.body.find("status=\"429\""), std::string::npos);
}

TEST_F(DaemonCredentialPool, RefusedKeyIsDisabledAndLaterTurnsUseTheNext) {
  provider_.enqueue_for_key(std::string(kFirstKey), FakeOpenAiServer::json_reply(
                                                        401, FakeOpenAiServer::error_body("bad key", "invalid_api_key")));
  provider_.enqueue_chat("answered by the second key");
  provider_.enqueue_chat("the second key again");
  start_pooled();
  // A refused credential is not retried within the call, and is not used
  // again: the later turns go to the next key.
  EXPECT_NE(send("hello"), 200u);
  ASSERT_EQ(send("again"), 200u);
  ASSERT_EQ(send("and again"), 200u);
  EXPECT_EQ(keys_used(), (std::vector<std::string>{kFirstBearer, kSecondBearer, kSecondBearer}));
}

}  // namespace
}  // namespace corvexa::testing
