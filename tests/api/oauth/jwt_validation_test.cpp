// Token validation against a key set: the header, the key choice, the
// signature and the claim checks, with keys made for the test.

#include <gtest/gtest.h>

#include <ctime>

#include "api/oauth/jwt_validation.h"
#include "core/serde/serde.h"
#include "support/fake_oidc_provider.h"

namespace corvexa::api {
namespace {

// Passed in as the current time, so the expiry cases give the same result whenever the test runs;
// every exp, iat and nbf here is an offset from it.
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::string_view kIssuer = "https://idp.example";
constexpr std::string_view kAudience = "dash";

Json good_claims() {
  return Json{{"sub", "u-1"}, {"iss", kIssuer}, {"aud", kAudience}, {"exp", kNow + 600}, {"iat", kNow}};
}

// Taking the claims by value lets a case change one claim of a fresh good_claims() and leave the
// rest valid, so the refusal can be tied to that claim. A key not yet there, such as nbf, is
// added.
Json with(Json claims, const std::string& key, Json value) {
  claims[key] = std::move(value);
  return claims;
}

Json without(Json claims, const std::string& key) {
  claims.erase(key);
  return claims;
}

class JwtValidationTest : public ::testing::Test {
 protected:
  // Reads what the provider publishes at the moment of the call, so after rotate_key() the result
  // differs from an earlier one. If parsing fails, the expectation is recorded and an empty set is
  // returned, which keeps the caller from dereferencing an error.
  std::vector<JwksKey> keys() const {
    auto set = serde::from_json_value<JwksResponse>(provider_.jwks());
    EXPECT_TRUE(set.has_value());
    return set ? set->keys : std::vector<JwksKey>{};
  }
  std::expected<IdTokenClaims, std::string> check(const std::string& token, std::string_view audience = kAudience,
                                                  std::vector<JwksKey> extra = {}) const {
    std::vector<JwksKey> set = keys();
    // The extra keys go ahead of the provider's own, so a token without a key id must pass over a
    // key of the wrong type rather than take the first entry.
    set.insert(set.begin(), extra.begin(), extra.end());
    return validate_jwt_with_keys(token, set, audience, kIssuer, kNow);
  }

  testing::FakeOidcProvider provider_;
};

TEST_F(JwtValidationTest, RefusalsNameTheirStage) {
  // A header that names an asymmetric algorithm but a key of another type.
  JwksKey ec_key;
  // The key carries x and y but no n. A token that claims RS256 and names ec-1 therefore gets
  // through the choice by id and stops at the missing modulus.
  ec_key.kty = "EC";
  ec_key.kid = "ec-1";
  ec_key.x = base64url_encode(std::string(32, '\x01'));
  ec_key.y = base64url_encode(std::string(32, '\x02'));
  const std::string signed_token = provider_.sign(good_claims());
  std::string tampered = signed_token;
  // Flips the lowest bit of the payload's third character. The token keeps its three parts and its
  // old signature, which no longer covers the text before it.
  tampered[tampered.find('.') + 3] ^= 1;

  struct Case {
    const char* what;
    std::string token;
    std::string audience;
    // Compared with starts_with, so a row can pin the whole message or just the stage where the
    // check stops and leave the detail after it open.
    std::string expected_prefix;
  };
  const std::string aud(kAudience);
  // Each row departs from a valid token in one respect. An exp 61 seconds past is refused here
  // while 30 seconds past is accepted in the next test, so the two rows bracket the allowed skew.
  // The issuer row differs from kIssuer just by a final slash, which shows that issuers are
  // compared as exact text.
  const std::vector<Case> cases = {
      {"one dot only", "abc.def", aud, "Invalid JWT header: "},
      {"alg none", provider_.sign(good_claims(), {.alg = "none"}), aud, "Invalid JWT header: "},
      {"HMAC over the public key", provider_.sign(good_claims(), {.alg = "HS256"}), aud,
       "Unsupported JWT algorithm: HS256"},
      {"PSS", provider_.sign(good_claims(), {.alg = "PS256"}), aud, "Unsupported JWT algorithm: PS256"},
      {"unknown key id", provider_.sign(good_claims(), {.kid = "other"}), aud, "No JWKS key found for kid=other"},
      {"RS256 naming an EC key", provider_.sign(good_claims(), {.kid = "ec-1"}), aud,
       "JWKS key missing 'n' component"},
      {"EdDSA without any OKP key", provider_.sign(good_claims(), {.alg = "EdDSA", .omit_kid = true}), aud,
       "No OKP key found in JWKS"},
      {"signed by a key never published", provider_.sign(good_claims(), {.stranger_key = true}), aud,
       "JWT validation failed: InvalidSignature"},
      {"payload changed after signing", tampered, aud, "JWT validation failed: "},
      {"expired past the skew", provider_.sign(with(good_claims(), "exp", kNow - 61)), aud,
       "JWT validation failed: ExpiredSignature"},
      {"not valid until later", provider_.sign(with(good_claims(), "nbf", kNow + 3600)), aud,
       "JWT validation failed: ImmatureSignature"},
      {"no exp", provider_.sign(without(good_claims(), "exp")), aud, "JWT validation failed: missing required claim: exp"},
      {"no aud while one is expected", provider_.sign(without(good_claims(), "aud")), aud,
       "JWT validation failed: missing required claim: aud"},
      {"another audience", provider_.sign(with(good_claims(), "aud", "other")), aud,
       "JWT validation failed: InvalidAudience"},
      {"another issuer", provider_.sign(with(good_claims(), "iss", "https://idp.example/")), aud,
       "JWT validation failed: InvalidIssuer"},
      {"empty subject", provider_.sign(with(good_claims(), "sub", "")), aud,
       "JWT validation failed: `sub` claim is empty"},
      {"no subject", provider_.sign(without(good_claims(), "sub")), aud, "JWT validation failed: "},
      {"groups as one string", provider_.sign(with(good_claims(), "groups", "admins")), aud,
       "JWT validation failed: "},
      {"audience of the wrong type", provider_.sign(with(good_claims(), "aud", 7)), aud,
       "JWT validation failed: data did not match any variant of untagged enum OidcAudience"},
  };
  for (const Case& c : cases) {
    const auto result = check(c.token, c.audience, {ec_key});
    // Must be an ASSERT: error() may not be called on a result that holds claims, and the next
    // line does so.
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_TRUE(result.error().starts_with(c.expected_prefix)) << c.what << ": " << result.error();
  }
}

TEST_F(JwtValidationTest, AcceptedTokensAndTheirClaims) {
  struct Case {
    const char* what;
    Json claims;
    std::string audience;
  };
  const std::string aud(kAudience);
  // The last row is the counterpart of the missing-aud refusal above: the same claims pass once
  // the expected audience is empty. In the list row one matching entry is enough, although "x" is
  // not ours.
  const std::vector<Case> cases = {
      {"plain", good_claims(), aud},
      {"expired within the skew", with(good_claims(), "exp", kNow - 30), aud},
      {"not-before within the skew", with(good_claims(), "nbf", kNow + 30), aud},
      {"audience list holding ours", with(good_claims(), "aud", Json::array({"x", kAudience})), aud},
      {"no audience and none expected", without(good_claims(), "aud"), ""},
  };
  for (const Case& c : cases) {
    const auto result = check(provider_.sign(c.claims), c.audience);
    EXPECT_TRUE(result.has_value()) << c.what << ": " << (result ? "" : result.error());
  }
  // Without a key id the first RSA key of the set is used.
  EXPECT_TRUE(check(provider_.sign(good_claims(), {.omit_kid = true})).has_value());
}

TEST_F(JwtValidationTest, ClaimsAreReadIntoTheirFields) {
  Json claims = good_claims();
  claims["email"] = "ann@example.com";
  claims["email_verified"] = true;
  // In this JSON type a braced single string becomes an array, and a braced list of string-led
  // pairs becomes an object. So roles is ["admins"] and realm_access is {"roles":["ops"]}.
  claims["roles"] = {"admins"};
  claims["realm_access"] = {{"roles", {"ops"}}};
  claims["nonce"] = "n-1";
  const auto result = check(provider_.sign(claims));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->sub, "u-1");
  EXPECT_EQ(result->email, "ann@example.com");
  EXPECT_EQ(result->email_verified, true);
  EXPECT_EQ(result->roles, std::vector<std::string>{"admins"});
  EXPECT_EQ(result->nonce, "n-1");
  EXPECT_EQ(result->exp, kNow + 600);
  // The token holds aud as a plain string; it is read as a list of one, so callers handle the
  // single and the list form alike.
  EXPECT_EQ(result->aud, std::vector<std::string>{std::string(kAudience)});
  // A claim without a field of its own is kept as raw JSON in extra_claims, while one that has a
  // field, such as email, is not stored there a second time.
  ASSERT_TRUE(result->extra_claims.contains("realm_access"));
  EXPECT_EQ(result->extra_claims.at("realm_access"), (Json{{"roles", {"ops"}}}));
  EXPECT_FALSE(result->extra_claims.contains("email"));
}

TEST_F(JwtValidationTest, KeyComponentsMustBeUnpaddedBase64url) {
  std::vector<JwksKey> set = keys();
  ASSERT_EQ(set.size(), 1u);
  // One padding character is added to an otherwise good modulus, so the refusal must come from
  // decoding the key and not from the signature check.
  set[0].n = *set[0].n + "=";
  const auto result = validate_jwt_with_keys(provider_.sign(good_claims()), set, kAudience, kIssuer, kNow);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Invalid RSA key components: ")) << result.error();
}

// Keys read from a set are kept between tokens; a key published anew under
// the same id (another modulus) must be the one a token is checked against.
TEST_F(JwtValidationTest, AKeyReplacedUnderTheSameIdIsTheOneThatCounts) {
  const std::string first_token = provider_.sign(good_claims());
  const std::vector<JwksKey> first = keys();
  // This check has to run before the rotation: it has the first modulus read under this id, which
  // gives the later checks an older key they could wrongly reuse.
  ASSERT_TRUE(validate_jwt_with_keys(first_token, first, kAudience, kIssuer, kNow).has_value());

  provider_.rotate_key();
  std::vector<JwksKey> second = keys();
  ASSERT_EQ(second.size(), 1u);
  second[0].kid = first[0].kid;  // same id, other key
  testing::FakeTokenOptions same_id;
  // The header must name the old id too; otherwise the token would be refused for an unknown key
  // id before its signature is looked at.
  same_id.kid = first[0].kid;
  const std::string second_token = provider_.sign(good_claims(), same_id);
  EXPECT_TRUE(validate_jwt_with_keys(second_token, second, kAudience, kIssuer, kNow).has_value());
  const auto stale = validate_jwt_with_keys(first_token, second, kAudience, kIssuer, kNow);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error(), "JWT validation failed: InvalidSignature");
  // And the first key still works where it is still published.
  EXPECT_TRUE(validate_jwt_with_keys(first_token, first, kAudience, kIssuer, kNow).has_value());
}

TEST(Base64urlTest, RoundTripsAndRefusesForeignCharacters) {
  // Lengths 0 to 4 cover each remainder modulo 3. The last input needs its explicit length because
  // it contains a zero byte, and it starts with ff, whose first six bits are 63, written as an
  // underscore in base64url where plain base64 has a slash.
  for (const std::string& bytes : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\xff\xfe\x00\x01", 4)}) {
    const auto decoded = base64url_decode(base64url_encode(bytes));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, bytes);
  }
  // Padding and the two plain base64 characters are refused. "abcde" uses allowed characters, but
  // its fifth one stands alone and carries six bits, too few for a byte.
  for (const char* bad : {"ab=", "a+b", "a/b", "abcde"}) EXPECT_FALSE(base64url_decode(bad).has_value()) << bad;
}

}  // namespace
}  // namespace corvexa::api
