// The process-wide counters: labels in any order name one counter, and a
// counter saturates instead of wrapping.

#include "core/metrics.h"

#include <gtest/gtest.h>

#include <limits>

namespace corvexa::core::metrics {
namespace {

TEST(Metrics, LabelledCountersGrowAndSaturate) {
  constexpr std::string_view kName = "test_counter_total";
  EXPECT_EQ(counter_value(kName, {{"a", "1"}}), 0u);
  increment_counter(kName, {{"provider", "p"}, {"status", "429"}});
  increment_counter(kName, {{"status", "429"}, {"provider", "p"}}, 2);
  EXPECT_EQ(counter_value(kName, {{"provider", "p"}, {"status", "429"}}), 3u);
  EXPECT_EQ(counter_value(kName, {{"provider", "q"}, {"status", "429"}}), 0u);
  increment_counter(kName, {{"x", "y"}}, std::numeric_limits<std::uint64_t>::max());
  increment_counter(kName, {{"x", "y"}});
  EXPECT_EQ(counter_value(kName, {{"x", "y"}}), std::numeric_limits<std::uint64_t>::max());
  bool listed = false;
  for (const auto& sample : counters()) {
    if (sample.name == kName && sample.labels == Labels{{"provider", "p"}, {"status", "429"}}) listed = sample.value == 3;
  }
  EXPECT_TRUE(listed);
}

}  // namespace
}  // namespace corvexa::core::metrics
