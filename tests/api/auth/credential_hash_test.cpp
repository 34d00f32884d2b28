// The credential primitives: stored verifier forms (digest and Argon2, and
// which of them a person's password may use), session lifetime and tokens,
// the dashboard sign-in check and the dashboard token keyed by the server's
// own secret.

#include "api/auth/credential_hash.h"

#include <gtest/gtest.h>

#include <set>

#include "core/digest.h"

namespace corvexa::api {
namespace {

TEST(VerifyPassword, DigestFormsTable) {
  const std::string digest = hash_device_token("key-123");
  std::string upper = digest;
  for (std::size_t i = kSha256Prefix.size(); i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  struct Case {
    std::string stored;
    bool generated_key;
    bool human_password;
  };
  const Case cases[] = {
      {digest, true, false},  // an unsalted digest is never a password verifier
      {upper, true, false},
      {digest.substr(0, digest.size() - 1), false, false},  // 63 digits
      {digest.substr(0, digest.size() - 2), false, false},  // 62 digits
      {digest.substr(0, digest.size() - 1) + "g", false, false},
      {"$sha256$", false, false},
      {hash_device_token("other"), false, false},
      {"$argon2id$v=19$m=19456,t=2,p=1$bm90LWJhc2U2NA$", false, false},  // malformed PHC
      {"plain text", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify_password("key-123", c.stored, CredentialUse::GeneratedKey), c.generated_key) << c.stored;
    EXPECT_EQ(verify_password("key-123", c.stored, CredentialUse::HumanPassword), c.human_password) << c.stored;
  }
  EXPECT_EQ(digest.size(), 72u);
}

TEST(VerifyPassword, Argon2RoundTripsWithFreshSalts) {
  const auto first = hash_password("correct horse");
  const auto second = hash_password("correct horse");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(first->starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
  for (const auto use : {CredentialUse::GeneratedKey, CredentialUse::HumanPassword}) {
    EXPECT_TRUE(verify_password("correct horse", *first, use));
    EXPECT_TRUE(verify_password("correct horse", *second, use));
    EXPECT_FALSE(verify_password("correct horse!", *first, use));
  }
}

TEST(VerifyPassword, RefusesCostsBeyondTheBoundsAndOversizedForms) {
  EXPECT_FALSE(verify_password("x", "$argon2id$v=19$m=4194304,t=2,p=1$c2FsdHNhbHRzYWx0$aGFzaA"));
  EXPECT_FALSE(verify_password("x", "$argon2id$v=19$m=19456,t=1000,p=1$c2FsdHNhbHRzYWx0$aGFzaA"));
  EXPECT_FALSE(verify_password("x", std::string(kMaxStoredCredentialBytes + 1, '$')));
}

TEST(SessionLifetime, ExpiresAtThirtyDaysExactly) {
  const std::int64_t now = 1'800'000'000;
  EXPECT_FALSE(is_token_expired(now - 2'591'999, now));
  EXPECT_TRUE(is_token_expired(now - 2'592'000, now));
  EXPECT_FALSE(is_token_expired(now + 100, now));  // from the future: age 0
}

TEST(SessionToken, RandomHexOfSixtyFourDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const SessionToken session = generate_session_token(1000);
    EXPECT_EQ(session.token.size(), 64u);
    EXPECT_EQ(session.token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(session.created_at, 1000);
    EXPECT_FALSE(session.user_name || session.user_role);
    seen.insert(session.token);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(DashboardPassword, HashDecidesAndDigestIsRefused) {
  const auto hash = hash_password("pw");
  ASSERT_TRUE(hash);
  const auto ok = verify_dashboard_password("admin", "pw", "admin", "ignored", *hash);
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->upgrade_hash);
  EXPECT_EQ(ok->session.token.size(), 64u);
  EXPECT_FALSE(verify_dashboard_password("admim", "pw", "admin", "", *hash));
  EXPECT_FALSE(verify_dashboard_password("admin", "ignored", "admin", "ignored", *hash));
  // A "$sha256$" hash of the right password does not let a person in.
  EXPECT_FALSE(verify_dashboard_password("admin", "pw", "admin", "", hash_device_token("pw")));
}

TEST(DashboardPassword, PlaintextMatchCarriesAnUpgradeHash) {
  const auto ok = verify_dashboard_password("admin", "pw", "admin", "pw", "");
  ASSERT_TRUE(ok);
  ASSERT_TRUE(ok->upgrade_hash);
  EXPECT_TRUE(verify_password("pw", *ok->upgrade_hash, CredentialUse::HumanPassword));
  EXPECT_FALSE(verify_dashboard_password("admin", " pw", "admin", "pw", ""));
  EXPECT_FALSE(verify_dashboard_password("admin", "pw", "admin", "", ""));
}

TEST(DashboardToken, KeyedByTheServerSecretWithAnExpiry) {
  const DashboardTokenKey key{"server-secret-32-bytes-----------", "admin", core::sha256_hex("$argon2id$...")};
  const std::int64_t now = 1'800'000'000;
  const std::string token = issue_dashboard_token(key, now);
  EXPECT_TRUE(token.starts_with("cxd1."));
  EXPECT_TRUE(verify_dashboard_token(key, token, now));
  EXPECT_TRUE(verify_dashboard_token(key, token, now + kSessionLifetimeSecs - 1));
  EXPECT_FALSE(verify_dashboard_token(key, token, now + kSessionLifetimeSecs));  // expired

  DashboardTokenKey other_secret = key;
  other_secret.secret = "another-server-secret------------";
  DashboardTokenKey changed_password = key;
  changed_password.fingerprint = core::sha256_hex("new hash");
  DashboardTokenKey other_user = key;
  other_user.user = "root";
  DashboardTokenKey no_secret = key;
  no_secret.secret.clear();
  for (const auto* k : {&other_secret, &changed_password, &other_user, &no_secret}) {
    EXPECT_FALSE(verify_dashboard_token(*k, token, now));
  }
  // Knowing the stored password hash is not enough to make a token.
  EXPECT_NE(token.substr(token.rfind('.') + 1),
            core::hmac_sha256_hex("$argon2id$...", "admin"));

  // A forged expiry breaks the MAC; one far in the future is refused outright.
  std::string forged = token;
  forged[5] = forged[5] == '9' ? '8' : '9';
  EXPECT_FALSE(verify_dashboard_token(key, forged, now));
  EXPECT_FALSE(verify_dashboard_token(key, issue_dashboard_token(key, now + 10 * kSessionLifetimeSecs), now));
  for (const char* bad : {"", "cxd1.", "cxd1..", "cxd1.x.y", "cxd1.123", "Bearer"}) {
    EXPECT_FALSE(verify_dashboard_token(key, bad, now)) << bad;
  }
}

}  // namespace
}  // namespace corvexa::api
