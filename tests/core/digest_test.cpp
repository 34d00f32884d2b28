// Digests against published test vectors, and the constant-time comparison.

#include "core/digest.h"

#include <gtest/gtest.h>

namespace corvexa::core {
namespace {

TEST(Digest, Sha256AndHmacVectors) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The raw form holds the digest bytes themselves; the hex form spells each byte as two
  // characters, which makes 64.
  EXPECT_EQ(sha256_raw("abc").size(), 32u);
  // RFC 4231, test case 2.
  EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(hmac_sha256_hex("", "").size(), 64u);
}

TEST(Digest, ConstantTimeEquals) {
  EXPECT_TRUE(constant_time_equals("", ""));
  EXPECT_TRUE(constant_time_equals("abc", "abc"));
  EXPECT_FALSE(constant_time_equals("abc", "abd"));
  // A shared prefix must not count as equality: all three characters of the shorter text match,
  // yet the lengths differ.
  EXPECT_FALSE(constant_time_equals("abc", "abcd"));
}

}  // namespace
}  // namespace corvexa::core
