// The per-agent invocation cap: how a manifest and `default_per_radur` size
// an agent's semaphore, and that the first size sticks.

#include <gtest/gtest.h>

#include <string>

#include "kernel/registry/radur_concurrency.h"

namespace corvexa::kernel {
namespace {

using types::SessionMode;

struct PermitCase {
  std::string label;
  ConcurrencyInputs inputs;
  std::size_t permits;
};

// The label does double duty: the generator below returns it as the test name, so it has to be
// unique and made of letters, digits and underscores.
class InvocationPermits : public ::testing::TestWithParam<PermitCase> {};

TEST_P(InvocationPermits, FollowTheManifestThenTheDefault) {
  EXPECT_EQ(invocation_permits(GetParam().inputs, "agent"), GetParam().permits);
}

// A cap of 4 in the manifest holds for new sessions but falls to 1 for persistent ones. An unset
// cap takes the default unclamped, so 3 stays 3 even when persistent. From either source 0 becomes
// 1, leaving an agent at least one permit.
INSTANTIATE_TEST_SUITE_P(
    Cases, InvocationPermits,
    ::testing::Values(PermitCase{"new_session_four", {4, SessionMode::New, 1}, 4},
                      PermitCase{"persistent_four_clamped", {4, SessionMode::Persistent, 1}, 1},
                      PermitCase{"zero_raised", {0, SessionMode::New, 1}, 1},
                      PermitCase{"unset_takes_default_even_persistent", {std::nullopt, SessionMode::Persistent, 3}, 3},
                      PermitCase{"default_zero_raised", {std::nullopt, SessionMode::New, 0}, 1}),
    [](const auto& info) { return info.param.label; });

TEST(RadurConcurrency, TheFirstSizeSticksAndRetainDropsTheDeparted) {
  RadurConcurrency map;
  const auto kept = types::RadurId::from_name("kept");
  const auto gone = types::RadurId::from_name("gone");
  const auto first = map.semaphore_for(kept, [] { return ConcurrencyInputs{2, SessionMode::New, 1}; });
  // The id already has a semaphore of 2 permits, so the 7 offered here has no effect.
  const auto again = map.semaphore_for(kept, [] { return ConcurrencyInputs{7, SessionMode::New, 1}; });
  EXPECT_EQ(first, again);
  EXPECT_EQ(again->available(), 2u);
  const auto other = map.semaphore_for(gone, [] { return ConcurrencyInputs{}; });
  // The result counts what was dropped: `gone` fails the predicate, `kept` passes, hence 1.
  EXPECT_EQ(map.retain([&](const types::RadurId& id) { return id == kept; }), 1u);
  EXPECT_EQ(map.semaphore_for(kept, [] { return ConcurrencyInputs{}; }), first);
  EXPECT_NE(map.semaphore_for(gone, [] { return ConcurrencyInputs{}; }), other);
}

}  // namespace
}  // namespace corvexa::kernel
