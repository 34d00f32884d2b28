// The kernel's MCP OAuth token store over a real vault file in a private
// home: the key layout, the expiry margin, what a failed token answer may
// leave in a log, how refresh failures are told apart, and the store's
// answers when tokens are missing, expired without a refresh token, or on a
// token endpoint the guard refuses.

#include "kernel/mcp/oauth_token_store.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/base64.h"
#include "kernel/vault/credential_vault.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace corvexa::kernel {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

std::int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class OAuthTokenStoreTest : public ::testing::Test {
 protected:
  TempDir home_;
  ScopedEnv env_{{"XDG_DATA_HOME", (home_ / "data").string()},
                 {"CORVEXA_VAULT_KEY", core::base64_encode(std::string(32, '\x09'))},
                 {"RADUR_OSTREL_VAULT_KEY", std::nullopt},
                 {"CORVEXA_VAULT_NO_KEYRING", "1"}};
  KernelOAuthProvider store_{home_.path(), [] { return std::vector<std::string>{}; }};
  const std::string url_ = "https://mcp.example.com/mcp";
};

TEST_F(OAuthTokenStoreTest, TokensAreStoredUnderTheServerUrlAndClearedWhole) {
  EXPECT_EQ(vault_key("https://a:1/x", "access_token"), "mcp_oauth:https://a:1/x:access_token");
  // No vault file yet: nothing to load, nothing to clear, reads of a
  // required entry say the file is missing.
  auto empty = store_.load_token(url_);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty);
  EXPECT_TRUE(store_.clear_tokens(url_));
  auto missing = vault_get(home_.path(), vault_key(url_, "access_token"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, McpOAuthError::Kind::VaultKeyNotFound);

  types::OAuthTokens tokens{"access-1", "refresh-1"};
  ASSERT_TRUE(store_.store_tokens(url_, tokens));
  ASSERT_TRUE(store_.store_oauth_metadata(url_, "https://mcp.example.com/token", std::string("client-1")));
  auto loaded = store_.load_token(url_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, "access-1") << "no lifetime: the token never expires here";
  EXPECT_EQ(vault_get_or_warn(home_.path(), vault_key(url_, "client_id")), "client-1");

  // A later answer without a refresh token keeps the stored one; a
  // lifetime is kept as an absolute expiry.
  ASSERT_TRUE(store_.store_tokens(url_, types::OAuthTokens{"access-2", std::nullopt, "Bearer", 3600}));
  EXPECT_EQ(vault_get_or_warn(home_.path(), vault_key(url_, "refresh_token")), "refresh-1");
  const auto expires = vault_get_or_warn(home_.path(), vault_key(url_, "expires_at"));
  ASSERT_TRUE(expires);
  EXPECT_NEAR(static_cast<double>(std::stoll(*expires)), static_cast<double>(now_secs() + 3600), 5.0);

  ASSERT_TRUE(store_.clear_tokens(url_));
  for (const char* field : {"access_token", "refresh_token", "expires_at", "token_endpoint", "client_id"}) {
    EXPECT_FALSE(vault_get_or_warn(home_.path(), vault_key(url_, field))) << field;
  }
}

TEST_F(OAuthTokenStoreTest, AnExpiredTokenIsRefreshedOnlyWhereThatCanSucceed) {
  const auto set = [&](std::string_view field, const std::string& value) {
    ASSERT_TRUE(vault_set(home_.path(), vault_key(url_, field), value));
  };
  set("access_token", "old");
  // Unparseable expiry: the stored token is handed out as it is.
  set("expires_at", "soon");
  EXPECT_EQ(store_.load_token(url_).value(), "old");
  // Expired and no refresh token: a new sign-in is needed.
  set("expires_at", std::to_string(now_secs() - 10));
  EXPECT_EQ(store_.load_token(url_).value(), std::nullopt);
  // A refresh token but no endpoint stored, or one the guard refuses: the
  // refresh fails without a request and the refresh token stays.
  set("refresh_token", "rt");
  for (const std::string endpoint : {std::string(), std::string("http://169.254.169.254/token"),
                                     std::string("http://127.0.0.1:9/token")}) {
    if (!endpoint.empty()) set("token_endpoint", endpoint);
    auto refreshed = store_.load_token(url_);
    ASSERT_FALSE(refreshed) << endpoint;
    EXPECT_EQ(refreshed.error().kind, McpOAuthError::Kind::TokenRefresh);
    const std::string expected = endpoint.empty() ? "No token_endpoint stored for refresh"
                                                  : "SSRF: token_endpoint rejected for refresh: ";
    EXPECT_NE(refreshed.error().text().find(expected), std::string::npos) << refreshed.error().text();
    EXPECT_EQ(vault_get_or_warn(home_.path(), vault_key(url_, "refresh_token")), "rt");
  }
}

TEST(OAuthTokenStoreRules, ExpiryMarginIsOneMinute) {
  const std::int64_t now = 1'700'000'000;
  EXPECT_TRUE(is_expired(now + 60, now));
  EXPECT_FALSE(is_expired(now + 61, now));
  EXPECT_TRUE(is_expired(now - 1, now));
}

TEST(OAuthTokenStoreRules, RefreshFailuresAreClassifiedByStatusAndError) {
  using Kind = RefreshError::Kind;
  struct Case {
    std::uint16_t status;
    std::string body;
    Kind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {400, R"({"error":"invalid_grant"})", Kind::Revoked, "refresh token revoked (invalid_grant)"},
      {400, R"({"error":"invalid_client"})", Kind::Permanent,
       "permanent refresh failure: token endpoint returned HTTP 400 Bad Request"},
      {400, "not json", Kind::Permanent, "permanent refresh failure: token endpoint returned HTTP 400 Bad Request"},
      {401, R"({"error":"invalid_grant"})", Kind::Permanent,
       "permanent refresh failure: token endpoint returned HTTP 401 Unauthorized"},
      {429, "", Kind::Permanent, "permanent refresh failure: token endpoint returned HTTP 429 Too Many Requests"},
      {503, "", Kind::Transient, "transient refresh failure: token endpoint returned HTTP 503 Service Unavailable"},
  };
  for (const Case& c : cases) {
    const RefreshError error = classify_refresh_failure(c.status, c.body);
    EXPECT_EQ(error.kind, c.kind) << c.status << " " << c.body;
    EXPECT_EQ(error.text(), c.text);
  }
}

TEST(OAuthTokenStoreRules, AFailedAnswerIsLoggedWithoutItsBody) {
  const std::string body = R"({"access_token":"leaked-secret"})";
  const auto redacted = redact_token_endpoint_response(502, std::string_view("application/json"), body);
  const std::string line = redacted.display();
  EXPECT_EQ(line.find("leaked-secret"), std::string::npos);
  EXPECT_TRUE(line.starts_with("status=502 content_type=application/json body_sha256_prefix=")) << line;
  EXPECT_TRUE(line.ends_with(" body_len=" + std::to_string(body.size()))) << line;
  EXPECT_EQ(redacted.body_sha256_prefix.size(), 16u);
  EXPECT_FALSE(redact_token_endpoint_response(500, std::string_view("text/\x01html"), "").content_type);
  EXPECT_EQ(redact_token_endpoint_response(500, std::nullopt, "").display().find("content_type=<none>"), 11u);
}

}  // namespace
}  // namespace corvexa::kernel
