// The passkey engine's own bounds: the CBOR reader refuses what no
// authenticator sends without reading past its limits, and a ceremony is
// good until the second before its expiry and for one answer only.

#include <gtest/gtest.h>

#include <string>

#include "api/passkey/cbor_reader.h"
#include "api/passkey/passkey_engine.h"

namespace corvexa::api {
namespace {

// Takes ints so that values above 0x7f can stand in a braced list, and appends them one at a time,
// so zero bytes in the middle are kept.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}

TEST(CborReaderTest, RefusesWhatNoAuthenticatorSends) {
  std::string deep;
  // The arrays have no innermost item yet. Adding the zero byte gives them one: kMaxCborDepth - 1
  // arrays around that integer must still read, and one array more must be refused.
  for (std::size_t i = 0; i < kMaxCborDepth; ++i) deep += '\x81';  // arrays of one
  // 0x99 is an array head with a two-byte count, here 0x0201 = 513. Each zero byte after it is a
  // complete integer item.
  const std::string many = '\x99' + bytes({0x02, 0x01}) + std::string(kMaxCborItems + 1, '\x00');  // 513 items
  struct Case {
    const char* what;
    std::string input;
    std::string error;  // empty: read
  };
  // Sizes in the heads are claims that the reader must check before using them: 0x45 promises five
  // bytes and one follows, 0x9b with eight 0xff bytes promises 2^64 - 1 elements, and 0x5a 00 00
  // 40 01 promises 0x4001 = 16385 bytes.
  const Case cases[] = {
      {"deepest allowed", deep.substr(1) + '\x00', ""},
      {"one level deeper", deep + '\x00', "nested deeper"},
      {"too many items", many, "more than"},
      {"indefinite length", bytes({0x9f, 0x00, 0xff}), "indefinite"},
      {"tag", bytes({0xc0, 0x00}), "tags"},
      {"float", bytes({0xf9, 0x00, 0x00}), "floats"},
      {"string past the end", bytes({0x45, 0x01}), "longer than the input"},
      {"count past the end", bytes({0x9b, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), "more elements"},
      {"key given twice", bytes({0xa2, 0x01, 0x00, 0x01, 0x00}), "twice"},
      {"trailing bytes", bytes({0x00, 0x00}), "trailing"},
      {"empty", "", "truncated"},
      {"longer than the limit", bytes({0x5a, 0x00, 0x00, 0x40, 0x01}) + std::string(kMaxCborBytes + 1, 'a'), "longer than"},
  };
  for (const Case& c : cases) {
    const auto read = read_cbor(c.input);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.what << ": " << read.error();
    } else {
      // ASSERT rather than EXPECT, because the next line reads the error, which only a failed read
      // has.
      ASSERT_FALSE(read) << c.what;
      EXPECT_NE(read.error().find(c.error), std::string::npos) << c.what << ": " << read.error();
    }
  }
}

// A negative integer is stored as -1 - n, so 0x26 (n = 6) reads as -7 and 0x20 (n = 0) as -1.
TEST(CborReaderTest, ReadsIntegersAndFindsMembersByKey) {
  // {1: 2, 3: -7, -1: 1, "fmt": "none"}
  const auto read = read_cbor(bytes({0xa4, 0x01, 0x02, 0x03, 0x26, 0x20, 0x01, 0x63, 'f', 'm', 't', 0x64, 'n', 'o',
                                     'n', 'e'}));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->find(std::int64_t{3})->as_int(), -7);
  EXPECT_EQ(read->find(std::int64_t{-1})->as_int(), 1);
  EXPECT_EQ(read->find("fmt")->bytes, "none");
  // 2 occurs only as the value of key 1, so a lookup that also scanned values would fail here.
  EXPECT_EQ(read->find(std::int64_t{2}), nullptr);
  // n is 2^63 here, so the number is -1 - 2^63, one below the smallest std::int64_t. The item
  // itself reads; only as_int has no result.
  EXPECT_FALSE(read_cbor(bytes({0x3b, 0x80, 0, 0, 0, 0, 0, 0, 0}))->as_int()) << "below the signed range";
}

TEST(PasskeyEngineTest, ACeremonyHoldsUntilTheSecondBeforeItsExpiryAndForOneAnswer) {
  std::uint64_t now = 1'000'000;
  // The clock captures `now` by reference, so the test moves the engine's time by assigning to it.
  auto engine = PasskeyEngine::create("localhost", "", "dash", [&now] { return now; });
  ASSERT_TRUE(engine) << engine.error().display();
  EXPECT_EQ((*engine)->origin(), "http://localhost");
  const Json nothing = Json::object();
  struct Case {
    std::uint64_t after;
    bool live;
  };
  for (const Case c : {Case{kPasskeyCeremonySecs - 1, true}, Case{kPasskeyCeremonySecs, false}}) {
    now = 1'000'000;
    auto started = (*engine)->start_registration("dash", {});
    ASSERT_TRUE(started);
    now += c.after;
    // An empty object cannot complete a registration, so this fails in both cases. The kind of
    // error tells them apart: a live ceremony fails for another reason than CeremonyExpired.
    const auto first = (*engine)->finish_registration(started->ceremony_id, "dash", nothing);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind == PasskeyError::Kind::CeremonyExpired, !c.live) << c.after;
    const auto again = (*engine)->finish_registration(started->ceremony_id, "dash", nothing);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, PasskeyError::Kind::CeremonyExpired) << "a failed answer still uses the ceremony";
  }
  // Back to the start time, so that expiry cannot be what refuses the answer below. The principals
  // differ only in case.
  now = 1'000'000;
  auto other = (*engine)->start_registration("dash", {});
  const auto stranger = (*engine)->finish_registration(other->ceremony_id, "Dash", nothing);
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error().kind, PasskeyError::Kind::CeremonyExpired) << "started for another principal";
}

}  // namespace
}  // namespace corvexa::api
