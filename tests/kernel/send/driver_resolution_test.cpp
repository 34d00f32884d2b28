#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/base64.h"
#include "kernel/drivers/driver_resolution.h"
#include "kernel/kernel_fixture.h"
#include "kernel/vault/shared_vault.h"
#include "kernel/vault/user_provider_keys.h"

namespace corvexa::kernel {
namespace {

using testing::FakeOpenAiServer;
using testing::KernelTest;

// Which key reaches an endpoint: a manifest names only a variable the
// configuration declares, and no key at all travels to an endpoint only the
// manifest names.
TEST_F(KernelTest, KeysReachOnlyTheEndpointsTheyBelongTo) {
  testing::ScopedEnv env{{"OPENAI_API_KEY", "sk-server-openai"},
                         {"CORVEXA_VAULT_KEY", "vault-secret"},
                         {"MY_AGENT_KEY", "sk-mine"}};
  struct Case {
    std::string name;
    std::optional<std::string> key_env;
    bool spawns;
  };
  const Case cases[] = {
      {"a1", std::string("OPENAI_API_KEY"), true},
      {"a2", std::nullopt, true},
      {"a3", std::string("CORVEXA_VAULT_KEY"), false},
      {"a4", std::string("MY_AGENT_KEY"), false},
  };
  for (const auto& c : cases) {
    auto m = manifest(c.name);
    m.model.provider = "openai";
    m.model.api_key_env = c.key_env;
    auto id = kernel_->spawn_radur(m);
    if (!c.spawns) {
      ASSERT_FALSE(id) << c.name;
      EXPECT_EQ(id.error().display(), "Invalid input: model.api_key_env: `" + *c.key_env +
                                          "` is not a provider key variable the configuration declares");
      continue;
    }
    ASSERT_TRUE(id) << id.error().display();
    server_.enqueue_chat("ok");
    const auto before = server_.requests().size();
    // Without a key the provider's driver is not built: nothing leaves.
    EXPECT_FALSE(kernel_->send_message(*id, "Hi")) << c.name;
    EXPECT_EQ(server_.requests().size(), before) << c.name;
  }
  for (const auto& r : server_.requests()) EXPECT_EQ(r.header("authorization"), std::nullopt);
}

// The configuration declares a variable by naming it for a provider; a
// fallback model that names another is refused with its own field.
TEST_F(KernelTest, DeclaredVariablesSpawnAndOthersAreRefusedByField) {
  testing::ScopedEnv env{{"OWN_FAKE_KEY", "sk-own"}};
  ASSERT_NO_FATAL_FAILURE(boot_kernel("[provider_urls]\nfake-local = \"" + server_.base_url() +
                                      "\"\n[provider_api_keys]\nfake-local = \"OWN_FAKE_KEY\"\n"));
  auto m = manifest("declared");
  m.model.api_key_env = "OWN_FAKE_KEY";
  auto id = kernel_->spawn_radur(m);
  ASSERT_TRUE(id) << id.error().display();
  server_.enqueue_chat("ok");
  ASSERT_TRUE(kernel_->send_message(*id, "Hi"));
  EXPECT_EQ(server_.requests().back().header("authorization"), "Bearer sk-own");

  auto fallback = manifest("fallback");
  types::FallbackModel entry;
  entry.provider = "openai";
  entry.api_key_env = "HOME";
  fallback.fallback_models = std::vector<types::FallbackModel>{types::FallbackModel{}, entry};
  auto refused = kernel_->spawn_radur(fallback);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Invalid input: fallback_models[1].api_key_env: `HOME` is not a provider key variable the configuration "
            "declares");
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

// A provider with a credential pool serves an agent without a key variable
// of its own from the pool; one with its own variable keeps it.
TEST_F(KernelTest, CredentialPoolKeysServeAgentsWithoutTheirOwn) {
  testing::ScopedEnv env{{"POOL_KEY_ONE", "sk-pool-one"}, {"OPENAI_API_KEY", "sk-server-openai"}};
  ASSERT_NO_FATAL_FAILURE(boot_kernel("[provider_urls]\nopenai = \"" + server_.base_url() +
                                      "\"\n[[credential_pools]]\nprovider = \"openai\"\n"
                                      "[[credential_pools.keys]]\napi_key_env = \"POOL_KEY_ONE\"\nlabel = \"one\"\n"));
  for (const bool own_key : {false, true}) {
    auto m = manifest(own_key ? "keyed" : "pooled");
    m.model.provider = "openai";
    if (own_key) {
      m.model.api_key_env = "OPENAI_API_KEY";
    } else {
      m.model.api_key_env.reset();
    }
    auto id = kernel_->spawn_radur(m);
    ASSERT_TRUE(id) << id.error().display();
    server_.enqueue_chat("ok");
    ASSERT_TRUE(kernel_->send_message(*id, "Hi"));
    EXPECT_EQ(server_.turn_requests().back().header("authorization"),
              own_key ? "Bearer sk-server-openai" : "Bearer sk-pool-one");
  }
}

// An agent naming no model runs on the default model, whose key variable it
// inherits for the turn; routed to another model of that provider, it still
// draws its key from the provider's pool, as the default model does.
TEST_F(KernelTest, DefaultModelAgentRoutedOnItsProviderKeepsThePool) {
  testing::ScopedEnv env{{"POOL_KEY_ONE", "sk-pool-one"}, {"OPENAI_API_KEY", "sk-server-openai"}};
  ASSERT_NO_FATAL_FAILURE(boot_kernel(
      "[default_model]\nprovider = \"openai\"\nmodel = \"gpt-4o\"\napi_key_env = \"OPENAI_API_KEY\"\n"
      "[provider_urls]\nopenai = \"" + server_.base_url() +
      "\"\n[[credential_pools]]\nprovider = \"openai\"\n"
      "[[credential_pools.keys]]\napi_key_env = \"POOL_KEY_ONE\"\nlabel = \"one\"\n"
      "[default_routing]\nsimple_model = \"gpt-4o-mini\"\nmedium_model = \"gpt-4o\"\ncomplex_model = \"gpt-4o\"\n"
      "simple_threshold = 20\ncomplex_threshold = 60\n"));
  auto m = manifest("plain");
  m.model.provider = "default";
  m.model.model = "default";
  m.model.api_key_env.reset();
  m.model.base_url.reset();
  auto id = kernel_->spawn_radur(m);
  ASSERT_TRUE(id) << id.error().display();
  // The first exchange is followed by the session-title request on the
  // default model, which takes its answer from the same script.
  server_.enqueue_chat("Greeting");
  for (const auto& [text, model] : {std::pair{std::string("Hi"), "gpt-4o-mini"}, {std::string(300, 'a'), "gpt-4o"}}) {
    server_.enqueue_chat("ok");
    ASSERT_TRUE(kernel_->send_message(*id, text));
    const auto turns = server_.turn_requests();
    ASSERT_FALSE(turns.empty());
    EXPECT_EQ(turns.back().json()["model"], model);
    EXPECT_EQ(turns.back().header("authorization"), "Bearer sk-pool-one") << model;
  }
}

// A turn acting for a user who stored a key for the agent's provider is
// driven with that key, ahead of the provider's pool; a turn acting for
// nobody, or for a user without one, keeps the provider's own key.
TEST_F(KernelTest, AUsersOwnProviderKeyDrivesTheTurnsActingForThem) {
  testing::ScopedEnv env{{"POOL_KEY_ONE", "sk-pool-one"},
                         {"CORVEXA_VAULT_KEY", core::base64_encode(std::string(32, '\x07'))},
                         {"RADUR_OSTREL_VAULT_KEY", std::nullopt}};
  ASSERT_NO_FATAL_FAILURE(boot_kernel("[provider_urls]\nopenai = \"" + server_.base_url() +
                                      "\"\n[[credential_pools]]\nprovider = \"openai\"\n"
                                      "[[credential_pools.keys]]\napi_key_env = \"POOL_KEY_ONE\"\nlabel = \"one\"\n"
                                      "[[users]]\nname = \"bob\"\n[[users]]\nname = \"carol\"\n"));
  const auto bob = types::UserId::from_name("bob");
  ASSERT_TRUE(kernel_->vault().set(user_provider_key_name(bob, "openai"), "sk-bob"));
  // A key under another spelling of the provider is not bob's openai key.
  ASSERT_TRUE(kernel_->vault().set(user_provider_key_name(types::UserId::from_name("carol"), "OpenAI"), "sk-carol"));

  struct Case {
    std::string label;
    std::optional<std::string> caller;
    std::optional<std::string> owner;  // the manifest's `owner`
    bool fork;
    std::string authorization;
  };
  const Case cases[] = {
      {"the caller's key", "bob", std::nullopt, false, "Bearer sk-bob"},
      {"the owner's key without a caller", std::nullopt, "user:bob", false, "Bearer sk-bob"},
      {"a caller without a key", "carol", "user:bob", false, "Bearer sk-pool-one"},
      {"no one to act for", std::nullopt, std::nullopt, false, "Bearer sk-pool-one"},
      {"a fork drops its caller", "bob", std::nullopt, true, "Bearer sk-pool-one"},
  };
  int n = 0;
  for (const Case& c : cases) {
    auto m = manifest("keyed" + std::to_string(n++));
    m.model.provider = "openai";
    m.model.api_key_env.reset();
    m.owner = c.owner;
    auto id = kernel_->spawn_radur(m);
    ASSERT_TRUE(id) << id.error().display();
    SendOptions options;
    if (c.caller) options.caller_user = types::UserId::from_name(*c.caller);
    options.fork = c.fork;
    server_.enqueue_chat("ok");
    ASSERT_TRUE(kernel_->send_message_full(*id, "Hi", options)) << c.label;
    EXPECT_EQ(server_.turn_requests().back().header("authorization"), c.authorization) << c.label;
  }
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
