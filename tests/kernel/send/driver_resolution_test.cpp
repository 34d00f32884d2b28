#include <gtest/gtest.h>

#include "kernel/drivers/driver_resolution.h"
#include "kernel/kernel_fixture.h"

namespace corvexa::kernel {
namespace {

using testing::FakeOpenAiServer;
using testing::KernelTest;

// Which key reaches an endpoint: a key the server holds never travels to an
// endpoint only the manifest names.
TEST_F(KernelTest, KeysReachOnlyTheEndpointsTheyBelongTo) {
  testing::ScopedEnv env{{"OPENAI_API_KEY", "sk-server-openai"},
                         {"CORVEXA_VAULT_KEY", "vault-secret"},
                         {"MY_AGENT_KEY", "sk-mine"}};
  struct Case {
    std::string name;
    std::string provider;
    std::optional<std::string> key_env;
    std::optional<std::string> sent;  // the Authorization header, none: no key
  };
  const Case cases[] = {
      {"a1", "openai", std::string("OPENAI_API_KEY"), std::nullopt},
      {"a2", "openai", std::nullopt, std::nullopt},
      {"a3", "openai", std::string("CORVEXA_VAULT_KEY"), std::nullopt},
      {"a4", "openai", std::string("MY_AGENT_KEY"), std::string("Bearer sk-mine")},
  };
  for (const auto& c : cases) {
    auto m = manifest(c.name);
    m.model.provider = c.provider;
    m.model.api_key_env = c.key_env;
    auto id = kernel_->spawn_radur(m);
    ASSERT_TRUE(id) << id.error().display();
    server_.enqueue_chat("ok");
    const auto before = server_.requests().size();
    auto sent = kernel_->send_message(*id, "Hi");
    if (c.sent) {
      ASSERT_TRUE(sent) << sent.error().display();
      EXPECT_EQ(server_.requests().back().header("authorization"), c.sent) << c.name;
    } else if (!sent) {
      // Without a key the driver is not built: nothing left the process.
      EXPECT_EQ(server_.requests().size(), before) << c.name;
    }
  }
  for (const auto& r : server_.requests()) {
    const auto auth = r.header("authorization").value_or("");
    EXPECT_EQ(auth.find("sk-server-openai"), std::string::npos);
    EXPECT_EQ(auth.find("vault-secret"), std::string::npos);
  }
}

TEST_F(KernelTest, AConfiguredEndpointGetsTheServerKey) {
  testing::ScopedEnv env{{"OPENAI_API_KEY", "sk-server-openai"}};
  ASSERT_NO_FATAL_FAILURE(boot_kernel("[provider_urls]\nopenai = \"" + server_.base_url() + "\"\n"));
  auto m = manifest("configured");
  m.model.provider = "openai";
  m.model.api_key_env.reset();
  auto id = kernel_->spawn_radur(m);
  ASSERT_TRUE(id) << id.error().display();
  server_.enqueue_chat("ok");
  ASSERT_TRUE(kernel_->send_message(*id, "Hi"));
  EXPECT_EQ(server_.requests().back().header("authorization"), "Bearer sk-server-openai");
}

TEST(FallbackTarget, Table) {
  EXPECT_EQ(resolve_fallback_target("", "default", "groq", "llama"), (std::pair<std::string, std::string>{"groq", "llama"}));
  EXPECT_EQ(resolve_fallback_target("default", "claude-x", "groq", "llama").first, "anthropic");
  EXPECT_EQ(resolve_fallback_target("", "unknown-model", "groq", "llama").first, "groq");
  EXPECT_EQ(infer_provider_from_model("openrouter/x"), "openrouter");
  EXPECT_EQ(infer_provider_from_model("kimi/x"), "moonshot");
  EXPECT_EQ(infer_provider_from_model("llama-3"), std::nullopt);
  EXPECT_EQ(infer_provider_from_model("gpt-4o"), "openai");
}

}  // namespace
}  // namespace corvexa::kernel
