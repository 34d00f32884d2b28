/*
 * Checks the hourly byte limit that the ledger keeps for each agent. Transfers are recorded with
 * explicit time stamps and queried at later ones, so an hour passes without sleeping. The same
 * recorded history feeds both the byte sum and the allow-or-refuse verdict, and the tests cover
 * its edges: ageing, overflow, reset and the bounded number of entries.
 */
#include "kernel/metering/network_ledger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

namespace corvexa::kernel {
namespace {

using namespace std::chrono_literals;
using Clock = NetworkLedger::Clock;

// Starting 100 hours after the clock's epoch leaves room to subtract an hour from a stamp without
// going below it.
const Clock::time_point kStart = Clock::time_point{} + 100h;

std::string verdict(NetworkLedger& ledger, const types::RadurId& radur, std::uint64_t limit, Clock::time_point at) {
  auto checked = ledger.check(radur, limit, at);
  return checked ? "allowed" : checked.error().display();
}

// The hour is rolling and counted per agent; reaching the limit exactly
// already refuses; 0 is no limit.
TEST(NetworkLedger, RefusesOnceTheLastHourReachesTheLimit) {
  const auto a = types::RadurId::random();
  const auto b = types::RadurId::random();
  const struct {
    const char* name;
    std::uint64_t recorded;  // at kStart
    std::uint64_t limit;
    Clock::duration later;  // when the check is made
    std::string expected;
  } cases[] = {
      {"below the limit", 999, 1000, 0s, "allowed"},
      {"exactly the limit", 1000, 1000, 0s, "Resource quota exceeded: Network byte limit exceeded: 1000 / 1000 bytes per hour"},
      {"59 minutes later it still counts", 1000, 1000, 59min,
       "Resource quota exceeded: Network byte limit exceeded: 1000 / 1000 bytes per hour"},
      {"61 minutes later it has aged out", 1000, 1000, 61min, "allowed"},
      {"no limit", 5000, 0, 0s, "allowed"},
  };
  for (const auto& c : cases) {
    NetworkLedger ledger;
    ledger.record(a, c.recorded, kStart);
    EXPECT_EQ(verdict(ledger, a, c.limit, kStart + c.later), c.expected) << c.name;
    // A limit of 1 makes this strict: a single byte of agent a counted for b would already refuse.
    EXPECT_EQ(verdict(ledger, b, 1, kStart + c.later), "allowed") << c.name << ": another agent's bytes";
  }
}

TEST(NetworkLedger, SumsTransfersSaturatingAndForgetsOnReset) {
  NetworkLedger ledger;
  const auto a = types::RadurId::random();
  ledger.record(a, 0, kStart);
  EXPECT_EQ(ledger.bytes_in_last_hour(a, kStart), 0u);
  ledger.record(a, 300, kStart);
  ledger.record(a, 200, kStart + 30min);
  EXPECT_EQ(ledger.bytes_in_last_hour(a, kStart + 30min), 500u);
  // The 300 bytes are now 61 minutes old and gone, while the 200 are 31 minutes old and still
  // count.
  EXPECT_EQ(ledger.bytes_in_last_hour(a, kStart + 61min), 200u);
  ledger.record(a, std::numeric_limits<std::uint64_t>::max(), kStart + 62min);
  // The 200 bytes are still inside the hour, so a plain sum would wrap round to 199 and slip under
  // nearly every limit; it stays at the maximum instead.
  EXPECT_EQ(ledger.bytes_in_last_hour(a, kStart + 62min), std::numeric_limits<std::uint64_t>::max());
  ledger.reset(a);
  EXPECT_EQ(verdict(ledger, a, 1, kStart + 62min), "allowed");
}

// Past the per-agent bound the oldest transfers merge: nothing is lost, and
// the merged bytes age out with the later of the two stamps.
TEST(NetworkLedger, BoundedHistoryKeepsEveryByte) {
  NetworkLedger ledger;
  const auto a = types::RadurId::random();
  for (std::size_t i = 0; i < kMaxTransfersPerRadur + 10; ++i) {
    ledger.record(a, 1, kStart + std::chrono::milliseconds(i));
  }
  // There are ten more records than the history may hold, so this total comes out right only if
  // merging adds the byte counts.
  EXPECT_EQ(ledger.bytes_in_last_hour(a, kStart + 1s), kMaxTransfersPerRadur + 10);
  EXPECT_EQ(ledger.bytes_in_last_hour(a, kStart + 2h), 0u);
}

}  // namespace
}  // namespace corvexa::kernel
