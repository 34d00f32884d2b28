// Single sign-on through the whole request stack (the router built as the
// daemon builds it, no socket): the bearer-token layer, its grants as the
// authentication layer admits them, and the provider list, userinfo and
// introspection endpoints, against a local provider made for the test.

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>

#include "api/oauth/state_token.h"
#include "api/server/build_router.h"
#include "core/json.h"
#include "api/fake_server_kernel.h"
#include "api/oauth/sso_request.h"
#include "support/fake_oidc_provider.h"
#include "support/temp_dir.h"

namespace corvexa::api {
namespace {

constexpr std::string_view kMasterKey = "master-secret-for-sso-tests";

// The value of `key` in the query of `url`, form-decoded.
std::optional<std::string> query_param(const std::string& url, const std::string& key) {
  const std::size_t query = url.find('?');
  if (query == std::string::npos) return std::nullopt;
  std::size_t at = query + 1;
  while (at <= url.size()) {
    std::size_t end = url.find('&', at);
    if (end == std::string::npos) end = url.size();
    const std::string pair = url.substr(at, end - at);
    if (pair.starts_with(key + "=")) {
      std::string out;
      const std::string raw = pair.substr(key.size() + 1);
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '+') {
          out.push_back(' ');
        } else if (raw[i] == '%' && i + 2 < raw.size()) {
          out.push_back(static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16)));
          i += 2;
        } else {
          out.push_back(raw[i]);
        }
      }
      return out;
    }
    at = end + 1;
  }
  return std::nullopt;
}

class SsoStackTest : public ::testing::Test {
 protected:
  types::KernelConfig config(bool enabled = true) const {
    types::KernelConfig c;
    c.api_key = std::string(kMasterKey);
    c.external_auth.enabled = enabled;
    c.external_auth.role_map = {{"admins", "admin"}, {"readers", "viewer"}};
    types::OidcProvider entry = provider_.provider_entry("corp", "dash");
    entry.display_name = "Corp SSO";
    c.external_auth.providers.push_back(entry);
    return c;
  }

  void build(types::KernelConfig c) {
    auto kernel = std::make_shared<testing::FakeServerKernel>(home_.path(), std::move(c));
    router_ = build_router(kernel, *parse_listen_address("127.0.0.1:4545"));
  }

  HttpResponse send(std::string method, std::string path, std::optional<std::string> authorization,
                    std::string body = {}) {
    HttpRequest request = testing::loopback_request(std::move(method), path, std::move(body));
    if (authorization) request.headers.add("authorization", *authorization);
    return router_->handle(request);
  }

  Json claims(Json roles, std::string email = "ann@example.com") const {
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    return Json{{"sub", "sub-ann"}, {"iss", provider_.issuer()}, {"aud", "dash"}, {"exp", now + 600},
                {"iat", now},       {"email", email},             {"email_verified", true}, {"roles", roles}};
  }

  static Json body_of(const HttpResponse& response) { return Json::parse(response.body); }

  testing::FakeOidcProvider provider_;
  testing::TempDir home_;
  std::shared_ptr<ApiRouter> router_;
};

TEST_F(SsoStackTest, BearerTokensAreAdmittedByTheirMappedRole) {
  const std::string admin = provider_.sign(claims({"admins"}));
  const std::string viewer = provider_.sign(claims({"readers"}));
  const std::string unmapped = provider_.sign(claims({"nobody"}));
  struct Case {
    const char* what;
    bool enabled;
    std::string method;
    std::string path;
    std::string authorization;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"admin grant reads userinfo", true, "GET", "/api/auth/userinfo", "Bearer " + admin, 200},
      {"viewer grant reads userinfo", true, "GET", "/api/v1/auth/userinfo", "Bearer " + viewer, 200},
      {"viewer grant may not use an admin route", true, "DELETE", "/api/budget/users/x", "Bearer " + viewer, 403},
      {"no mapped role is no credential", true, "GET", "/api/auth/userinfo", "Bearer " + unmapped, 401},
      {"single sign-on disabled", false, "GET", "/api/auth/userinfo", "Bearer " + admin, 401},
      {"scheme word in lower case", true, "GET", "/api/auth/userinfo", "bearer " + admin, 401},
      {"token signed by an unpublished key", true, "GET", "/api/auth/userinfo",
       "Bearer " + provider_.sign(claims({"admins"}), {.stranger_key = true}), 401},
      {"the master key passes the layer untouched", true, "GET", "/api/auth/providers",
       "Bearer " + std::string(kMasterKey), 200},
  };
  for (const Case& c : cases) {
    build(config(c.enabled));
    const HttpResponse response = send(c.method, c.path, c.authorization);
    EXPECT_EQ(response.status, c.status) << c.what << ": " << response.body;
  }
}

TEST_F(SsoStackTest, UserinfoReportsTheValidatedToken) {
  build(config());
  const HttpResponse response = send("GET", "/api/auth/userinfo", "Bearer " + provider_.sign(claims({"admins"})));
  ASSERT_EQ(response.status, 200u) << response.body;
  const Json body = body_of(response);
  EXPECT_EQ(body["auth_method"], "external_oauth");
  EXPECT_EQ(body["provider"], "corp");
  EXPECT_EQ(body["sub"], "sub-ann");
  EXPECT_EQ(body["email"], "ann@example.com");
  EXPECT_TRUE(body["name"].is_null());
  EXPECT_EQ(body["roles"], Json::array({"admins"}));
}

TEST_F(SsoStackTest, EmailDomainFilterRefusesBeforeAuthentication) {
  struct Case {
    const char* what;
    std::optional<std::string> email;
    unsigned status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"allowed domain", "ann@example.com", 200, ""},
      {"domain differs in case", "ann@Example.com", 403, "Email domain not authorized"},
      {"other domain", "ann@evil.test", 403, "Email domain not authorized"},
      {"no email claim", std::nullopt, 403, "Email claim required for domain authorization"},
  };
  types::KernelConfig c = config();
  c.external_auth.providers[0].allowed_domains = {"example.com"};
  build(c);
  for (const Case& item : cases) {
    Json token_claims = claims({"admins"}, item.email.value_or(""));
    if (!item.email) token_claims.erase("email");
    const HttpResponse response = send("GET", "/api/auth/userinfo", "Bearer " + provider_.sign(token_claims));
    EXPECT_EQ(response.status, item.status) << item.what << ": " << response.body;
    if (!item.error.empty()) EXPECT_EQ(body_of(response)["error"], item.error) << item.what;
  }
}

TEST_F(SsoStackTest, ProviderListNamesIdsAndDisplayNamesOnly) {
  build(config());
  const HttpResponse on = send("GET", "/api/auth/providers", "Bearer " + std::string(kMasterKey));
  ASSERT_EQ(on.status, 200u) << on.body;
  EXPECT_EQ(body_of(on), (Json{{"enabled", true},
                               {"providers", Json::array({Json{{"id", "corp"}, {"display_name", "Corp SSO"}}})}}));
  build(config(false));
  const HttpResponse off = send("GET", "/api/auth/providers", "Bearer " + std::string(kMasterKey));
  EXPECT_EQ(body_of(off), (Json{{"enabled", false}, {"providers", Json::array()}}));
}

TEST_F(SsoStackTest, IntrospectionTellsWhetherATokenIsActive) {
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  Json expired = claims({"admins"});
  expired["exp"] = now - 3600;
  struct Case {
    const char* what;
    Json request;
    bool active;
  };
  const std::vector<Case> cases = {
      {"valid token", Json{{"token", provider_.sign(claims({}))}}, true},
      {"valid token, its provider named", Json{{"token", provider_.sign(claims({}))}, {"provider", "corp"}}, true},
      {"unknown provider named", Json{{"token", provider_.sign(claims({}))}, {"provider", "CORP"}}, false},
      {"expired token", Json{{"token", provider_.sign(expired)}}, false},
      {"not a token", Json{{"token", "opaque"}}, false},
  };
  build(config());
  for (const Case& c : cases) {
    const HttpResponse response =
        send("POST", "/api/auth/introspect", "Bearer " + std::string(kMasterKey), c.request.dump());
    ASSERT_EQ(response.status, 200u) << c.what << ": " << response.body;
    const Json body = body_of(response);
    EXPECT_EQ(body["active"], c.active) << c.what << ": " << response.body;
    if (c.active) {
      EXPECT_EQ(body["provider"], "corp");
      EXPECT_EQ(body["iss"], provider_.issuer());
    } else {
      EXPECT_EQ(body["error"], "Token could not be validated against any configured provider");
    }
  }
}

TEST_F(SsoStackTest, RotatedSigningKeyIsPickedUp) {
  build(config());
  ASSERT_EQ(send("GET", "/api/auth/userinfo", "Bearer " + provider_.sign(claims({"admins"}))).status, 200u);
  provider_.rotate_key();
  const HttpResponse rotated = send("GET", "/api/auth/userinfo", "Bearer " + provider_.sign(claims({"admins"})));
  EXPECT_EQ(rotated.status, 200u) << rotated.body;
}

TEST_F(SsoStackTest, UserinfoFallsBackToTheProvidersDocument) {
  // No credential configured: the owner's own socket is admitted, and the
  // handler sees an opaque access token no key set can validate.
  types::KernelConfig c = config();
  c.api_key.clear();
  build(c);
  provider_.set_userinfo("opaque-access", Json{{"sub", "sub-ann"}, {"email", "ann@example.com"}});
  const HttpResponse fetched = send("GET", "/api/auth/userinfo", std::string("Bearer opaque-access"));
  ASSERT_EQ(fetched.status, 200u) << fetched.body;
  EXPECT_EQ(body_of(fetched), (Json{{"sub", "sub-ann"}, {"email", "ann@example.com"}}));
  const HttpResponse refused = send("GET", "/api/auth/userinfo", std::string("Bearer something-else"));
  EXPECT_EQ(refused.status, 401u);
  EXPECT_EQ(body_of(refused)["error"], "Token could not be validated against any provider");
  EXPECT_EQ(send("GET", "/api/auth/userinfo", std::nullopt).status, 401u);
}

TEST_F(SsoStackTest, LoginRedirectsWithASignedState) {
  types::KernelConfig c = config();
  auto& entry = c.external_auth.providers[0];
  entry.redirect_url = "http://localhost:4545/api/auth/callback";
  entry.redirect_urls = {"http://127.0.0.1:4545/api/auth/callback", " http://localhost:4545/api/auth/callback "};
  entry.scopes = {"openid", "email"};
  build(c);
  for (const char* path : {"/api/auth/login", "/api/auth/login/corp", "/api/v1/auth/login/corp"}) {
    const HttpResponse response = send("GET", path, std::nullopt);
    ASSERT_EQ(response.status, 307u) << path << ": " << response.body;
    const std::string location(response.headers.get("location").value_or(""));
    EXPECT_TRUE(location.starts_with(provider_.issuer() + "/authorize?response_type=code&")) << location;
    EXPECT_EQ(query_param(location, "client_id"), "dash");
    EXPECT_EQ(query_param(location, "scope"), "openid email");
    EXPECT_EQ(query_param(location, "code_challenge_method"), "S256");
    // The host the request came to picks its own callback URI.
    EXPECT_EQ(query_param(location, "redirect_uri"), "http://127.0.0.1:4545/api/auth/callback");
    const auto state = verify_state_token(query_param(location, "state").value_or(""));
    ASSERT_TRUE(state.has_value()) << state.error();
    EXPECT_EQ(state->provider, "corp");
    EXPECT_EQ(state->redirect_uri, "http://127.0.0.1:4545/api/auth/callback");
    EXPECT_EQ(query_param(location, "nonce"), state->nonce);
    EXPECT_EQ(query_param(location, "code_challenge"), code_challenge_of(state->code_verifier));
  }
}

TEST_F(SsoStackTest, LoginKeepsTheEndpointsOwnQueryFirst) {
  types::KernelConfig c = config();
  auto& entry = c.external_auth.providers[0];
  entry.auth_url = "https://idp.test/authorize?tenant=a%20b#frag";
  entry.token_url = "https://idp.test/token";
  entry.redirect_url = "http://127.0.0.1:4545/api/auth/callback?x=1";
  build(c);
  const HttpResponse response = send("GET", "/api/auth/login/corp", std::nullopt);
  ASSERT_EQ(response.status, 307u) << response.body;
  const std::string location(response.headers.get("location").value_or(""));
  EXPECT_TRUE(location.starts_with("https://idp.test/authorize?tenant=a%20b&response_type=code&")) << location;
  EXPECT_TRUE(location.ends_with("&code_challenge_method=S256#frag")) << location;
  // Form encoding: the callback URI's own "?", ":" and "/" are escaped.
  EXPECT_NE(location.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A4545%2Fapi%2Fauth%2Fcallback%3Fx%3D1&"),
            std::string::npos)
      << location;
}

TEST_F(SsoStackTest, LoginRefusals) {
  types::KernelConfig elsewhere = config();
  elsewhere.external_auth.providers[0].redirect_url = "http://localhost:4545/api/auth/callback";
  types::KernelConfig blank = config();
  blank.external_auth.providers[0].redirect_url = "   ";
  types::KernelConfig none = config();
  none.external_auth.providers.clear();
  struct Case {
    const char* what;
    types::KernelConfig config;
    std::string path;
    unsigned status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"disabled", config(false), "/api/auth/login", 503, "External authentication is not configured"},
      {"disabled, provider named", config(false), "/api/auth/login/corp", 503,
       "External authentication is not configured"},
      {"no provider", none, "/api/auth/login", 503, "No auth providers configured"},
      {"unknown provider", config(), "/api/auth/login/Corp", 404, "Unknown auth provider: Corp"},
      {"host not allowlisted", elsewhere, "/api/auth/login/corp", 400,
       "this host is not in redirect_url / redirect_urls; add the callback URI to config.toml and to the Ostrel "
       "OAuth client"},
      {"empty allowlist", blank, "/api/auth/login", 400, "no OAuth redirect_url configured"},
  };
  for (const Case& c : cases) {
    build(c.config);
    const HttpResponse response = send("GET", c.path, std::nullopt);
    EXPECT_EQ(response.status, c.status) << c.what << ": " << response.body;
    EXPECT_EQ(body_of(response)["error"], c.error) << c.what;
  }
}

}  // namespace
}  // namespace corvexa::api
