#include "runtime/tools/workspace/io_retry.h"

#include <gtest/gtest.h>

#include <expected>

namespace corvexa::runtime::tools::workspace {
namespace {

// A call that fails with `errors` (one per attempt, in order) and succeeds
// with 7 once they are used up.
struct ScriptedCall {
  std::vector<int> errors;
  int attempts = 0;
  std::expected<int, int> operator()() {
    const std::size_t at = static_cast<std::size_t>(attempts++);
    if (at < errors.size()) return std::unexpected(errors[at]);
    return 7;
  }
};

TEST(IoRetry, RepeatsOnlyInterruptionsAndOnlyFiveTimes) {
  const struct {
    std::vector<int> errors;
    std::expected<int, int> outcome;
    int attempts;
  } cases[] = {
      {{}, 7, 1},
      {{EINTR}, 7, 2},
      {std::vector<int>(5, EINTR), 7, 6},
      {std::vector<int>(6, EINTR), std::unexpected(EINTR), 6},
      {{EINTR, EACCES}, std::unexpected(EACCES), 2},
      {{ENOTDIR}, std::unexpected(ENOTDIR), 1},
  };
  for (const auto& c : cases) {
    ScriptedCall call{c.errors};
    EXPECT_EQ(retry_interrupted(std::ref(call)), c.outcome) << c.errors.size();
    EXPECT_EQ(call.attempts, c.attempts) << c.errors.size();
  }
}

}  // namespace
}  // namespace corvexa::runtime::tools::workspace
