// The auxiliary client's resolution of one side task: which entries of the
// configured chain become drivers (in order, names expanded), and when the
// primary driver is answered instead.

#include "runtime/catalog/aux_client.h"

#include <gtest/gtest.h>

#include "runtime/catalog/model_catalog.h"
#include "support/scripted_driver.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::catalog;
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Case {
  std::string label;
  std::vector<std::string> chain;  // none configured when empty
  std::vector<std::string> allowed;
  bool suppress_alpha = false;
  Pairs resolved;  // empty: the primary driver is answered
};

class AuxResolve : public ::testing::TestWithParam<Case> {};

TEST_P(AuxResolve, BuildsTheUsableEntriesInOrder) {
  const Case& c = GetParam();
  auto config = std::make_shared<types::KernelConfig>();
  // OpenAI-compatible endpoints the factory builds without a key.
  config->provider_urls["alpha"] = "http://127.0.0.1:9/v1";
  config->provider_urls["beta"] = "http://127.0.0.1:9/v1";
  if (!c.chain.empty()) config->llm.auxiliary[types::AuxTask::Fold] = c.chain;
  config->providers.allowed = c.allowed;
  auto catalog = std::make_shared<ModelCatalog>();
  if (c.suppress_alpha) catalog->suppress_provider("alpha");
  auto primary = std::make_shared<testing::ScriptedDriver>(std::vector<testing::Attempt>{});
  const AuxClient client = AuxClient(config, primary).with_model_catalog(catalog);

  const AuxResolution r = client.resolve(types::AuxTask::Fold);
  EXPECT_EQ(r.resolved, c.resolved);
  EXPECT_EQ(r.used_primary, c.resolved.empty());
  EXPECT_EQ(r.driver == primary, c.resolved.empty());
  // Another task with nothing configured always gets the primary driver.
  EXPECT_TRUE(client.resolve(types::AuxTask::Title).used_primary);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, AuxResolve,
    ::testing::Values(
        Case{"nothing_configured", {}, {}, false, {}},
        Case{"trimmed", {" alpha : small-1 ", "beta:large"}, {}, false, {{"alpha", "small-1"}, {"beta", "large"}}},
        Case{"malformed_skipped", {"alpha", ":large", "beta:", "beta:llama3:8b"}, {}, false, {{"beta", "llama3:8b"}}},
        Case{"unknown_provider_skipped", {"nowhere:model", "beta:large"}, {}, false, {{"beta", "large"}}},
        Case{"allow_list_blocks", {"alpha:small", "beta:large"}, {"beta"}, false, {{"beta", "large"}}},
        Case{"suppressed_skipped", {"alpha:small"}, {}, true, {}},
        Case{"duplicates_kept", {"beta:large", "beta:large"}, {}, false, {{"beta", "large"}, {"beta", "large"}}}),
    [](const auto& info) { return info.param.label; });

TEST(AuxModelNames, OnlyTheShortAnthropicNamesAreWrittenOut) {
  EXPECT_EQ(expand_aux_model("anthropic", "sonnet"), "claude-3-5-sonnet-latest");
  EXPECT_EQ(expand_aux_model("anthropic", "haiku"), "claude-3-5-haiku-latest");
  EXPECT_EQ(expand_aux_model("anthropic", "opus"), "claude-3-opus-latest");
  EXPECT_EQ(expand_aux_model("anthropic", "Sonnet"), "Sonnet");
  EXPECT_EQ(expand_aux_model("openai", "sonnet"), "sonnet");
}

}  // namespace
}  // namespace corvexa::runtime
