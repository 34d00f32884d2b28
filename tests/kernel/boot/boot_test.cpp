#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "kernel/boot/boot_stages.h"
#include "kernel/drivers/stub_driver.h"
#include "kernel/kernel_fixture.h"

namespace corvexa::kernel {
namespace {

namespace fs = std::filesystem;
using testing::KernelTest;

TEST_F(KernelTest, BootPreparesAnEmptyHome) {
  EXPECT_EQ(kernel_->home_dir(), home_.path());
  EXPECT_EQ(kernel_->config_path(), home_ / "config.toml");
  EXPECT_EQ(kernel_->data_dir(), home_ / "data");
  EXPECT_TRUE(fs::is_regular_file(home_ / "data" / "corvexa.db"));
  for (const auto* dir : {"workspaces", "workspaces/agents", "workspaces/hands"}) {
    EXPECT_TRUE(fs::is_directory(home_ / dir)) << dir;
  }
  EXPECT_EQ(fs::status(home_ / "data").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(kernel_->radur_registry().count(), 0u);
  // No key for the default provider: the stub driver answers.
  EXPECT_FALSE(kernel_->default_driver()->is_configured());
}

TEST_F(KernelTest, BootSweepsLeftoversAndAppliesEnvironmentOverrides) {
  testing::write_file(home_ / "transient" / "mission-1" / "f.txt", "x");
  testing::write_file(home_ / "daemon.log", "old");
  testing::ScopedEnv env{{"CORVEXA_API_KEY", " abc "}, {"RADUR_OSTREL_LISTEN", "127.0.0.1:9"}};
  boot_kernel("api_key = \"from-file\"\n");
  EXPECT_TRUE(fs::is_empty(home_ / "transient"));
  EXPECT_FALSE(fs::exists(home_ / "daemon.log"));
  EXPECT_EQ(kernel_->config_snapshot()->api_key, "abc");
  EXPECT_EQ(kernel_->config_snapshot()->api_listen, "127.0.0.1:9");
}

TEST_F(KernelTest, BlankApiKeyVariableKeepsTheConfiguredKey) {
  testing::ScopedEnv env{{"CORVEXA_API_KEY", "   "}};
  boot_kernel("api_key = \"from-file\"\n");
  EXPECT_EQ(kernel_->config_snapshot()->api_key, "from-file");
}

TEST_F(KernelTest, BootRefusals) {
  struct Case {
    std::string config;
    std::string_view text;
  };
  const Case cases[] = {
      {"[memory]\nvector_backend = \"HTTP\"\n", "Boot failed: Unknown vector_backend: \"HTTP\""},
      {"[memory]\nvector_backend = \"http\"\n", "Boot failed: vector_backend = \"http\" requires vector_store_url"},
      {"api_listen = [\n", ""},  // a configuration that does not read
  };
  for (const auto& c : cases) {
    testing::write_file(home_ / "config.toml", c.config);
    auto booted = boot(home_.path());
    ASSERT_FALSE(booted) << c.config;
    if (!c.text.empty()) {
      EXPECT_EQ(booted.error().display(), c.text);
    } else {
      ASSERT_NE(booted.error().corvexa(), nullptr);
      EXPECT_EQ(booted.error().corvexa()->kind(), types::CorvexaError::Kind::Config);
    }
  }
}

TEST(BootStages, LaterSubsystemsKeepTheirPlaceInTheOrder) {
  std::vector<std::string_view> names;
  for (const auto& s : boot_stages()) names.push_back(s.name);
  auto at = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(at("memory_substrate"), at("default_driver_chain"));
  EXPECT_LT(at("default_driver_chain"), at("assembly"));
  EXPECT_LT(at("assembly"), at("agent_restoration"));
  EXPECT_LT(at("agent_restoration"), at("default_assistant"));
  for (const auto* later : {"skills", "hands", "mcp_servers", "channels", "workflows"}) {
    EXPECT_LT(at(later), static_cast<long>(names.size())) << later;
  }
}

TEST(KernelErrorText, EachVariantShowsItsText) {
  EXPECT_EQ(KernelError(types::CorvexaError::radur_not_found("x")).display(),
            types::CorvexaError::radur_not_found("x").display());
  EXPECT_EQ(KernelError(KernelError::Hand{"no hand"}).display(), "no hand");
  EXPECT_EQ(KernelError(KernelError::WasmSandbox{"WASM execution failed: t"}).display(),
            "WASM execution failed: WASM execution failed: t");
  EXPECT_EQ(KernelError(KernelError::Python{"timeout"}).display(), "Python execution failed: timeout");
  EXPECT_EQ(KernelError(KernelError::Backpressure{""}).display(), "Backpressure: ");
}

TEST(StubDriverTest, FailsWithTheMissingKeyText) {
  StubDriver stub;
  auto r = stub.complete({});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find(kNoProviderConfigured), std::string::npos);
  EXPECT_FALSE(stub.is_configured());
}

}  // namespace
}  // namespace corvexa::kernel
