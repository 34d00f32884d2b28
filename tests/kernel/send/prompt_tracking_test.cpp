// Every turn hands the agent's system prompt to the prompt store, which keeps
// a new active version only when the prompt changed, and only while prompt
// intelligence is on.

#include <gtest/gtest.h>

#include "core/digest.h"
#include "kernel/kernel_fixture.h"
#include "memory/versions/prompt_store.h"

namespace corvexa::kernel {
namespace {

class PromptTracking : public testing::KernelTest {
 protected:
  std::vector<types::PromptVersion> versions(const types::RadurId& id) const {
    auto list = memory::PromptStore(kernel_->memory_substrate()->pool()).list_prompt_versions(id);
    EXPECT_TRUE(list) << list.error().display();
    return list ? *list : std::vector<types::PromptVersion>{};
  }
  void set_prompt(const types::RadurId& id, std::string prompt) {
    ASSERT_TRUE(kernel_->radur_registry().update(id, [&](types::RadurEntry& e) { e.manifest.model.system_prompt = prompt; }));
  }
};

TEST_F(PromptTracking, AChangedPromptBecomesTheNextActiveVersion) {
  boot_kernel("[prompt_intelligence]\nenabled = true\n");
  const auto id = spawn("scribe");
  set_prompt(id, "You write letters.");
  blocking_turn_request(id, "one");
  blocking_turn_request(id, "two");  // the same prompt: nothing new
  auto list = versions(id);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].version, 1u);
  EXPECT_TRUE(list[0].is_active);
  EXPECT_EQ(list[0].created_by, "auto");
  EXPECT_EQ(list[0].description, "Auto-tracked v1");
  // The prompt as the turn built it, the agent's own text first.
  EXPECT_TRUE(list[0].system_prompt.starts_with("You write letters.")) << list[0].system_prompt.substr(0, 80);
  EXPECT_EQ(list[0].content_hash, core::sha256_hex(list[0].system_prompt));

  set_prompt(id, "You write letters!");
  blocking_turn_request(id, "three");
  list = versions(id);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].version, 2u);
  EXPECT_TRUE(list[0].is_active);
  EXPECT_FALSE(list[1].is_active);
}

TEST_F(PromptTracking, NothingIsKeptWhilePromptIntelligenceIsOff) {
  const auto id = spawn("scribe");
  blocking_turn_request(id, "one");
  EXPECT_TRUE(versions(id).empty());
}

}  // namespace
}  // namespace corvexa::kernel
