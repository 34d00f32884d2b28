// One-time passwords: the published HOTP and TOTP vectors, the strict base32
// reading of secrets, the generator's refusals and the skew window.

#include "core/totp.h"

#include <gtest/gtest.h>

namespace corvexa::core::totp {
namespace {

// The 20-byte ASCII key of the SHA-1 vectors of RFC 4226 and RFC 6238.
const std::string kRfcKey = "12345678901234567890";

TEST(Totp, HotpMatchesRfc4226Vectors) {
  const char* expected[] = {"755224", "287082", "359152", "969429", "338314",
                            "254676", "287922", "162583", "399871", "520489"};
  for (std::uint64_t counter = 0; counter < 10; ++counter) {
    EXPECT_EQ(hotp(kRfcKey, counter), expected[counter]) << counter;
  }
}

TEST(Totp, TotpMatchesRfc6238Sha1Vectors) {
  struct Case {
    std::int64_t time;
    const char* code;
  };
  const Case cases[] = {{59, "94287082"},         {1111111109, "07081804"}, {1111111111, "14050471"},
                        {1234567890, "89005924"}, {2000000000, "69279037"}, {20000000000, "65353130"}};
  for (const Case& c : cases) {
    EXPECT_EQ(hotp(kRfcKey, static_cast<std::uint64_t>(c.time / kStepSecs), 8), c.code) << c.time;
    // The six-digit code is the low six digits of the same value.
    auto generator = Generator::create(kRfcKey, "Radur Ostrel");
    ASSERT_TRUE(generator);
    EXPECT_EQ(generator->code_at(c.time), std::string(c.code).substr(2)) << c.time;
  }
}

TEST(Totp, Base32DecodesStrictlyUnpaddedUpperCase) {
  struct Case {
    const char* text;
    bool ok;
    const char* bytes;
  };
  const Case cases[] = {
      {"", true, ""},
      {"MY", true, "f"},
      {"MZXQ", true, "fo"},
      {"MZXW6", true, "foo"},
      {"MZXW6YQ", true, "foob"},
      {"MZXW6YTB", true, "fooba"},
      {"MZXW6YTBOI", true, "foobar"},
      {"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", true, "12345678901234567890"},
      {"mzxw6", false, ""},   // lower case
      {"MZXW6===", false, ""},  // padding
      {"MZX W6", false, ""},  // white space
      {"MZXW1", false, ""},   // '1' is not in the alphabet
      {"MZ\xC3\x89W6", false, ""},
  };
  for (const Case& c : cases) {
    const auto decoded = base32_decode(c.text);
    EXPECT_EQ(decoded.has_value(), c.ok) << c.text;
    if (decoded && c.ok) {
      EXPECT_EQ(*decoded, c.bytes) << c.text;
    }
  }
  EXPECT_FALSE(base32_decode(std::string(kMaxSecretChars + 8, 'A')));
}

TEST(Totp, GeneratorRefusesShortSecretsAndColonIssuers) {
  EXPECT_TRUE(Generator::create(std::string(16, 'k'), "Radur Ostrel"));
  const auto short_secret = Generator::create(std::string(15, 'k'), "Radur Ostrel");
  ASSERT_FALSE(short_secret);
  EXPECT_NE(short_secret.error().find("128 bits"), std::string::npos);
  EXPECT_FALSE(Generator::create("", "Radur Ostrel"));
  EXPECT_FALSE(Generator::create(std::string(20, 'k'), "Radur:Ostrel"));
}

TEST(Totp, CheckAcceptsOneStepEitherSideAndOnlySixDigits) {
  const auto generator = Generator::create(kRfcKey, "Radur Ostrel");
  ASSERT_TRUE(generator);
  const std::int64_t now = 1111111111;  // inside step 37037037
  struct Case {
    std::string code;
    bool ok;
  };
  const std::string current = generator->code_at(now);
  const Case cases[] = {
      {current, true},
      {generator->code_at(now - kStepSecs), true},
      {generator->code_at(now + kStepSecs), true},
      {generator->code_at(now - 2 * kStepSecs), false},
      {generator->code_at(now + 2 * kStepSecs), false},
      {" " + current, false},
      {current + " ", false},
      {current.substr(1), false},
      {current + "0", false},
      {current.substr(0, 5) + "a", false},
      {"+" + current.substr(1), false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(generator->check(c.code, now), c.ok) << "'" << c.code << "'";
  // At step 0 the window holds steps 0 and 1 only.
  EXPECT_TRUE(generator->check(generator->code_at(0), 10));
  EXPECT_TRUE(generator->check(generator->code_at(30), 10));
  EXPECT_FALSE(generator->check(generator->code_at(60), 10));
}

TEST(Totp, LeadingZeroCodesKeepTheirDigits) {
  // Step 37037036 of the RFC key gives 07081804, six digits "081804".
  const auto generator = Generator::create(kRfcKey, "");
  ASSERT_TRUE(generator);
  EXPECT_EQ(generator->code_at(1111111109), "081804");
  EXPECT_TRUE(generator->check("081804", 1111111109));
  EXPECT_FALSE(generator->check("81804", 1111111109));
}

}  // namespace
}  // namespace corvexa::core::totp
