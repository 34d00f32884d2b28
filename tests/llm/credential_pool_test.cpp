// Credential pools: the four strategies, rests and disabling by failure
// class, masked summaries, and the pooled driver moving to another key when
// a real provider answers HTTP 429.

#include "llm/credential_pool.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "llm/openai/openai_driver.h"
#include "support/fake_openai_server.h"
#include "support/scoped_env.h"
#include "support/scoped_home.h"

namespace corvexa::llm {
namespace {

using testing::FakeOpenAiServer;
using testing::ScopedHome;
using S = CredentialPoolStrategy;
using Clock = CredentialPool::Clock;

std::shared_ptr<CredentialPool> pool_of(S strategy, std::vector<std::uint32_t> priorities = {0, 0, 0}) {
  std::vector<std::tuple<std::string, std::string, std::uint32_t>> keys;
  for (std::size_t i = 0; i < priorities.size(); ++i) {
    keys.emplace_back(fmt::format("sk-key-{}", i), fmt::format("label {}", i), priorities[i]);
  }
  return CredentialPool::new_arc_pool_with_labels(std::move(keys), strategy);
}

std::vector<std::string> draws(CredentialPool& pool, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(pool.acquire().value_or("none"));
  return out;
}

TEST(CredentialPool, StrategiesPickAmongAvailableKeys) {
  auto fill = pool_of(S::FillFirst, {10, 5, 20});
  EXPECT_EQ(draws(*fill, 2), (std::vector<std::string>{"sk-key-2", "sk-key-2"}));
  fill->mark_exhausted("sk-key-2");
  EXPECT_EQ(fill->acquire(), "sk-key-0");

  auto rr = pool_of(S::RoundRobin);
  EXPECT_EQ(draws(*rr, 4), (std::vector<std::string>{"sk-key-0", "sk-key-1", "sk-key-2", "sk-key-0"}));
  rr->mark_exhausted("sk-key-1");
  EXPECT_EQ(draws(*rr, 3), (std::vector<std::string>{"sk-key-2", "sk-key-0", "sk-key-2"}));

  auto least = pool_of(S::LeastUsed);
  for (int i = 0; i < 3; ++i) least->mark_success("sk-key-0");
  least->mark_success("sk-key-1");
  least->mark_success("sk-key-2");
  EXPECT_EQ(least->acquire(), "sk-key-1");

  auto random = pool_of(S::Random);
  random->mark_exhausted("sk-key-0");
  random->mark_exhausted("sk-key-2");
  EXPECT_EQ(draws(*random, 3), (std::vector<std::string>{"sk-key-1", "sk-key-1", "sk-key-1"}));

  EXPECT_FALSE(CredentialPool::new_arc_pool_with_labels({}, S::RoundRobin)->acquire());
}

TEST(CredentialPool, FailuresRestOrDisableByClass) {
  const auto now = Clock::now();
  struct Case {
    LlmError error;
    std::optional<std::uint64_t> remaining_secs;  // none: still available
  };
  const Case cases[] = {
      {LlmError::api(402, "pay"), 86'400},
      {LlmError::api(429, "slow"), 3'600},
      {LlmError::RateLimited{5000, std::nullopt}, 3'600},
      {LlmError::http("reset"), 3'600},
      {LlmError::api(401, "revoked"), kPermanentCooldown},
      {LlmError::MissingApiKey{"none"}, kPermanentCooldown},
      {LlmError::TimedOut{}, std::nullopt},
      {LlmError::api(503, "busy"), std::nullopt},
      {LlmError::ModelNotFound{"m"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto pool = pool_of(S::FillFirst, {1});
    pool->handle_driver_error("sk-key-0", c.error, now);
    const auto snapshot = pool->summary("p", now).credentials.at(0);
    EXPECT_EQ(snapshot.cooldown_remaining_secs, c.remaining_secs) << c.error.display();
    EXPECT_EQ(snapshot.is_exhausted, c.remaining_secs.has_value()) << c.error.display();
  }

  // A success lifts a rest at once, but never re-enables a refused key.
  auto pool = pool_of(S::FillFirst, {2, 1});
  pool->handle_driver_error("sk-key-0", LlmError::api(402, "pay"));
  EXPECT_EQ(pool->acquire(), "sk-key-1");
  pool->mark_success("sk-key-0");
  EXPECT_EQ(pool->acquire(), "sk-key-0");
  pool->handle_driver_error("sk-key-0", LlmError::api(401, "revoked"));
  pool->mark_success("sk-key-0");
  EXPECT_EQ(pool->acquire(), "sk-key-1");
  EXPECT_EQ(pool->summary("p").credentials.at(0).request_count, 2u);
}

TEST(CredentialPool, SummariesMaskKeys) {
  EXPECT_EQ(key_hint("abc"), "****");
  EXPECT_EQ(key_hint("abcd"), "****");
  EXPECT_EQ(key_hint("sk-abcdef1234"), "****1234");
  EXPECT_EQ(key_hint("sk-\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), "****\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
  EXPECT_EQ(key_hint("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), "****");

  auto pool = CredentialPool::new_arc_pool_with_labels({{"sk-first-0001", "Primary", 5}, {"dup", "A", 1}, {"dup", "B", 1}},
                                                       S::RoundRobin);
  const auto now = Clock::now();
  pool->mark_exhausted("sk-first-0001", now - CredentialPool::kCooldown + std::chrono::milliseconds(90'400));
  pool->mark_success("dup");  // only the first "dup" counts
  const auto summary = pool->summary("openai", now);
  EXPECT_EQ(summary.available_count, 2u);
  EXPECT_EQ(summary.total_count, 3u);
  EXPECT_EQ(credential_pool_summary_json(summary).dump(),
            R"({"provider":"openai","strategy":"round_robin","available_count":2,"total_count":3,"credentials":[)"
            R"({"label":"Primary","key_hint":"****0001","priority":5,"request_count":0,"is_exhausted":true,"cooldown_remaining_secs":90},)"
            R"({"label":"A","key_hint":"****","priority":1,"request_count":1,"is_exhausted":false,"cooldown_remaining_secs":null},)"
            R"({"label":"B","key_hint":"****","priority":1,"request_count":0,"is_exhausted":false,"cooldown_remaining_secs":null}]})");
  pool->handle_driver_error("dup", LlmError::api(401, "no"));
  EXPECT_EQ(credential_pool_summary_json(pool->summary("openai", now))["credentials"][1]["cooldown_remaining_secs"],
            "permanent");
}

TEST(CredentialPool, BuiltFromConfigurationWithTheKeysThatAreSet) {
  testing::ScopedEnv env{{"POOL_KEY_A", "sk-aaaa-1111"}, {"POOL_KEY_B", std::nullopt}, {"POOL_KEY_C", ""},
                         {"POOL_KEY_D", "sk-dddd-4444"}};
  types::CredentialPoolConfig config;
  config.provider = "openai";
  config.strategy = S::FillFirst;
  config.keys = {{"POOL_KEY_A", "A", 1}, {"POOL_KEY_B", "B", 9}, {"POOL_KEY_C", "C", 9}, {"POOL_KEY_D", "D", 5}};
  CredentialPools pools{{"openai", credential_pool_from_config(config)}, {"groq", pool_of(S::RoundRobin, {1})}};
  EXPECT_EQ(pools["openai"]->acquire(), "sk-dddd-4444");
  const auto summaries = credential_pool_summaries(pools);
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries.begin()->first, "groq");
  const auto& openai = summaries.at("openai");
  EXPECT_EQ(openai.total_count, 2u);
  EXPECT_EQ(openai.credentials[0].label, "D");
  EXPECT_EQ(openai.credentials[0].key_hint, "****4444");

  // An entry without a readable key gives no pool at all.
  config.keys = {{"POOL_KEY_B", "B", 9}};
  EXPECT_EQ(credential_pool_from_config(config), nullptr);
  config.keys.clear();
  EXPECT_EQ(credential_pool_from_config(config), nullptr);
}

CompletionRequest hello() {
  CompletionRequest r;
  r.model = "gpt-4o";
  r.messages = std::vector<types::Message>{types::Message::user("hi")};
  return r;
}

KeyDriverFactory driver_on(const FakeOpenAiServer& server) {
  return [&server](const std::string& key) -> std::expected<std::shared_ptr<LlmDriver>, LlmError> {
    auto options = openai::OpenAIDriverOptions::with_proxy_and_timeout(server.base_url(), std::nullopt, 10);
    options.max_retries = 0;
    return openai::OpenAIDriver::create(key, std::move(options));
  };
}

TEST(PooledDriver, MovesToAnotherKeyWhenAProviderAnswers429) {
  ScopedHome home;  // the 429 records a lockout there
  FakeOpenAiServer server;
  server.enqueue_rate_limited("1");
  server.enqueue_chat("from the second key");
  server.enqueue_chat("second key again");
  auto pool = pool_of(S::FillFirst, {2, 1});
  PooledDriver driver(pool, driver_on(server));
  auto result = driver.complete(hello());
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->text(), "from the second key");
  // The limited key rests; the next call goes to the other one at once.
  ASSERT_TRUE(driver.complete(hello()));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-key-0");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer sk-key-1");
  EXPECT_EQ(requests[2].header("authorization"), "Bearer sk-key-1");
  const auto summary = pool->summary("openai-compat");
  EXPECT_TRUE(summary.credentials[0].is_exhausted);
  EXPECT_EQ(summary.credentials[1].request_count, 2u);

  // With every key resting, the call fails without a request.
  pool->mark_exhausted("sk-key-1");
  EXPECT_EQ(driver.complete(hello()).error(), LlmError::api(503, std::string(PooledDriver::kNoKeyMessage)));
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(PooledDriver, WithOneKeyTheRateLimitIsTheAnswerAndABrokenDriverMarksNothing) {
  ScopedHome home;
  FakeOpenAiServer server;
  server.enqueue_rate_limited("1");
  auto pool = pool_of(S::FillFirst, {1});
  PooledDriver driver(pool, driver_on(server));
  const auto limited = driver.complete(hello());
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().failover_reason().kind, FailoverReason::Kind::RateLimit) << limited.error().display();
  EXPECT_TRUE(pool->summary("p").credentials[0].is_exhausted);

  // A key whose driver cannot be built stays available.
  auto fresh = pool_of(S::FillFirst, {1});
  PooledDriver unbuildable(fresh, [](const std::string&) -> std::expected<std::shared_ptr<LlmDriver>, LlmError> {
    return std::unexpected(LlmError::api(401, "no such endpoint"));
  });
  EXPECT_FALSE(unbuildable.complete(hello()));
  EXPECT_EQ(fresh->summary("p").available_count, 1u);
}

}  // namespace
}  // namespace corvexa::llm
