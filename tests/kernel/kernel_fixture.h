#pragma once

// A kernel booted on a temporary home, an OpenAI-compatible fake provider,
// and an agent manifest that talks to it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kernel/boot/boot.h"
#include "kernel/corvexa_kernel.h"
#include "support/fake_openai_server.h"
#include "support/fake_provider_manifest.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/write_file.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::testing {

class KernelTest : public ::testing::Test {
 protected:
  // The key variable the test agent names; not one the server uses itself.
  static constexpr std::string_view kAgentKeyEnv = "KERNEL_TEST_AGENT_KEY";

  void SetUp() override { boot_kernel(); }
  void TearDown() override {
    if (kernel_) kernel_->shutdown();
  }

  // Boots (or boots again) on the same home; `config_toml` is written first
  // when given.
  void boot_kernel(const std::string& config_toml = {}) {
    if (kernel_) {
      kernel_->shutdown();
      kernel_.reset();
    }
    if (!config_toml.empty()) write_file(home_ / "config.toml", config_toml);
    auto booted = kernel::boot(home_.path());
    ASSERT_TRUE(booted) << booted.error().display();
    kernel_ = *booted;
  }

  types::RadurManifest manifest(std::string name = "helper") const {
    return testing::fake_provider_manifest(std::move(name), server_.base_url(), kAgentKeyEnv);
  }

  types::RadurId spawn(std::string name = "helper") {
    auto id = kernel_->spawn_radur(manifest(std::move(name)));
    EXPECT_TRUE(id) << id.error().display();
    return id ? *id : types::RadurId::random();
  }

  TempDir home_;
  ScopedEnv env_{{kAgentKeyEnv, "sk-agent"}, {"CORVEXA_CONFIG_PATH", std::nullopt}};
  FakeOpenAiServer server_;
  std::shared_ptr<kernel::CorvexaKernel> kernel_;
};

}  // namespace corvexa::testing
