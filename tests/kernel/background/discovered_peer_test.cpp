// Models a cloud provider lists when it is probed take what the catalogue's
// curated entry of the same model knows: tier, name, limits and list prices
// in the currency the provider bills in. A listed model without such a peer
// stays unknown, an entry priced in another currency is repriced (at boot
// and at each probe), and a local runtime's models are free.

#include <gtest/gtest.h>

#include <string>

#include "kernel/background/local_provider_probe.h"
#include "kernel/background/provider_probe.h"
#include "kernel/kernel_fixture.h"

namespace corvexa::kernel {
namespace {

using testing::FakeOpenAiServer;

class DiscoveredPeerTest : public testing::KernelTest {
 protected:
  void SetUp() override {
    testing::write_file(home_ / "providers" / "anthropic.toml",
                        "[provider]\nid = \"anthropic\"\n\n"
                        "[[models]]\nid = \"claude-sonnet-4-20250514\"\ndisplay_name = \"Claude Sonnet 4\"\n"
                        "tier = \"smart\"\ncontext_window = 200000\nmax_output_tokens = 64000\n"
                        "input_cost_per_m = 3.0\noutput_cost_per_m = 15.0\n");
    // The kernel's own probe pass finds nothing at this address; the test
    // probes the fake server itself.
    const std::string url = "http://127.0.0.1:9/v1";
    // The brand gateway bills in rubles; its curated row still carries dollars.
    testing::write_file(home_ / "providers" / "gateways.toml",
                        "[provider]\nid = \"ostrel\"\nbase_url = \"" + url + "\"\ndiscover_models = true\n\n"
                        "[[models]]\nid = \"claude-sonnet-4-20250514\"\ndisplay_name = \"Sonnet via gateway\"\n"
                        "tier = \"smart\"\ncontext_window = 1\nmax_output_tokens = 1\n"
                        "input_cost_per_m = 9.0\noutput_cost_per_m = 9.0\ncurrency = \"USD\"\n");
    testing::write_file(home_ / "providers" / "relay.toml",
                        "[provider]\nid = \"relay\"\nbase_url = \"" + url + "\"\ndiscover_models = true\n");
    testing::write_file(home_ / "providers" / "ollama.toml",
                        "[provider]\nid = \"ollama\"\nbase_url = \"" + url + "\"\nkey_required = false\n");
    boot_kernel("[fx]\nrub_per_usd = 100.0\n");
  }

  // Answers the provider's listing (Ollama's tags, else an OpenAI-style
  // list) with `listed`, and probes it.
  void probe(const std::string& provider, const std::vector<std::string>& listed) {
    const bool ollama = provider == "ollama";
    Json data = Json::array();
    for (const auto& id : listed) data.push_back(Json{{ollama ? "name" : "id", id}});
    server_.enqueue_json(Json{{ollama ? "models" : "data", data}});
    const core::http::HttpClient client(background::probe_client_options());
    const auto url = "http://127.0.0.1:" + std::to_string(server_.port()) + "/v1";
    const auto result = background::probe_and_update_local_provider(*kernel_, client, provider, url, false, {});
    ASSERT_TRUE(result.reachable) << result.error_message.value_or("");
  }

  const types::ModelCatalogEntry* entry(std::string_view provider, std::string_view id) const {
    for (const auto& m : catalog_->models()) {
      if (m.provider == provider && m.id == id) return &m;
    }
    return nullptr;
  }

  std::shared_ptr<const runtime::catalog::ModelCatalog> catalog_;
};

TEST_F(DiscoveredPeerTest, ListedModelsTakeTheirCuratedPeerInTheProvidersBillingCurrency) {
  // At boot the gateway's dollar row is already re-expressed in rubles.
  catalog_ = kernel_->model_catalog();
  const auto* gateway_row = entry("ostrel", "claude-sonnet-4-20250514");
  ASSERT_NE(gateway_row, nullptr);
  EXPECT_EQ(gateway_row->currency, "RUB");
  EXPECT_DOUBLE_EQ(gateway_row->input_cost_per_m, 300.0);

  probe("ollama", {"qwen2.5:7b"});
  probe("relay", {"anthropic/claude-sonnet-4-20250514", "mystery-model-1"});
  probe("ostrel", {"anthropic/claude-sonnet-4", "CLAUDE-SONNET-4-20250514"});
  catalog_ = kernel_->model_catalog();

  struct Case {
    std::string provider;
    std::string id;
    types::ModelTier tier;
    std::string display_name;
    std::uint64_t context_window;
    std::string currency;
    double input;
    double output;
    bool pricing_known;
  };
  const Case cases[] = {
      // A gateway's spelling of a curated model: the peer's row, in dollars.
      {"relay", "anthropic/claude-sonnet-4-20250514", types::ModelTier::Smart, "Claude Sonnet 4", 200000, "USD", 3.0,
       15.0, true},
      // Nothing curated matches: a balanced model of unknown prices.
      {"relay", "mystery-model-1", types::ModelTier::Balanced, "mystery-model-1", 0, "USD", 0.0, 0.0, false},
      // The ruble gateway: the peer's dollars converted at 100 rubles each.
      {"ostrel", "anthropic/claude-sonnet-4", types::ModelTier::Smart, "Claude Sonnet 4", 200000, "RUB", 300.0,
       1500.0, true},
      // Its own curated row, listed in other letter case, is not added again
      // but repriced from the peer into rubles.
      {"ostrel", "claude-sonnet-4-20250514", types::ModelTier::Smart, "Sonnet via gateway", 1, "RUB", 300.0, 1500.0,
       true},
      // A model served on this machine is free and never takes a cloud peer.
      {"ollama", "qwen2.5:7b", types::ModelTier::Local, "qwen2.5:7b (ollama)", 0, "USD", 0.0, 0.0, true},
  };
  for (const Case& c : cases) {
    const auto* found = entry(c.provider, c.id);
    ASSERT_NE(found, nullptr) << c.provider << "/" << c.id;
    EXPECT_EQ(found->tier, c.tier) << c.id;
    EXPECT_EQ(found->display_name, c.display_name) << c.id;
    EXPECT_EQ(found->context_window, c.context_window) << c.id;
    EXPECT_EQ(found->currency, c.currency) << c.id;
    EXPECT_DOUBLE_EQ(found->input_cost_per_m, c.input) << c.id;
    EXPECT_DOUBLE_EQ(found->output_cost_per_m, c.output) << c.id;
    EXPECT_EQ(found->pricing_known, c.pricing_known) << c.id;
  }
  EXPECT_EQ(entry("ostrel", "CLAUDE-SONNET-4-20250514"), nullptr);
}

}  // namespace
}  // namespace corvexa::kernel
