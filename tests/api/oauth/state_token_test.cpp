// The signed state token of a login, and the PKCE values beside it.

#include <gtest/gtest.h>

#include "api/oauth/jwt_validation.h"
#include "api/oauth/state_token.h"

namespace corvexa::api {
namespace {

constexpr std::string_view kKey = "state-key-for-tests";
constexpr std::int64_t kIssued = 1'800'000'000;

OAuthStatePayload payload() {
  return OAuthStatePayload{"corp", "5a3b7c3e-0000-4000-8000-000000000001", kIssued, new_code_verifier(),
                           "http://127.0.0.1:4545/api/auth/callback"};
}

TEST(StateTokenTest, VerifiesWithinItsLifetimeOnly) {
  const std::string token = sign_state_token(payload(), kKey);
  struct Case {
    const char* what;
    std::int64_t now;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"at once", kIssued, true},
      {"600 seconds on", kIssued + 600, true},
      {"601 seconds on", kIssued + 601, false},
      {"issued in the future", kIssued - 100, true},
  };
  for (const Case& c : cases) {
    const auto result = verify_state_token(token, kKey, c.now);
    EXPECT_EQ(result.has_value(), c.ok) << c.what;
    if (!c.ok && !result) EXPECT_EQ(result.error(), "State token expired") << c.what;
  }
  const auto read = verify_state_token(token, kKey, kIssued);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->provider, "corp");
  EXPECT_EQ(read->redirect_uri, "http://127.0.0.1:4545/api/auth/callback");
}

TEST(StateTokenTest, RefusalsInTheirOrder) {
  const std::string token = sign_state_token(payload(), kKey);
  const std::string part = token.substr(0, token.find('.'));
  const std::string raw = *base64url_decode(part);
  const std::string without_uri = raw.substr(0, raw.find(",\"redirect_uri\"")) + "}";
  struct Case {
    const char* what;
    std::string token;
    std::string key;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a second dot", token + ".x", std::string(kKey), "Invalid state format"},
      {"no dot", part, std::string(kKey), "Invalid state format"},
      {"padded signature", token + "=", std::string(kKey), "Invalid state signature encoding"},
      {"32 other bytes", part + "." + base64url_encode(std::string(32, 'x')), std::string(kKey),
       "State signature verification failed"},
      {"another key", token, "other-key", "State signature verification failed"},
      // Signed, so only now is the payload read.
      {"signed text that is no base64url", sign_state_json("x", kKey).replace(0, 2, "!!"), std::string(kKey),
       "State signature verification failed"},
      {"signed payload without redirect_uri", sign_state_json(without_uri, kKey), std::string(kKey),
       "Invalid state payload JSON"},
      {"signed payload that is not JSON", sign_state_json("not json", kKey), std::string(kKey),
       "Invalid state payload JSON"},
  };
  for (const Case& c : cases) {
    const auto result = verify_state_token(c.token, c.key, kIssued);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
  const std::string with_extra = raw.substr(0, raw.size() - 1) + ",\"extra\":1}";
  EXPECT_TRUE(verify_state_token(sign_state_json(with_extra, kKey), kKey, kIssued).has_value());
}

TEST(PkceTest, VerifierAndChallengeShapes) {
  const std::string verifier = new_code_verifier();
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_NE(verifier, new_code_verifier());
  EXPECT_EQ(code_challenge_of(verifier).size(), 43u);
  // The S256 challenge: unpadded base64url of the verifier's SHA-256.
  EXPECT_EQ(code_challenge_of("dBjftJeZ4CQP-mjTbPmc7gC6z4-nG2iU5oJ2Oo6gsKp9A"),
            "L2fHgcK8p0C-6ES-2ZqGGSEWQJtdxJs4ebvTHIRWesg");
}

}  // namespace
}  // namespace corvexa::api
