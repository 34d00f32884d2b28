#include "core/sync.h"

#include <gtest/gtest.h>

#include <thread>

namespace corvexa::core {
namespace {

using namespace std::chrono_literals;

TEST(ShutdownSignal, WaitRunsOutWhenNothingIsRequested) {
  ShutdownSignal signal;
  EXPECT_FALSE(signal.wait_for(1ms));
  EXPECT_FALSE(signal.stop_requested());
  EXPECT_FALSE(signal.token().stop_requested());
}

TEST(ShutdownSignal, RequestFromAnotherThreadEndsALongWait) {
  ShutdownSignal signal;
  const std::stop_token token = signal.token();
  std::jthread requester([&signal] { signal.request(); });
  // Would sleep for an hour unless the request wakes it.
  EXPECT_TRUE(signal.wait_for(1h));
  EXPECT_TRUE(token.stop_requested());
}

TEST(ShutdownSignal, WaitAfterARequestReturnsAtOnce) {
  ShutdownSignal signal;
  signal.request();
  signal.request();
  EXPECT_TRUE(signal.wait_for(1h));
  EXPECT_TRUE(signal.stop_requested());
}

}  // namespace
}  // namespace corvexa::core
