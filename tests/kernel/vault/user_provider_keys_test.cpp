// A user's provider keys in the vault: stored under the exact provider
// given, listed by provider name only and for that user alone, removed
// without error when absent.

#include <gtest/gtest.h>

#include "kernel/vault/user_provider_keys.h"
#include "support/fake_ports.h"

namespace corvexa::kernel {
namespace {

TEST(UserProviderKeys, StoredListedAndRemovedPerUserAndExactProvider) {
  testing::FakeVaultPort vault;
  const auto alice = types::UserId::from_name("alice");
  const auto other = types::UserId::from_name("someone else");

  for (const auto& [provider, key, error] : {std::tuple{"   ", "sk", "provider must not be empty"},
                                             std::tuple{"openai", "", "api key must not be empty"}}) {
    auto refused = set_user_provider_key(vault, alice, provider, key);
    ASSERT_FALSE(refused) << provider;
    EXPECT_NE(refused.error().display().find(error), std::string::npos) << refused.error().display();
  }
  ASSERT_TRUE(set_user_provider_key(vault, alice, "openai", " "));
  ASSERT_TRUE(set_user_provider_key(vault, alice, "anthropic", "sk-a"));
  ASSERT_TRUE(set_user_provider_key(vault, alice, " groq ", "sk-g"));
  ASSERT_TRUE(set_user_provider_key(vault, other, "mistral", "sk-m"));
  // Another user's entries never show, even under a name that begins with
  // this user's id.
  vault.secrets[std::string(kUserProviderKeyPrefix) + "/" + alice.to_string() + "0/xai"] = "sk-x";

  EXPECT_EQ(vault.secrets.at(user_provider_key_name(alice, " groq ")), "sk-g");
  EXPECT_EQ(vault.secrets.at("user_provider_key/" + alice.to_string() + "/openai"), " ");
  EXPECT_EQ(list_user_provider_keys(vault, alice), (std::vector<std::string>{" groq ", "anthropic", "openai"}));

  EXPECT_EQ(remove_user_provider_key(vault, alice, "OpenAI"), false);
  EXPECT_EQ(remove_user_provider_key(vault, alice, "openai"), true);
  EXPECT_EQ(list_user_provider_keys(vault, alice), (std::vector<std::string>{" groq ", "anthropic"}));
  EXPECT_EQ(list_user_provider_keys(vault, other), (std::vector<std::string>{"mistral"}));
}

}  // namespace
}  // namespace corvexa::kernel
