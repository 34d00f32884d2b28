// The fallback chain over two factory-built chat-completions drivers, each on
// its own fake server: a failing first provider hands the call on.

#include <gtest/gtest.h>

#include "llm/fallback_driver.h"
#include "llm/openai/driver_factory.h"
#include "support/fake_openai_server.h"
#include "support/scoped_home.h"

namespace corvexa::llm::openai {
namespace {

using testing::FakeOpenAiServer;
using testing::ScopedHome;

// Builds a driver through the factory and points it at one fake server. The key is "sk-" plus the
// provider name, so the authorization header a server receives tells which driver called it. A
// failed build is reported by EXPECT_TRUE and gives null, because ASSERT_TRUE cannot be used in a
// function that returns a value.
std::shared_ptr<LlmDriver> driver_on(const FakeOpenAiServer& server, std::string provider) {
  DriverConfig config;
  config.provider = std::move(provider);
  config.api_key = "sk-" + config.provider;
  config.base_url = server.base_url();
  // Without retries a failing driver sends one request and gives up, which the exact request
  // counts below depend on.
  config.max_retries = 0;
  auto built = create_driver(config);
  EXPECT_TRUE(built) << (built ? "" : built.error().display());
  return built ? *built : nullptr;
}

CompletionRequest hello() {
  CompletionRequest r;
  r.model = "primary-model";
  r.sampling.max_tokens = 64;
  r.messages = std::vector<types::Message>{types::Message::user("hello")};
  return r;
}

TEST(FallbackE2E, FailsOverFromARejectingProvider) {
  struct Case {
    std::string name;
    std::function<void(FakeOpenAiServer&)> script_first;
  };
  // Both cases share one home, so the order matters: the rate-limited case runs last and its
  // lockout cannot touch the other.
  const Case cases[] = {
      {"server error", [](FakeOpenAiServer& s) { s.enqueue_status(503, "upstream unavailable"); }},
      {"rate limited", [](FakeOpenAiServer& s) { s.enqueue_rate_limited("1"); }},
  };
  ScopedHome home;  // the 429 records a lockout there
  for (const auto& c : cases) {
    FakeOpenAiServer first;
    FakeOpenAiServer second;
    c.script_first(first);
    second.enqueue_chat("from the second provider");
    // The request asks for "primary-model", yet the second server must see "backup-model": the
    // model of the chain entry replaces that of the request.
    FallbackDriver chain({{driver_on(first, "first-llm"), "primary-model", "first-llm"},
                          {driver_on(second, "second-llm"), "backup-model", "second-llm"}});
    auto result = chain.complete(hello());
    ASSERT_TRUE(result) << c.name << ": " << result.error().display();
    EXPECT_EQ(result->text(), "from the second provider") << c.name;
    ASSERT_EQ(first.requests().size(), 1u) << c.name;
    ASSERT_EQ(second.requests().size(), 1u) << c.name;
    EXPECT_EQ(first.requests()[0].json()["model"], "primary-model");
    EXPECT_EQ(second.requests()[0].json()["model"], "backup-model");
    EXPECT_EQ(second.requests()[0].header("authorization"), "Bearer sk-second-llm");
  }
}

}  // namespace
}  // namespace corvexa::llm::openai
