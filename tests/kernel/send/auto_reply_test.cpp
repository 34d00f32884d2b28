// The kernel's auto-reply engine, built at boot from `[auto_reply]`: its
// copy of the section and the size of its permit pool.

#include "kernel/send/auto_reply.h"

#include <gtest/gtest.h>

#include "kernel/kernel_fixture.h"
#include "support/write_file.h"

namespace corvexa::kernel {
namespace {

// How many permits the pool gives before it would block.
std::size_t free_permits(AutoReplyEngine::Permits& permits) {
  std::size_t taken = 0;
  while (taken < 100 && permits.try_acquire()) ++taken;
  for (std::size_t i = 0; i < taken; ++i) permits.release();
  return taken;
}

class AutoReplyBoot : public testing::KernelTest {};

TEST_F(AutoReplyBoot, TheEngineTakesTheBootSectionAndAtLeastOnePermit) {
  EXPECT_EQ(kernel_->auto_reply().config(), types::AutoReplyConfig{});
  EXPECT_EQ(free_permits(*kernel_->auto_reply().permits()), 3u);

  boot_kernel("[auto_reply]\nenabled = true\nmax_concurrent = 0\ntimeout_secs = 5\nsuppress_patterns = []\n");
  const auto& engine = kernel_->auto_reply();
  EXPECT_TRUE(engine.config().enabled);
  EXPECT_EQ(engine.config().max_concurrent, 0u);
  EXPECT_EQ(engine.config().timeout_secs, 5u);
  EXPECT_TRUE(engine.config().suppress_patterns.empty());
  EXPECT_EQ(free_permits(*engine.permits()), 1u);

  // A reload leaves the running engine as it was built: the section needs a
  // restart, so the live configuration keeps it too.
  testing::write_file(home_ / "config.toml", "[auto_reply]\nmax_concurrent = 7\n");
  const auto plan = kernel_->reload_config();
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->config_swapped);
  EXPECT_EQ(plan->restart_reasons, std::vector<std::string>{"auto_reply changed (restart required)"});
  EXPECT_EQ(types::auto_reply_config_of(kernel_->config_snapshot()->auto_reply)->max_concurrent, 0u);
  EXPECT_EQ(kernel_->auto_reply().config().max_concurrent, 0u);
  EXPECT_EQ(free_permits(*kernel_->auto_reply().permits()), 1u);
}

}  // namespace
}  // namespace corvexa::kernel
