// The checks that end the boot: routing tables whose tier models the
// catalogue lacks are reported, agent by agent and for the configuration's
// default, and the boot still succeeds.

#include "kernel/boot/closing_checks.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kernel/kernel_fixture.h"
#include "support/log_capture.h"
#include "support/write_file.h"

namespace corvexa::kernel {
namespace {

using testing::KernelTest;
using testing::LogCapture;

// A provider catalogue file holding the one model `id`.
std::string catalogue_of(std::string_view provider, std::string_view id) {
  return fmt::format(
      "[provider]\nid = \"{}\"\n\n[[models]]\nid = \"{}\"\ndisplay_name = \"{}\"\ntier = \"smart\"\n"
      "context_window = 128000\nmax_output_tokens = 16384\ninput_cost_per_m = 1.0\noutput_cost_per_m = 2.0\n",
      provider, id, id);
}

TEST_F(KernelTest, BootWarnsOfEveryRoutingTierModelTheCatalogueLacks) {
  testing::write_file(home_ / "providers" / "fake.toml", catalogue_of("fake-local", "known-model"));
  auto routed = manifest("router");
  routed.routing = types::ModelRoutingConfig{"known-model", "lost-model", "lost-model", 100, 500};
  ASSERT_TRUE(kernel_->spawn_radur(routed));

  LogCapture log(core::log::Level::Warn);
  ASSERT_NO_FATAL_FAILURE(boot_kernel(
      "[default_routing]\nsimple_model = \"lost-default\"\nmedium_model = \"known-model\"\n"
      "complex_model = \"known-model\"\nsimple_threshold = 100\ncomplex_threshold = 500\n"));
  const std::string text = log.text();
  // Both tiers naming the lost model are reported; the known one is not.
  const std::string lost = "Model 'lost-model' not found in catalog";
  const auto first = text.find(lost);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find(lost, first + lost.size()), std::string::npos) << "one warning per tier: " << text;
  EXPECT_NE(text.find("router"), std::string::npos) << "the warning names the agent: " << text;
  EXPECT_NE(text.find("Model 'lost-default' not found in catalog"), std::string::npos) << text;
  EXPECT_EQ(text.find("Model 'known-model'"), std::string::npos) << text;
  EXPECT_TRUE(kernel_->radur_registry().find_by_name("router")) << "the agent keeps its routing and runs";
}

TEST(RoutingModelWarnings, ListTheMissingTiersInOrder) {
  const auto catalog = runtime::catalog::ModelCatalog::from_sources({{catalogue_of("p", "mid"), "p.toml"}}, std::nullopt);
  const types::ModelRoutingConfig routing{"small", "mid", "large", 100, 500};
  EXPECT_EQ(routing_model_warnings(routing, catalog),
            (std::vector<std::string>{"Model 'small' not found in catalog", "Model 'large' not found in catalog"}));
  EXPECT_TRUE(routing_model_warnings(types::ModelRoutingConfig{"mid", "mid", "mid", 1, 2}, catalog).empty());
}

}  // namespace
}  // namespace corvexa::kernel
