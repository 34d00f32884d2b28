// The brand gateway's seeded provider file: written once into a home without
// one, read by the catalogue as the gateway and its two starter models, and
// never written over what the operator keeps at its path.

#include "runtime/catalog/provider_seed.h"

#include <gtest/gtest.h>

#include "core/fs.h"
#include "runtime/catalog/model_catalog.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::runtime::catalog {
namespace {

TEST(ProviderSeed, AFreshHomeGetsTheGatewayAndItsStarterModels) {
  testing::TempDir home;
  ASSERT_TRUE(seed_ostrel_provider(home.path()).has_value());
  const auto catalog = ModelCatalog::from_home(home.path());
  const auto* gateway = catalog.get_provider("ostrel");
  ASSERT_NE(gateway, nullptr);
  EXPECT_EQ(gateway->display_name, "Ostrel AI");
  EXPECT_EQ(gateway->api_key_env, "OSTREL_API_KEY");
  EXPECT_TRUE(gateway->base_url.ends_with("/v1"));
  EXPECT_TRUE(gateway->discover_models);
  const auto models = catalog.models_by_provider("ostrel");
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0]->id, "Qwen3.8-Flash");
  EXPECT_EQ(models[1]->display_name, "GLM 5.3 Flash");
  EXPECT_EQ(models[1]->currency, "RUB");
  EXPECT_FALSE(models[1]->pricing_known);
}

TEST(ProviderSeed, WhatTheOperatorKeepsAtThePathIsLeftAlone) {
  testing::TempDir edited;
  testing::write_file(edited.path() / "providers" / "ostrel.toml", "# mine\n");
  ASSERT_TRUE(seed_ostrel_provider(edited.path()).has_value());
  EXPECT_EQ(core::read_file(edited.path() / "providers" / "ostrel.toml").value_or(""), "# mine\n");

  testing::TempDir folder;
  std::filesystem::create_directories(folder.path() / "providers" / "ostrel.toml");
  EXPECT_TRUE(seed_ostrel_provider(folder.path()).has_value()) << "a folder at the path stops the seeding";

  testing::TempDir blocked;
  testing::write_file(blocked.path() / "providers", "a file where the folder goes");
  EXPECT_FALSE(seed_ostrel_provider(blocked.path()).has_value());
}

}  // namespace
}  // namespace corvexa::runtime::catalog
