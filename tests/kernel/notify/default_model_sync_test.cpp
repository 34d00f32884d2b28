#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kernel/kernel_fixture.h"

namespace corvexa::kernel {
namespace {

using testing::KernelTest;

class DefaultModelSyncTest : public KernelTest {
 protected:
  types::RadurId spawn_on(std::string name, std::string provider, std::string model,
                          void (*edit)(types::ModelConfig&) = nullptr) {
    types::RadurManifest m;
    m.name = std::move(name);
    m.model.provider = std::move(provider);
    m.model.model = std::move(model);
    if (edit != nullptr) edit(m.model);
    auto id = kernel_->spawn_radur(std::move(m));
    EXPECT_TRUE(id) << id.error().display();
    return id ? *id : types::RadurId::random();
  }

  std::pair<std::string, std::string> live(const types::RadurId& id) {
    const auto entry = kernel_->radur_registry().get(id);
    return entry ? std::pair{entry->manifest.model.provider, entry->manifest.model.model} : std::pair<std::string, std::string>{};
  }
};

// Only agents that followed the old default provider (and model, when one is
// named) move; agents pinned by a key variable, a base URL, their own
// manifest file, the "default" spelling or the name "assistant" stay.
TEST_F(DefaultModelSyncTest, OnlyTheAgentsThatFollowedTheOldDefaultMove) {
  const auto follower = spawn_on("follower", "openrouter", "org/free-a");
  const auto other_model = spawn_on("other-model", "openrouter", "org/paid-b");
  const auto own_key = spawn_on("own-key", "openrouter", "org/free-a", [](types::ModelConfig& m) { m.api_key_env = "OPENROUTER_API_KEY"; });
  const auto own_url = spawn_on("own-url", "openrouter", "org/free-a",
                                [](types::ModelConfig& m) { m.base_url = "http://127.0.0.1:1/v1"; });
  const auto follows_default = spawn_on("follows-default", "default", "default");
  const auto other_provider = spawn_on("elsewhere", "groq", "org/free-a");

  types::DefaultModelConfig next;
  next.provider = "openrouter";
  next.model = "org/free-c";
  next.api_key_env = "";
  next.base_url = "http://gateway.invalid/v1";
  EXPECT_TRUE(kernel_->sync_default_model_agents("openrouter", std::string("org/free-a"), next).empty());

  EXPECT_EQ(live(follower), (std::pair<std::string, std::string>{"openrouter", "org/free-c"}));
  EXPECT_EQ(live(other_model).second, "org/paid-b");
  EXPECT_EQ(live(own_key).second, "org/free-a");
  EXPECT_EQ(live(own_url).second, "org/free-a");
  EXPECT_EQ(live(follows_default), (std::pair<std::string, std::string>{"default", "default"}));
  EXPECT_EQ(live(other_provider).first, "groq");
  // A default without a key variable lends nothing else, not even its URL.
  const auto stored = stored_agent(follower);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->manifest.model.model, "org/free-c");
  EXPECT_FALSE(stored->manifest.model.base_url);

  // Without an old model every agent of the old provider moves.
  next.model = "org/free-d";
  EXPECT_TRUE(kernel_->sync_default_model_agents("openrouter", std::nullopt, next).empty());
  EXPECT_EQ(live(other_model).second, "org/free-d");
  EXPECT_EQ(live(follower).second, "org/free-d");
  EXPECT_EQ(live(own_key).second, "org/free-a");
}

// With a key variable the stored record is completed from the default,
// keeping what the agent has of its own; the live entry gets only the
// provider and model.
TEST_F(DefaultModelSyncTest, AKeyedDefaultCompletesTheStoredRecord) {
  const auto agent = spawn_on("mover", "ollama", "", [](types::ModelConfig& m) {
    m.extra_params["temperature_hint"] = "mine";
  });
  types::DefaultModelConfig next;
  next.provider = "openai";
  next.model = "gpt-4o-mini";
  next.api_key_env = "OPENAI_API_KEY";
  next.base_url = "https://api.openai.com/v1";
  next.context_window = 64000;
  next.extra_keys["temperature_hint"] = core::serde::Value::string("theirs");
  next.extra_keys["region"] = core::serde::Value::string("eu");
  EXPECT_TRUE(kernel_->sync_default_model_agents("ollama", std::nullopt, next).empty());

  const auto entry = kernel_->radur_registry().get(agent);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->manifest.model.provider, "openai");
  EXPECT_FALSE(entry->manifest.model.api_key_env);
  const auto stored = stored_agent(agent);
  ASSERT_TRUE(stored);
  const auto& model = stored->manifest.model;
  EXPECT_EQ(model.model, "gpt-4o-mini");
  EXPECT_EQ(model.api_key_env, "OPENAI_API_KEY");
  EXPECT_EQ(model.base_url, "https://api.openai.com/v1");
  EXPECT_EQ(model.context_window, 64000u);
  EXPECT_EQ(model.extra_params.at("temperature_hint"), "mine");
  EXPECT_EQ(model.extra_params.at("region"), "eu");
}

}  // namespace
}  // namespace corvexa::kernel
