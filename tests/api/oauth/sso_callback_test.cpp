// The end of a single-sign-on login through the whole request stack (the
// router built as the daemon builds it, no socket): the callback's state,
// browser and nonce checks, the code exchange with its ID-token checks, the
// completion page and JSON answers, and the refresh of a stored session,
// against a local provider made for the test.

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <thread>

#include "api/fake_server_kernel.h"
#include "api/oauth/sso_request.h"
#include "api/oauth/ostrel_provisioning.h"
#include "api/oauth/sso_identity.h"
#include "api/oauth/state_token.h"
#include "api/oauth/token_store.h"
#include "api/server/build_router.h"
#include "core/env.h"
#include "core/fs.h"
#include "core/json.h"
#include "memory/db/database.h"
#include "support/fake_oidc_provider.h"
#include "support/temp_dir.h"

namespace corvexa::api {
namespace {

// Set as the kernel's api_key by config() and sent as the bearer credential by the refresh calls,
// so both sides must use this constant.
constexpr std::string_view kMasterKey = "master-secret-for-sso-callback-tests";

// The "name=value" part of the first set-cookie header for `name`.
std::string cookie_of(const HttpResponse& response, std::string_view name) {
  // The "=" added to the name keeps a longer cookie name with the same beginning from matching.
  // Attributes after the first semicolon are cut off. A cleared cookie comes back as "name=",
  // while no such header gives an empty string, and the tests rely on that difference.
  for (const auto& [key, value] : response.headers.fields()) {
    if (key == "set-cookie" && value.starts_with(std::string(name) + "=")) return value.substr(0, value.find(';'));
  }
  return {};
}

// What one started sign-in leaves behind. The state and the binding belong together: the browser
// callback is refused when the state arrives with no binding or with that of another login.
struct Login {
  std::string state;
  std::string nonce;
  std::string verifier;
  std::string binding;  // the cookie pair the browser now holds
};

class SsoCallbackTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto pool = memory::open_database(home_.path() / "corvexa.db", 2);
    ASSERT_TRUE(pool) << pool.error().display();
    // The pool lives in the fixture, not in the kernel, so what is stored in the database outlasts
    // a second build() in the same test.
    pool_ = *pool;
  }

  types::KernelConfig config(bool enabled = true) const {
    types::KernelConfig c;
    c.api_key = std::string(kMasterKey);
    c.dashboard_user = "ann";
    c.external_auth.enabled = enabled;
    // The second argument comes back as client_id=dash in the token requests, which is why
    // id_claims() uses "dash" as the audience.
    c.external_auth.providers.push_back(provider_.provider_entry("corp", "dash"));
    return c;
  }

  // Can be called again within a test: it makes a new kernel and router over the same directory
  // and pool. The pool is copied in here, so a change to pool_ takes effect just for a later
  // build().
  void build(types::KernelConfig c) {
    auto kernel = std::make_shared<testing::FakeServerKernel>(home_.path(), std::move(c));
    kernel->pool = pool_;
    // The address is not bound to a socket, but it reappears in the redirect_uri that the sign-in
    // test expects in the token request.
    router_ = build_router(kernel, *parse_listen_address("127.0.0.1:4545"));
  }

  HttpResponse send(std::string method, std::string target, std::string cookie = {}, std::string body = {},
                    std::string authorization = {}) {
    HttpRequest request = testing::loopback_request(std::move(method), target, std::move(body));
    // Empty arguments add no header at all, so a case that passes {} tests a request without the
    // cookie or credential, not one with an empty value.
    if (!cookie.empty()) request.headers.add("cookie", cookie);
    if (!authorization.empty()) request.headers.add("authorization", authorization);
    return router_->handle(request);
  }

  // Starts a sign-in for "corp" and reads the state and nonce from the redirect's query, as the
  // provider would see them. It has to run before an ID token is prepared, since that token must
  // carry this login's nonce.
  Login login() {
    const HttpResponse redirect = send("GET", "/api/auth/login/corp");
    EXPECT_EQ(redirect.status, 307u) << redirect.body;
    const std::string location(redirect.headers.get("location").value_or(""));
    Login out;
    out.state = testing::query_value(location, "state");
    out.nonce = testing::query_value(location, "nonce");
    out.binding = cookie_of(redirect, "corvexa_sso_binding");
    // The PKCE verifier is not in the redirect under its own name; it is read out of the state
    // token. If the state does not verify, the field stays empty.
    if (auto payload = verify_state_token(out.state)) out.verifier = payload->code_verifier;
    return out;
  }

  Json id_claims(const std::string& nonce, std::string sub = "sub-ann") const {
    // The callback takes no clock from the test, so these times follow the real one, with ten
    // minutes left until expiry. The name "ann" equals the dashboard_user in config(), which is
    // what admits this identity on an instance without users.
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    return Json{{"sub", sub},         {"iss", provider_.issuer()}, {"aud", "dash"},
                {"exp", now + 600},   {"iat", now},                {"nonce", nonce},
                {"email", "ann@example.com"}, {"email_verified", true}, {"preferred_username", "ann"}};
  }

  // Scripts the provider's reply to a code exchange. The access token is always "at-1", and the
  // refresh and trial-key tests look for that value later. The path differs just for the gateway,
  // whose token endpoint lies elsewhere.
  void answer_with_id_token(const Json& claims, const testing::FakeTokenOptions& options = {},
                            bool refresh = true, std::string path = "/token") {
    Json body{{"access_token", "at-1"}, {"token_type", "Bearer"}, {"expires_in", 3600},
              {"id_token", provider_.sign(claims, options)}};
    if (refresh) body["refresh_token"] = "rt-1";
    provider_.set_answer(path, 200, body);
  }

  HttpResponse browser_callback(const Login& l, const std::string& code = "code-1") {
    // Sends the state together with the cookie from the same login, as the browser that started it
    // would.
    return send("GET", "/api/auth/callback?code=" + code + "&state=" + l.state, l.binding);
  }

  static Json body_of(const HttpResponse& response) { return Json::parse(response.body); }

  // Members are destroyed in reverse order, so the fixture gives up its router and pool before the
  // directory with the database and the provider go away.
  testing::FakeOidcProvider provider_;
  testing::TempDir home_;
  std::shared_ptr<memory::ConnectionPool> pool_;
  std::shared_ptr<ApiRouter> router_;
};

TEST_F(SsoCallbackTest, BrowserSignInEndsOnTheCompletionPageOnce) {
  build(config());
  const Login l = login();
  // Without a binding cookie, send() would leave the header out and the callback would be refused
  // for a reason this test is not about.
  ASSERT_FALSE(l.binding.empty());
  answer_with_id_token(id_claims(l.nonce));
  const HttpResponse page = browser_callback(l);
  ASSERT_EQ(page.status, 200u) << page.body;
  EXPECT_EQ(page.headers.get("content-type").value_or(""), "text/html; charset=utf-8");
  EXPECT_TRUE(page.headers.get("cache-control").value_or("").starts_with("no-store"));
  const std::string session = cookie_of(page, "corvexa_session");
  ASSERT_TRUE(session.starts_with("corvexa_session=")) << session;
  const std::string token = session.substr(std::string("corvexa_session=").size());
  // The page must be exactly what sso_completion_page() builds for the token in the cookie, so
  // page and cookie carry the same session.
  EXPECT_EQ(page.body, sso_completion_page(token));
  EXPECT_TRUE(page.body.starts_with("<!DOCTYPE html>\n<html lang=\"en\">"));
  EXPECT_NE(page.body.find(R"({"ok":true,"token":")" + token + "\"}"), std::string::npos);
  EXPECT_EQ(cookie_of(page, "corvexa_sso_binding"), "corvexa_sso_binding=") << "the binding is spent";

  // The code went to the provider with the login's PKCE verifier, and no
  // secret since none is configured.
  const auto forms = provider_.requests_to("/token");
  ASSERT_EQ(forms.size(), 1u);
  // The whole form is compared, so the field order and the percent-encoding of the redirect
  // address count as well. The verifier can be appended as it is, because PKCE verifiers consist
  // of characters that form encoding leaves unchanged.
  EXPECT_EQ(forms[0].body, "grant_type=authorization_code&code=code-1&client_id=dash&redirect_uri=http%3A%2F%2F127."
                           "0.0.1%3A4545%2Fapi%2Fauth%2Fcallback&code_verifier=" +
                               l.verifier);

  // The session is a credential of its own.
  const std::string probe = R"({"token":"x"})";
  // Both calls send the same body and differ just in the bearer value, so the 200 and the 401
  // depend on the credential alone.
  EXPECT_EQ(send("POST", "/api/auth/introspect", {}, probe, "Bearer " + token).status, 200u);
  EXPECT_EQ(send("POST", "/api/auth/introspect", {}, probe, "Bearer not-a-session").status, 401u);

  const HttpResponse replay = browser_callback(l);
  EXPECT_EQ(replay.status, 400u);
  EXPECT_EQ(body_of(replay)["error"], "OAuth callback already redeemed; please restart the sign-in flow");
  EXPECT_EQ(provider_.requests_to("/token").size(), 1u) << "a replay never reaches the provider";
}

TEST_F(SsoCallbackTest, CallbackRefusalsBeforeTheExchange) {
  build(config());
  const Login l = login();
  // A second, equally valid login supplies a real cookie that belongs to a different state; a
  // made-up cookie would not test the pairing.
  const Login other = login();
  answer_with_id_token(id_claims(l.nonce));
  struct Case {
    const char* what;
    std::string target;
    std::string cookie;
    unsigned status;
    Json body;
  };
  // The first row carries a code as well, so the provider's error takes precedence over it. A
  // repeated code counts as missing instead of one of the two being picked. A changed state, a
  // missing cookie and a cookie of another login give the same answer.
  const std::vector<Case> cases = {
      {"provider refused", "/api/auth/callback?error=access_denied&code=c&state=" + l.state, l.binding, 401,
       Json{{"error", "access_denied"}, {"error_description", "unknown"}}},
      {"empty code", "/api/auth/callback?code=&state=" + l.state, l.binding, 400,
       Json{{"error", "Missing authorization code"}}},
      {"no state", "/api/auth/callback?code=c", l.binding, 400, Json{{"error", "Missing state parameter"}}},
      {"code repeated", "/api/auth/callback?code=a&code=b&state=" + l.state, l.binding, 400,
       Json{{"error", "Missing authorization code"}}},
      {"forged state", "/api/auth/callback?code=c&state=" + l.state + "x", l.binding, 400,
       Json{{"error", "Invalid or expired state parameter"}}},
      {"state without its browser", "/api/auth/callback?code=c&state=" + l.state, {}, 400,
       Json{{"error", "Invalid or expired state parameter"}}},
      {"another login's browser", "/api/auth/callback?code=c&state=" + l.state, other.binding, 400,
       Json{{"error", "Invalid or expired state parameter"}}},
  };
  for (const Case& c : cases) {
    const HttpResponse response = send("GET", c.target, c.cookie);
    EXPECT_EQ(response.status, c.status) << c.what << ": " << response.body;
    // Compares just the fields named in the row, so the response may hold others without failing
    // the test.
    for (const auto& [key, value] : c.body.items()) EXPECT_EQ(body_of(response)[key], value) << c.what;
  }
  EXPECT_TRUE(provider_.requests_to("/token").empty());
  // None of these spent the nonce: the real browser still signs in.
  EXPECT_EQ(browser_callback(l).status, 200u);

  build(config(false));
  EXPECT_EQ(send("GET", "/api/auth/callback?code=c&state=" + other.state, other.binding).status, 503u);
  EXPECT_EQ(send("POST", "/api/auth/callback", {}, R"({"code":"c"})").status, 422u) << "shape before the switch";
  EXPECT_EQ(send("POST", "/api/auth/callback", {}, R"({"code":"c","state":"s"})").status, 503u);
}

TEST_F(SsoCallbackTest, WithoutTheReplayTableNoCallbackIsAccepted) {
  // Has to come before build(), which hands pool_ to the kernel. Starting a login still works
  // without the database; it is the callback that needs it.
  pool_.reset();
  build(config());
  const Login l = login();
  answer_with_id_token(id_claims(l.nonce));
  const HttpResponse browser = browser_callback(l);
  EXPECT_EQ(browser.status, 503u);
  EXPECT_EQ(body_of(browser)["error"], "Sign-in is temporarily unavailable; please retry");
  // The same state can be used again for the JSON form, because the browser attempt was turned
  // away before it could be redeemed.
  const HttpResponse program = send("POST", "/api/auth/callback", {}, Json{{"code", "c"}, {"state", l.state}}.dump());
  EXPECT_EQ(program.status, 503u);
  EXPECT_TRUE(provider_.requests_to("/token").empty());
}

TEST_F(SsoCallbackTest, ExchangeRefusesTokensThatDoNotProveTheLogin) {
  struct Case {
    const char* what;
    // Runs after login() so that it can put that login's nonce into the ID token; the fixture is
    // passed in because the table's lambdas capture nothing.
    std::function<void(SsoCallbackTest&, const Login&)> script;
    unsigned status;
    std::string error;
  };
  // The statuses fall into three groups: 400 when the ID token fails its checks, 502 when the
  // provider refuses the code or gives no usable subject, and 403 when the identity is known but
  // may not sign in.
  const std::vector<Case> cases = {
      {"nonce of another login",
       [](SsoCallbackTest& t, const Login&) { t.answer_with_id_token(t.id_claims("other-nonce")); }, 400,
       "Nonce mismatch in ID token"},
      {"no nonce",
       [](SsoCallbackTest& t, const Login& l) {
         Json claims = t.id_claims(l.nonce);
         claims.erase("nonce");
         t.answer_with_id_token(claims);
       },
       400, "ID token missing required nonce claim"},
      {"signed by an unpublished key",
       [](SsoCallbackTest& t, const Login& l) { t.answer_with_id_token(t.id_claims(l.nonce), {.stranger_key = true}); },
       400, "ID token signature or expiry validation failed"},
      {"for another client",
       [](SsoCallbackTest& t, const Login& l) {
         Json claims = t.id_claims(l.nonce);
         claims["aud"] = "someone-else";
         t.answer_with_id_token(claims);
       },
       400, "ID token signature or expiry validation failed"},
      {"provider refused the code",
       [](SsoCallbackTest& t, const Login&) {
         t.provider_.set_token_answer(400, Json{{"error", "invalid_grant"}, {"error_description", "expired"}});
       },
       502, "Token exchange failed"},
      {"e-mail not verified",
       [](SsoCallbackTest& t, const Login& l) {
         Json claims = t.id_claims(l.nonce);
         claims["email_verified"] = false;
         t.answer_with_id_token(claims);
       },
       403, "Email address not verified by identity provider"},
      {"userinfo says verified as a string",
       [](SsoCallbackTest& t, const Login&) {
         // This answer has no ID token, so the identity is taken from the userinfo reply for the
         // access token "at-u". There the string "true" does not count as verified; the boolean is
         // required.
         t.provider_.set_token_answer(200, Json{{"access_token", "at-u"}});
         t.provider_.set_userinfo("at-u", Json{{"sub", "sub-ann"}, {"preferred_username", "ann"}, {"email_verified", "true"}});
       },
       403, "Email address not verified by identity provider"},
      {"userinfo without a string subject",
       [](SsoCallbackTest& t, const Login&) {
         t.provider_.set_token_answer(200, Json{{"access_token", "at-u"}});
         // The boolean is right this time, so the refusal rests on the subject: there is no sub,
         // and the number 42 under id is not accepted in its place.
         t.provider_.set_userinfo("at-u", Json{{"id", 42}, {"email_verified", true}});
       },
       502, "Identity provider did not return a usable subject identifier"},
      {"not the operator on an instance without users",
       [](SsoCallbackTest& t, const Login& l) {
         Json claims = t.id_claims(l.nonce, "sub-bob");
         claims["preferred_username"] = "bob";
         claims["email"] = "bob@example.com";
         t.answer_with_id_token(claims);
       },
       403, "This identity is not authorized to sign in to this Radur Ostrel instance"},
  };
  for (const Case& c : cases) {
    build(config());  // a fresh login rate limit for each case
    const Login l = login();
    c.script(*this, l);
    const HttpResponse response = browser_callback(l);
    EXPECT_EQ(response.status, c.status) << c.what << ": " << response.body;
    EXPECT_EQ(body_of(response)["error"], c.error) << c.what;
    // Whatever the reason for the refusal, the response must not set a session cookie.
    EXPECT_EQ(cookie_of(response, "corvexa_session"), "") << c.what;
  }
}

TEST_F(SsoCallbackTest, ProgramSignInAndRefreshOfItsSession) {
  build(config());
  const Login l = login();
  answer_with_id_token(id_claims(l.nonce));
  const Json callback{{"code", "code-2"}, {"state", l.state}};
  // The JSON form is sent without the binding cookie and still succeeds, unlike the browser form,
  // which requires it.
  const HttpResponse signed_in = send("POST", "/api/auth/callback", {}, callback.dump());
  ASSERT_EQ(signed_in.status, 200u) << signed_in.body;
  const Json answer = body_of(signed_in);
  EXPECT_EQ(answer["token_type"], "Bearer");
  // 2592000 seconds are 30 days, although the provider's own answer said 3600: this is not the
  // provider's expires_in passed on.
  EXPECT_EQ(answer["expires_in"], 2592000);
  EXPECT_EQ(answer["provider"], "corp");
  EXPECT_EQ(answer["refresh_token"], "rt-1");
  EXPECT_EQ(answer["user"], (Json{{"sub", "sub-ann"}, {"email", "ann@example.com"}, {"name", "ann"}, {"picture", nullptr}}));
  EXPECT_EQ(send("POST", "/api/auth/callback", {}, callback.dump()).status, 400u) << "single use";

  const std::string bearer = "Bearer " + std::string(kMasterKey);
  const auto refresh = [&](const Json& body) { return send("POST", "/api/auth/refresh", {}, body.dump(), bearer); };
  // A refresh token made of blanks counts as not given, so the answer is the same request for one
  // of the two fields.
  EXPECT_EQ(body_of(refresh(Json{{"refresh_token", "  "}}))["error"],
            "Provide either 'refresh_token', or the 'access_token' issued to this session so the server can identify "
            "it");
  EXPECT_EQ(body_of(refresh(Json{{"access_token", "unknown"}}))["error"],
            "No refreshable session matches the supplied access_token");
  EXPECT_EQ(body_of(refresh(Json{{"refresh_token", "rt-1"}, {"provider", "Corp"}}))["error"],
            "Multiple providers configured; please specify 'provider' in the request");

  // By access token: the stored refresh token goes to the provider, and
  // the session is rewritten with what the provider answered.
  provider_.set_token_answer(200, Json{{"access_token", "at-2"}, {"token_type", "mac"}});
  const HttpResponse renewed = refresh(Json{{"access_token", "at-1"}});
  ASSERT_EQ(renewed.status, 200u) << renewed.body;
  EXPECT_EQ(body_of(renewed), (Json{{"token", "at-2"}, {"token_type", "Bearer"}, {"expires_in", 86400}}));
  EXPECT_EQ(provider_.requests_to("/token").back().body, "grant_type=refresh_token&refresh_token=rt-1&client_id=dash");
  // The provider sent no new refresh token, so the session is spent.
  EXPECT_EQ(refresh(Json{{"access_token", "at-2"}}).status, 400u);
  // The record now goes by "at-2", so the access token from the sign-in no longer finds a session
  // either.
  EXPECT_EQ(refresh(Json{{"access_token", "at-1"}}).status, 400u);

  provider_.set_token_answer(401, Json{{"error", "invalid_token"}});
  // A refresh token given directly needs no stored session, so this reaches the provider even
  // though the session above is spent. The provider's 401 is turned into a 502 for the caller.
  const HttpResponse failed = refresh(Json{{"refresh_token", "rt-1"}});
  EXPECT_EQ(failed.status, 502u);
  EXPECT_EQ(body_of(failed)["error"], "Token refresh failed");
}

TEST_F(SsoCallbackTest, CompletionScriptIsServedWithoutCredentials) {
  build(config());
  // Neither a cookie nor a credential is sent, and both the plain and the versioned path must
  // serve the same script.
  for (const char* path : {"/api/auth/sso-complete.js", "/api/v1/auth/sso-complete.js"}) {
    const HttpResponse script = send("GET", path);
    ASSERT_EQ(script.status, 200u) << path;
    EXPECT_EQ(script.headers.get("content-type").value_or(""), "application/javascript; charset=utf-8");
    EXPECT_EQ(script.body, sso_completion_script());
    EXPECT_NE(script.body.find("\"corvexa-api-key\""), std::string::npos);
  }
}

TEST_F(SsoCallbackTest, GatewaySignInProvisionsATrialKey) {
  types::KernelConfig c = config();
  // The gateway's account routes sit beside its token endpoint.
  auto& entry = c.external_auth.providers[0];
  // With this id the login path becomes /api/auth/login/ostrel, and the endpoints are set so that
  // the token route shares its prefix with the account routes scripted below.
  entry.id = "ostrel";
  entry.auth_url = provider_.issuer() + "/authorize";
  entry.token_url = provider_.issuer() + "/api/oidc/token";
  entry.jwks_uri = provider_.jwks_uri();
  entry.issuer_url = provider_.issuer();
  build(c);
  // Repeats the steps of login(), which is tied to "corp". The verifier stays empty because
  // nothing in this test reads it.
  const Login l = [&] {
    const HttpResponse redirect = send("GET", "/api/auth/login/ostrel");
    Login out;
    const std::string location(redirect.headers.get("location").value_or(""));
    out.state = testing::query_value(location, "state");
    out.nonce = testing::query_value(location, "nonce");
    out.binding = cookie_of(redirect, "corvexa_sso_binding");
    return out;
  }();
  // These answers must be in place before the callback starts the provisioning. The one listed key
  // has a trial-style label, and the one active subscription is for service 7, the trial service
  // itself, so the account has neither a real key nor a paid plan and a trial key is requested.
  provider_.set_answer("/api/oidc/api-keys", 200, Json{{"items", Json::array({Json{{"key", "k"}, {"name", "Free ACCESS token "}}})}});
  provider_.set_answer("/api/oidc/subscriptions", 200,
                       Json{{"trial_service_id", 7}, {"subscriptions", Json::array({Json{{"active", true}, {"service", 7}}})}});
  provider_.set_answer("/api/oidc/api-keys/trial", 200, Json{{"key", "trial-key-1"}, {"usage_scenario", "demo"}});
  answer_with_id_token(id_claims(l.nonce), {}, true, "/api/oidc/token");
  ASSERT_EQ(browser_callback(l).status, 200u);

  // The provisioning runs detached; wait for its last request and the file.
  const std::filesystem::path secrets = home_.path() / "secrets.env";
  // Polls up to 400 times at 25 ms, about ten seconds at most, and stops as soon as the name
  // appears. A file that does not exist yet reads as empty and simply means another round.
  for (int i = 0; i < 400 && core::read_file(secrets).value_or("").find("OSTREL_API_KEY=") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_NE(core::read_file(secrets).value_or("").find("OSTREL_API_KEY=trial-key-1\n"), std::string::npos);
  const auto trial = provider_.requests_to("/api/oidc/api-keys/trial");
  ASSERT_EQ(trial.size(), 1u);
  // The trial key is requested with the access token from this sign-in, not with the session token
  // given to the browser.
  EXPECT_EQ(trial[0].header("authorization"), "Bearer at-1");
  // Removes the provisioned name again so that this test's key does not carry over to later tests
  // in the same process.
  core::env_forget("OSTREL_API_KEY");
}

TEST(GatewayAccountTest, RealKeysAndPaidPlansAreTold) {
  struct Case {
    const char* what;
    Json listing;
    bool real;
  };
  // Labels are compared without regard to case or outer blanks. In the third row data is present
  // but is not a list, and items is then not consulted. The key 5 fails for being a number, and an
  // empty key is not replaced by the token beside it.
  const std::vector<Case> keys = {
      {"trial label in mixed case", Json{{"items", Json::array({Json{{"key", "k"}, {"name", " Ostrel-Trial "}}})}}, false},
      {"no label", Json::array({Json{{"key", "k"}}}), true},
      {"first present field decides", Json{{"data", Json::object()}, {"items", Json::array({Json{{"key", "k"}}})}}, false},
      {"masked values only", Json{{"keys", Json::array({Json{{"key", 5}, {"name", "prod"}}})}}, false},
      {"empty key before a token", Json::array({Json{{"key", ""}, {"token", "t"}, {"name", "prod"}}}), false},
  };
  for (const Case& c : keys) EXPECT_EQ(has_real_api_key(c.listing), c.real) << c.what;
  // Service 7 counts as the trial just when trial_service_id says so; without that field the same
  // subscription is taken as paid. The flag must be the boolean true, and a bare array is not
  // accepted here, although the key listing may be one.
  const std::vector<Case> plans = {
      {"only the trial plan", Json{{"trial_service_id", 7}, {"subscriptions", Json::array({Json{{"active", true}, {"service", 7}}})}}, false},
      {"no trial id known", Json{{"subscriptions", Json::array({Json{{"active", true}, {"service", 7}}})}}, true},
      {"active as a string", Json{{"subscriptions", Json::array({Json{{"active", "true"}, {"service", 9}}})}}, false},
      {"an array", Json::array({Json{{"active", true}}}), false},
  };
  for (const Case& c : plans) EXPECT_EQ(has_non_trial_subscription(c.listing), c.real) << c.what;
}

TEST(TokenStoreTest, LookupByAccessTokenEvictsDayOldRecords) {
  using namespace std::chrono;
  TokenStore store;
  const auto t0 = steady_clock::now();
  store.store("s1", {"at", "corp", std::string("rt"), t0, t0});
  // Shares its access token with s1 but has no refresh token, so the lookup has to choose by
  // usefulness and not by the token alone.
  store.store("s2", {"at", "corp", std::nullopt, t0, t0});
  EXPECT_FALSE(store.find_by_access_token("", t0 + hours(48))) << "an empty token evicts nothing";
  // Access tokens are compared exactly: another case or a trailing blank finds nothing.
  EXPECT_FALSE(store.find_by_access_token("AT", t0));
  EXPECT_FALSE(store.find_by_access_token("at ", t0));
  auto found = store.find_by_access_token("at", t0 + kStoredTokenLifetime);
  ASSERT_TRUE(found) << "exactly a day old is still found";
  EXPECT_EQ(found->first, "s1") << "the record without a refresh token is passed over";
  EXPECT_FALSE(store.find_by_access_token("at", t0 + kStoredTokenLifetime + nanoseconds(1)));
  // Asks with the clock back at t0, when the record would count as new, so the miss shows that the
  // previous call removed it and did not merely skip it.
  EXPECT_FALSE(store.find_by_access_token("at", t0)) << "an evicted record is gone";
}

TEST(SsoIdentityTest, MapsClaimsOntoLocalUsers) {
  const auto user = [](std::string name, std::string role, std::map<std::string, std::string> bindings = {}) {
    types::UserConfig u;
    u.name = std::move(name);
    u.role = std::move(role);
    u.channel_bindings = std::move(bindings);
    return u;
  };
  const auto claims = [](std::string sub, std::optional<std::string> preferred = {}, std::optional<std::string> email = {}) {
    IdTokenClaims c;
    c.sub = std::move(sub);
    c.preferred_username = std::move(preferred);
    c.email = std::move(email);
    return c;
  };
  // The user kim has both an ostrel and an oidc binding, and the cases show that the oidc one is
  // not consulted then. The others have at most one binding, and ops can be matched by name alone.
  const std::vector<types::UserConfig> users = {user("ops", "admin"), user("kim", "user", {{"ostrel", "abc"}, {"oidc", "xyz"}}),
                                                user("tg", "viewer", {{"telegram", "Tg@Example.com"}}),
                                                user("liz", "owner", {{"oidc", "s-liz"}})};
  struct Case {
    const char* what;
    std::string dashboard_user;
    std::vector<types::UserConfig> users;
    std::vector<std::string> allowed;
    IdTokenClaims claims;
    std::string expected;  // "name/role" or the refusal
  };
  const std::vector<Case> cases = {
      {"blank subject", "", users, {}, claims("  "), "empty sub"},
      {"binding, trimmed subject", "", users, {}, claims(" s-liz "), "liz/owner"},
      {"oidc ignored when ostrel differs", "", users, {}, claims("xyz"), "identity is not registered on this instance"},
      {"binding beats an earlier name match", "", users, {}, claims("s-liz", "ops"), "liz/owner"},
      {"preferred name, case folded", "", users, {}, claims("s9", "Ops"), "ops/admin"},
      {"e-mail equals a binding", "", users, {}, claims("s9", {}, "tg@example.com"), "tg/viewer"},
      {"listed subject on an instance with users", "", users, {"s9"}, claims("s9", "newbie"), "newbie/user"},
      {"operator on an empty instance", "ops", {}, {}, claims("s1", {}, "Ops@corp.test"), "Ops@corp.test/owner"},
      {"stranger on an empty instance", "ops", {}, {}, claims("s1", "bob"), "identity is not registered on this instance"},
      {"no operator, nobody listed", "", {}, {}, claims("s1", "ops"), "identity is not registered on this instance"},
  };
  for (const Case& c : cases) {
    const auto mapped = map_sso_identity(c.dashboard_user, c.users, c.allowed, c.claims);
    // Folds success and refusal into one string, so a row that expects a refusal also fails, with
    // the mapped name shown, when the identity is admitted.
    EXPECT_EQ(mapped ? mapped->local_user + "/" + mapped->role : mapped.error(), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace corvexa::api
