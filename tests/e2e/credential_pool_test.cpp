// A provider with a `[[credential_pools]]` entry in the built daemon: turns
// draw their key from the pool, a key the provider refuses (429 or 401) is
// rested or disabled and the turns go on with the next key, the limit shows
// in /api/metrics and each key's state in /api/credential-pools.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

constexpr std::string_view kThirdKey = "sk-pool-third-3333";
const std::string kThirdBearer = "Bearer " + std::string(kThirdKey);

// Three keys, highest priority first: the first is rate-limited and the
// second refused within one call, and the third carries the next turns. The
// listing shows each key by its hint: resting for about an hour, refused for
// good, and used.
TEST_F(DaemonCredentialPool, EachKeysFailureRestsOrDisablesItAndTheListingShowsWhy) {
  provider_.enqueue_for_key(std::string(kFirstKey),
                            FakeOpenAiServer::json_reply(429, FakeOpenAiServer::error_body("slow down", "rate_limit")));
  provider_.enqueue_for_key(std::string(kSecondKey), FakeOpenAiServer::json_reply(
                                                         401, FakeOpenAiServer::error_body("bad key", "invalid_api_key")));
  provider_.enqueue_chat("the third key answers");
  provider_.enqueue_chat("the third key again");
  write_file(home_.path() / "config.toml",
             "[provider_urls]\nfake-local = \"" + provider_.base_url() +
                 "\"\n\n[provider_max_retries]\nfake-local = 0\n\n"
                 "[[credential_pools]]\nprovider = \"fake-local\"\nstrategy = \"fill_first\"\n\n"
                 "[[credential_pools.keys]]\napi_key_env = \"E2E_POOL_THIRD\"\nlabel = \"third\"\npriority = 10\n\n"
                 "[[credential_pools.keys]]\napi_key_env = \"E2E_POOL_FIRST\"\nlabel = \"first\"\npriority = 30\n\n"
                 "[[credential_pools.keys]]\napi_key_env = \"E2E_POOL_SECOND\"\nlabel = \"second\"\npriority = 20\n");
  start_with(agent_manifest("pooled"), {{"E2E_POOL_FIRST", std::string(kFirstKey)},
                                        {"E2E_POOL_SECOND", std::string(kSecondKey)},
                                        {"E2E_POOL_THIRD", std::string(kThirdKey)}});

  // The rate limit moves the call to the next key, which is refused: that
  // turn fails, and the later ones go to the only key left.
  EXPECT_NE(send("hello"), 200u);
  ASSERT_EQ(send("again"), 200u);
  ASSERT_EQ(send("and again"), 200u);
  EXPECT_EQ(keys_used(), (std::vector<std::string>{kFirstBearer, kSecondBearer, kThirdBearer, kThirdBearer}));

  const auto listed = http_get(port_, "/api/credential-pools");
  ASSERT_EQ(listed.status, 200u) << listed.body;
  const Json pools = Json::parse(listed.body);
  ASSERT_EQ(pools.size(), 1u) << listed.body;
  const Json& pool = pools[0];
  EXPECT_EQ(pool["provider"], "fake-local");
  EXPECT_EQ(pool["strategy"], "fill_first");
  EXPECT_EQ(pool["available_count"], 1);
  EXPECT_EQ(pool["total_count"], 3);
  ASSERT_EQ(pool["credentials"].size(), 3u);
  struct Expected {
    std::string label;
    std::string hint;
    bool exhausted;
    std::uint64_t successes;
  };
  const std::vector<Expected> expected = {
      {"first", "****1111", true, 0}, {"second", "****2222", true, 0}, {"third", "****3333", false, 2}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Json& key = pool["credentials"][i];
    EXPECT_EQ(key["label"], expected[i].label);
    EXPECT_EQ(key["key_hint"], expected[i].hint);
    EXPECT_EQ(key["is_exhausted"], expected[i].exhausted) << expected[i].label;
    EXPECT_EQ(key["request_count"], expected[i].successes) << expected[i].label;
  }
  const Json& resting = pool["credentials"][0]["cooldown_remaining_secs"];
  ASSERT_TRUE(resting.is_number()) << resting.dump();
  EXPECT_GT(resting.get<std::uint64_t>(), 0u);
  EXPECT_LE(resting.get<std::uint64_t>(), 3600u);
  EXPECT_EQ(pool["credentials"][1]["cooldown_remaining_secs"], "permanent");
  EXPECT_TRUE(pool["credentials"][2]["cooldown_remaining_secs"].is_null());
  // No key is ever shown whole.
  for (const auto key : {kFirstKey, kSecondKey, kThirdKey}) EXPECT_EQ(listed.body.find(key), std::string::npos);
}

}  // namespace
}  // namespace corvexa::testing
