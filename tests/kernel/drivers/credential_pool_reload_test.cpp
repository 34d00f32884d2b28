// The kernel's credential pools across a configuration reload: a reload
// that leaves `[[credential_pools]]` as it was keeps every pool with the
// state of its keys (a refused key stays refused), one that changes the
// section builds the pools anew from it.

#include <gtest/gtest.h>

#include <string>

#include "kernel/kernel_fixture.h"
#include "llm/credential_pool.h"

namespace corvexa::kernel {
namespace {

constexpr std::string_view kPooledProvider = "pooled-provider";

std::string pool_config(std::string_view extra_key, std::string_view unrelated) {
  std::string text = std::string(unrelated) +
                     "[[credential_pools]]\nprovider = \"pooled-provider\"\n\n"
                     "[[credential_pools.keys]]\napi_key_env = \"RELOAD_POOL_A\"\nlabel = \"a\"\npriority = 2\n\n"
                     "[[credential_pools.keys]]\napi_key_env = \"RELOAD_POOL_B\"\nlabel = \"b\"\npriority = 1\n";
  if (!extra_key.empty()) {
    text += "\n[[credential_pools.keys]]\napi_key_env = \"" + std::string(extra_key) + "\"\nlabel = \"c\"\n";
  }
  return text;
}

class CredentialPoolReloadTest : public testing::KernelTest {
 protected:
  void SetUp() override { boot_kernel(pool_config("", "")); }

  llm::CredentialPoolSummary summary() const {
    const auto all = kernel_->credential_pool_summaries();
    const auto found = all.find(std::string(kPooledProvider));
    EXPECT_NE(found, all.end());
    return found == all.end() ? llm::CredentialPoolSummary{} : found->second;
  }

  // Refuses key "a" as a 401 answer from the provider would.
  void refuse_first_key() {
    const auto pools = kernel_->driver_wiring().pools;
    ASSERT_TRUE(pools);
    pools->at(std::string(kPooledProvider))->handle_driver_error("key-a", llm::LlmError::api(401, "bad key"));
  }

  testing::ScopedEnv keys_{{"RELOAD_POOL_A", "key-a"}, {"RELOAD_POOL_B", "key-b"}, {"RELOAD_POOL_C", "key-c"}};
};

TEST_F(CredentialPoolReloadTest, ARefusedKeyStaysRefusedUntilThePoolSectionChanges) {
  ASSERT_EQ(summary().total_count, 2u);
  refuse_first_key();
  ASSERT_EQ(summary().available_count, 1u);

  struct Step {
    std::string label;
    std::string config;
    std::size_t total;
    std::size_t available;
  };
  const std::vector<Step> steps = {
      {"an unrelated change keeps the pool", pool_config("", "radur_max_iterations = 7\n\n"), 2, 1},
      {"a changed pool section rebuilds it", pool_config("RELOAD_POOL_C", "radur_max_iterations = 7\n\n"), 3, 3},
  };
  for (const Step& step : steps) {
    testing::write_file(home_ / "config.toml", step.config);
    auto reloaded = kernel_->reload_config();
    ASSERT_TRUE(reloaded) << step.label << ": " << reloaded.error().display();
    const auto pool = summary();
    EXPECT_EQ(pool.total_count, step.total) << step.label;
    EXPECT_EQ(pool.available_count, step.available) << step.label;
  }
  EXPECT_EQ(kernel_->config_snapshot()->radur_max_iterations, 7u);
}

}  // namespace
}  // namespace corvexa::kernel
