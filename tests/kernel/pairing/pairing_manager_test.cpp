// The pairing register on its own: a token pairs one device and expires,
// stale requests make room for new ones, the device limit holds the token
// back, stored devices load with the later of two equal ids winning, and
// the persistence hooks see each pairing and removal.

#include "kernel/pairing/pairing_manager.h"

#include <gtest/gtest.h>

#include <thread>

namespace corvexa::kernel {
namespace {

using namespace std::chrono_literals;

// An expiry of 0 makes a request expire at the moment it is created, so a short sleep is enough to
// test it.
types::PairingConfig enabled(std::uint64_t max_devices = 10, std::uint64_t expiry_secs = 300) {
  types::PairingConfig config;
  config.enabled = true;
  config.max_devices = max_devices;
  config.token_expiry_secs = expiry_secs;
  return config;
}

PairedDevice device(std::string id, std::string hash = "$sha256$x") {
  const auto now = core::now_utc();
  return {std::move(id), "phone", "android", now, now, std::nullopt, std::move(hash)};
}

TEST(PairingManager, ATokenPairsOneDeviceAndAnExpiredOneIsDropped) {
  PairingManager disabled{types::PairingConfig{}};
  EXPECT_EQ(disabled.create_pairing_request().error(), "Device pairing is disabled");

  PairingManager pairing(enabled());
  std::vector<std::string> saved, removed;
  pairing.set_persistence([&](const PairedDevice& d) { saved.push_back(d.device_id); },
                          [&](const std::string& id) { removed.push_back(id); });
  const auto request = pairing.create_pairing_request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->token.size(), 64u);
  EXPECT_EQ(request->expires_at - request->created_at, 300s);
  // A wrong token, here the right one short of its first character, is refused without using up
  // the request: the full token still pairs on the next line.
  EXPECT_EQ(pairing.complete_pairing(request->token.substr(1), device("a")).error(), "Invalid or expired pairing token");
  ASSERT_TRUE(pairing.complete_pairing(request->token, device("a")));
  // Pairing consumed the token, so it is now answered like one that was never issued.
  EXPECT_EQ(pairing.complete_pairing(request->token, device("b")).error(), "Invalid or expired pairing token");
  EXPECT_EQ(saved, std::vector<std::string>{"a"});
  EXPECT_EQ(pairing.device_key_rows(), (std::vector<std::pair<std::string, std::string>>{{"a", "$sha256$x"}}));
  ASSERT_TRUE(pairing.remove_device("a"));
  EXPECT_EQ(pairing.remove_device("a").error(), "Device 'a' not found");
  // The second removal failed, so the hook saw the id once.
  EXPECT_EQ(removed, std::vector<std::string>{"a"});

  PairingManager brief(enabled(10, 0));
  const auto stale = brief.create_pairing_request();
  ASSERT_TRUE(stale);
  std::this_thread::sleep_for(2ms);
  // The expired request is dropped by this first attempt, which is why the second one no longer
  // finds the token and gets the other message.
  EXPECT_EQ(brief.complete_pairing(stale->token, device("c")).error(), "Pairing token has expired");
  EXPECT_EQ(brief.complete_pairing(stale->token, device("c")).error(), "Invalid or expired pairing token");
}

TEST(PairingManager, PendingAndDeviceLimitsHold) {
  PairingManager brief(enabled(10, 0));
  for (std::size_t i = 0; i < kMaxPendingPairingRequests; ++i) ASSERT_TRUE(brief.create_pairing_request());
  std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(brief.create_pairing_request()) << "expired requests make room";

  PairingManager pairing(enabled(1));
  // These requests live for 300 seconds, so none can be dropped to make room and the next one is
  // refused.
  for (std::size_t i = 0; i < kMaxPendingPairingRequests; ++i) ASSERT_TRUE(pairing.create_pairing_request());
  EXPECT_EQ(pairing.create_pairing_request().error(), "Too many pending pairing requests. Try again later.");

  PairingManager one(enabled(1));
  const auto first = one.create_pairing_request();
  // Both tokens are issued while no device is paired, so the limit of 1 is met when the second
  // pairing is completed, not when its token is requested.
  const auto second = one.create_pairing_request();
  ASSERT_TRUE(one.complete_pairing(first->token, device("a")));
  EXPECT_EQ(one.complete_pairing(second->token, device("b")).error(),
            "Maximum paired devices (1) reached. Remove a device first.");
  ASSERT_TRUE(one.remove_device("a"));
  EXPECT_TRUE(one.complete_pairing(second->token, device("b"))) << "the refused token stays usable";
}

TEST(PairingManager, LoadedDevicesReplaceEqualIdsAndOnlyHashedOnesSignIn) {
  PairingManager pairing(enabled());
  PairedDevice later = device("a", "$sha256$later");
  later.display_name = "tablet";
  // The order matters: the later "a" takes over the first one's place, so two devices remain with
  // the tablet in front. Device "b" is listed, but its empty hash keeps it out of the key rows.
  pairing.load_devices({device("a", "$sha256$early"), device("b", ""), later});
  const auto devices = pairing.list_devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].display_name, "tablet");
  EXPECT_EQ(pairing.device_key_rows(), (std::vector<std::pair<std::string, std::string>>{{"a", "$sha256$later"}}));
}

}  // namespace
}  // namespace corvexa::kernel
