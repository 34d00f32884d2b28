// The per-agent invocation caps: sized once from the manifest (a persistent
// session is held to one) or the configuration, shared by every caller, and
// a wake turn for a finished asynchronous task takes one of its permits.

#include <gtest/gtest.h>

#include <thread>

#include "kernel/kernel_fixture.h"
#include "kernel/send/radur_concurrency.h"

namespace corvexa::kernel {
namespace {

// An empty max_concurrent means the manifest says nothing, which differs from zero: zero yields 1
// even with a default of 5, while an empty value takes the default.
struct SizeCase {
  std::string name;
  std::optional<std::uint32_t> max_concurrent;
  types::SessionMode mode;
  std::size_t default_per_radur;
  std::size_t expected;
};

class ConcurrencySize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ConcurrencySize, FollowsTheManifestThenTheConfiguration) {
  const auto& c = GetParam();
  types::RadurEntry entry;
  entry.manifest.max_concurrent_invocations = c.max_concurrent;
  entry.manifest.session_mode = c.mode;
  types::KernelConfig config;
  config.queue.concurrency.default_per_radur = c.default_per_radur;
  // A number in the manifest is clamped by the session mode, so 4 gives 1 for a persistent session
  // and 4 for new ones. The default is not clamped that way: unset with a default of 3 stays 3
  // even when persistent. Zero from either source becomes 1.
  EXPECT_EQ(radur_concurrency_size(&entry, config), c.expected);
}

using M = types::SessionMode;
// The last argument names each instance after its case. GoogleTest takes only letters, digits and
// underscores there, and the names must differ.
INSTANTIATE_TEST_SUITE_P(Cases, ConcurrencySize,
                         ::testing::Values(SizeCase{"PersistentClampedToOne", 4, M::Persistent, 3, 1},
                                           SizeCase{"NewSessionsRunInParallel", 4, M::New, 1, 4},
                                           SizeCase{"ZeroBecomesOne", 0, M::New, 5, 1},
                                           SizeCase{"PersistentOneKept", 1, M::Persistent, 5, 1},
                                           SizeCase{"UnsetTakesTheDefaultEvenPersistent", std::nullopt,
                                                    M::Persistent, 3, 3},
                                           SizeCase{"ZeroDefaultBecomesOne", std::nullopt, M::New, 0, 1}),
                         [](const auto& info) { return info.param.name; });

TEST(ConcurrencySize, AnUnregisteredAgentTakesTheDefault) {
  types::KernelConfig config;
  config.queue.concurrency.default_per_radur = 2;
  // A null entry leaves only the configuration to decide.
  EXPECT_EQ(radur_concurrency_size(nullptr, config), 2u);
}

class RadurConcurrencyTest : public testing::KernelTest {};

TEST_F(RadurConcurrencyTest, OneSemaphorePerAgentSizedOnceAtItsFirstUse) {
  auto m = manifest("parallel");
  m.session_mode = types::SessionMode::New;
  m.max_concurrent_invocations = 3;
  auto spawned = kernel_->spawn_radur(std::move(m));
  ASSERT_TRUE(spawned) << spawned.error().display();
  const auto id = *spawned;

  // Both threads race for the first use. Each writes its own slot and the slots are read only
  // after both joins, so the test itself needs no lock.
  std::shared_ptr<core::Semaphore> seen[2];
  std::thread a([&] { seen[0] = kernel_->radur_concurrency_for(id); });
  std::thread b([&] { seen[1] = kernel_->radur_concurrency_for(id); });
  a.join();
  b.join();
  // The pointers must be equal, not just the sizes: two semaphores would count their permits
  // separately and together let more than 3 turns in.
  ASSERT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0]->permits(), 3u);

  // A later change of the manifest leaves the size as it was.
  kernel_->radur_registry().update(id, [](types::RadurEntry& e) { e.manifest.max_concurrent_invocations = 8; });
  EXPECT_EQ(kernel_->radur_concurrency_for(id), seen[0]);
  EXPECT_EQ(kernel_->radur_concurrency_for(id)->permits(), 3u);
  EXPECT_NE(kernel_->radur_concurrency_for(assistant_id()), seen[0]);
}

}  // namespace
}  // namespace corvexa::kernel
