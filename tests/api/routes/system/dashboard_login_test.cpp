// Dashboard sign-in through the whole stack: the password check and the
// session it issues, the answers without credentials, the sign-in modes and
// single-sign-on providers, the cookie's Secure rule, and an enrolled second
// factor: its code, its replay and its lockout.

#include <sys/stat.h>

#include <chrono>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "api/auth/credential_hash.h"
#include "api/auth/sign_in_page.h"
#include "api/routes/auth/auth_routes.h"
#include "api/server/build_router.h"
#include "api/server/kernel_boot.h"
#include "core/base64.h"
#include "core/digest.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/totp.h"
#include "kernel/vault/credential_vault.h"
#include "../../fake_server_kernel.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::auth;
namespace {

// No credential from the environment reaches these tests.
testing::ScopedEnv no_credential_env() {
  // Both spellings of each variable are listed, so a value left in the developer's shell cannot
  // change which sign-in mode a test sees.
  return testing::ScopedEnv{{"RADUR_OSTREL_DASHBOARD_USER", std::nullopt}, {"CORVEXA_DASHBOARD_USER", std::nullopt},
                            {"RADUR_OSTREL_DASHBOARD_PASS", std::nullopt}, {"CORVEXA_DASHBOARD_PASS", std::nullopt},
                            {"RADUR_OSTREL_API_KEY", std::nullopt},        {"CORVEXA_API_KEY", std::nullopt}};
}

// GoogleTest builds a new fixture for each test, so a session file or hint written by one test is
// not there for the next. Routers made within one test do share its home folder.
class DashboardLogin : public ::testing::Test {
 protected:
  // The config is taken by value: its home folder is overwritten here without touching the
  // caller's copy, and the kernel and its config then agree on the temporary folder.
  std::shared_ptr<ApiRouter> router_for(types::KernelConfig config) {
    config.home_dir = home_.path();
    return build_router(std::make_shared<testing::FakeServerKernel>(home_.path(), std::move(config)),
                        *parse_listen_address("127.0.0.1:4545"));
  }

  // Hands the request straight to the router, with no socket involved. The peer is a documentation
  // address, not loopback, so a request cannot pass by counting as local.
  static HttpResponse send(ApiRouter& router, std::string method, std::string path, std::string body = {},
                           std::optional<std::string> token = std::nullopt) {
    HttpRequest request;
    request.method = std::move(method);
    request.path = request.target = std::move(path);
    request.headers.add("host", "127.0.0.1:4545");
    if (!body.empty()) request.headers.add("content-type", "application/json");
    if (token) request.headers.add("authorization", "Bearer " + *token);
    request.body = std::move(body);
    request.peer_address = "192.0.2.1";
    return router.handle(request);
  }

  // Members are built in this order and destroyed in reverse, so the variables are cleared before
  // the home folder exists and restored after it is gone.
  testing::ScopedEnv env_ = no_credential_env();
  testing::TempDir home_;
};

TEST_F(DashboardLogin, PasswordSignInIssuesAWorkingSessionAndAnUpgradeHint) {
  types::KernelConfig config;
  // The spaces are deliberate: signing in as "dash" has to match " dash ", so the configured name
  // is trimmed. The password is not, as " s3cret" is refused below.
  config.dashboard_user = " dash ";
  config.dashboard_pass = "s3cret";
  std::filesystem::create_directories(home_.path() / "data");
  auto router = router_for(config);

  // A wrong password, one with a leading space, a body that is not an object and a password that
  // is not a string get the same status and text, so the answer does not tell which check failed.
  for (const std::string body : {R"({"username":"dash","password":"wrong"})", R"({"username":"dash","password":" s3cret"})",
                                 R"(["dash","s3cret"])", R"({"username":"dash","password":7})"}) {
    const HttpResponse refused = send(*router, "POST", "/api/auth/dashboard-login", body);
    EXPECT_EQ(refused.status, 401u) << body;
    EXPECT_EQ(Json::parse(refused.body)["error"], "Invalid username or password") << body;
  }
  // Four refusals must leave no hint; it may appear only once a sign-in has proved the password.
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "dashboard-pass-hash.upgrade-hint"));

  // The refusals went to /api, this one goes to /api/v1: both prefixes must reach the same
  // sign-in.
  const HttpResponse ok =
      send(*router, "POST", "/api/v1/auth/dashboard-login", R"({"username":"dash","password":"s3cret"})");
  ASSERT_EQ(ok.status, 200u) << ok.body;
  const Json answer = Json::parse(ok.body);
  EXPECT_EQ(answer["ok"], true);
  const std::string token = answer["token"];
  EXPECT_EQ(token.size(), 64u);
  // 30 days of 86400 seconds make 2592000, the same figure as the cookie's Max-Age below, so
  // browser and server drop the session together.
  EXPECT_EQ(answer["expires_at"].get<std::int64_t>() - answer["created_at"].get<std::int64_t>(), 2592000);
  const auto cookies = ok.headers.get_all("set-cookie");
  // Stops the test here on a wrong count, since the next line indexes the list.
  ASSERT_EQ(cookies.size(), 3u);
  EXPECT_EQ(cookies[0], "corvexa_session=" + token + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=2592000");

  // Every check ran on the verifier pool, none on the calling thread.
  EXPECT_GE(router->auth().verifier->completed(), 5u);

  // The session admits its holder as the owner; only its digest is stored.
  EXPECT_NE(send(*router, "GET", "/api/agents/x", {}, token).status, 401u);
  // A token of the right length that was never issued is refused, which shows that the request
  // above passed because of its session and not because the route is open.
  EXPECT_EQ(send(*router, "GET", "/api/agents/x", {}, std::string(64, 'a')).status, 401u);
  const auto saved = core::read_file(home_.path() / "data" / "sessions.json");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->find(token), std::string::npos);
  EXPECT_TRUE(Json::parse(*saved).contains(hash_device_token(token)));

  // The plaintext password left an Argon2id hint, private and without it.
  const auto hint_path = home_.path() / "dashboard-pass-hash.upgrade-hint";
  const auto hint = core::read_file(hint_path);
  ASSERT_TRUE(hint);
  EXPECT_NE(hint->find("$argon2id$"), std::string::npos);
  EXPECT_EQ(hint->find("s3cret"), std::string::npos);
  // The word struct is needed because the function stat has the same name. The mask 0777 below
  // drops the file type bits and leaves the permissions, which must be read and write for the
  // owner alone.
  struct stat st {};
  ASSERT_EQ(::stat(hint_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DashboardLogin, WithoutAPasswordNoCredentialsAreRequired) {
  types::KernelConfig config;
  config.dashboard_user = "dash";  // a user alone is not a credential
  auto router = router_for(config);
  // The body names an unknown user and carries no password, yet gets 200: with no password
  // configured nothing is compared.
  const HttpResponse answer = send(*router, "POST", "/api/auth/dashboard-login", R"({"username":"x"})");
  EXPECT_EQ(answer.status, 200u);
  // Compared as raw text, so the order of the fields is fixed along with their values. The empty
  // token goes with the missing session file checked next.
  EXPECT_EQ(answer.body, R"({"ok":true,"token":"","message":"No credentials required"})");
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "data" / "sessions.json"));
}

TEST_F(DashboardLogin, CheckNamesTheModeAndTheSingleSignOnProviders) {
  struct Case {
    const char* what;
    bool password, api_key;
    std::string external_auth;  // TOML of the [external_auth] table
    std::string mode;
    Json providers;
  };
  // The mode follows from the two credentials alone: the rows with external sign-in settings still
  // say "none". A provider without a display name gets one derived from its id or a default, a
  // lone issuer becomes the provider "default", and a disabled table or one without an issuer or
  // providers lists nothing.
  const Case cases[] = {
      {"nothing", false, false, "", "none", Json::array()},
      {"key only", false, true, "", "api_key", Json::array()},
      {"password only", true, false, "", "credentials", Json::array()},
      {"both", true, true, "", "hybrid", Json::array()},
      {"providers listed", false, false,
       "enabled = true\n[[external_auth.providers]]\nid = \"Ostrel\"\nclient_id = \"a\"\n[[external_auth.providers]]\n"
       "id = \"corp\"\nclient_id = \"b\"\ndisplay_name = \"Corp SSO\"\n",
       "none", Json::parse(R"([{"id":"Ostrel","display_name":"Ostrel AI"},{"id":"corp","display_name":"Corp SSO"}])")},
      {"issuer only", false, false, "enabled = true\nissuer_url = \"https://id.example\"\nclient_id = \"c\"\n", "none",
       Json::parse(R"([{"id":"default","display_name":"SSO"}])")},
      {"disabled", false, false, "enabled = false\nissuer_url = \"https://id.example\"\nclient_id = \"c\"\n", "none",
       Json::array()},
      {"no issuer", false, false, "enabled = true\nclient_id = \"c\"\n", "none", Json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string toml;
    if (c.api_key) toml += "api_key = \"master-key-0123456789\"\n";
    if (c.password) toml += "dashboard_user = \"dash\"\ndashboard_pass = \"pw\"\n";
    // The table has to come last: in TOML, keys written after a table header belong to that table,
    // so api_key or dashboard_user below it would no longer be top-level settings.
    if (!c.external_auth.empty()) toml += "[external_auth]\n" + c.external_auth;
    auto config = types::kernel_config_from_toml(toml);
    ASSERT_TRUE(config) << config.error().display();
    auto router = router_for(*config);
    const HttpResponse answer = send(*router, "GET", "/api/auth/dashboard-check");
    ASSERT_EQ(answer.status, 200u);
    const Json body = Json::parse(answer.body);
    EXPECT_EQ(body["mode"], c.mode);
    // Stays empty even in the rows that configure "dash", so a caller who has not signed in does
    // not learn the name.
    EXPECT_EQ(body["username"], "");
    EXPECT_EQ(body["sso_providers"], c.providers);
    // No passkey engine in these configurations: no passkey sign-in offered.
    EXPECT_EQ(body["passkey_login"], false);
    std::vector<std::string> keys;
    for (const auto& item : body.items()) keys.push_back(item.key());
    // Fails on an added field as well as a missing one. The names are not in alphabetical order,
    // so Json must also keep the order of insertion.
    EXPECT_EQ(keys, (std::vector<std::string>{"mode", "username", "sso_providers", "passkey_login"}));
  }
}

// Through the whole stack: a navigation without a session gets the sign-in
// page (whose script the answer's policy admits, and no other inline
// script), a password sign-in's cookie then brings the dashboard itself.
TEST_F(DashboardLogin, PagesWithoutASessionGetTheSignInPageAndItsCookieGetsTheApp) {
  types::KernelConfig config;
  config.dashboard_user = "dash";
  config.dashboard_pass = "s3cret";
  std::filesystem::create_directories(home_.path() / "data");
  auto router = router_for(config);
  // Imitates a browser opening a page: it accepts HTML and carries at most a cookie, never a
  // bearer token. The peer is loopback, so the 401 answers below also show that a local caller has
  // to sign in.
  const auto navigate = [&](std::string path, std::optional<std::string> cookie) {
    HttpRequest request;
    request.method = "GET";
    request.path = request.target = std::move(path);
    request.headers.add("host", "127.0.0.1:4545");
    request.headers.add("accept", "text/html");
    if (cookie) request.headers.add("cookie", *cookie);
    request.peer_address = "127.0.0.1";
    return router->handle(request);
  };

  for (const char* path : {"/", "/dashboard", "/dashboard/", "/dashboard/chat"}) {
    SCOPED_TRACE(path);
    const HttpResponse page = navigate(path, std::nullopt);
    EXPECT_EQ(page.status, 401u);
    // Compared inside EXPECT_TRUE so that a failure does not print two whole pages.
    EXPECT_TRUE(page.body == sign_in_page()) << "not the sign-in page";
    EXPECT_EQ(page.headers.get("content-type"), "text/html; charset=utf-8");
    // The sign-in page is served at the app's own addresses; a stored copy could be shown again
    // after a successful sign-in.
    EXPECT_NE(page.headers.get("cache-control").value_or("").find("no-store"), std::string::npos);
    // The one inline script is admitted by its digest.
    const std::string& body = page.body;
    const std::size_t open = body.find("<script>");
    ASSERT_NE(open, std::string::npos);
    const std::size_t start = open + std::string_view("<script>").size();
    const std::size_t close = body.find("</script>", start);
    ASSERT_NE(close, std::string::npos);
    EXPECT_EQ(body.find("<script", close), std::string::npos) << "a second script";
    // Self-contained: nothing is loaded from anywhere.
    for (const char* outside : {" src=", "<link", "url(", "@import", "http://", "https://"}) {
      EXPECT_EQ(body.find(outside), std::string::npos) << outside;
    }
    // A browser hashes exactly the text between the tags, whitespace included, and expects the raw
    // digest in base64, not hex. The semicolon in the search below ends the directive, so nothing
    // may follow the digest in script-src.
    const std::string digest =
        "'sha256-" + core::base64_encode(core::sha256_raw(std::string_view(body).substr(start, close - start))) + "'";
    const std::string policy(page.headers.get("content-security-policy").value_or(""));
    EXPECT_NE(policy.find("script-src 'self' " + digest + ";"), std::string::npos) << policy;
  }
  // A 404 instead of a 401 shows that the request got past authentication to the file lookup.
  EXPECT_EQ(navigate("/dashboard/assets/none.js", std::nullopt).status, 404u) << "the files stay public";

  const HttpResponse login =
      send(*router, "POST", "/api/auth/dashboard-login", R"({"username":"dash","password":"s3cret"})");
  ASSERT_EQ(login.status, 200u) << login.body;
  const std::string cookie(login.headers.get_all("set-cookie").at(0));
  // Keeps what a browser sends back: "corvexa_session=abc; Path=/; HttpOnly" becomes
  // "corvexa_session=abc".
  const std::string pair = cookie.substr(0, cookie.find(';'));
  for (const char* path : {"/", "/dashboard", "/dashboard/chat"}) {
    SCOPED_TRACE(path);
    // An unrelated cookie comes first, so the session has to be found by name within the list.
    const HttpResponse app = navigate(path, "i18next=en; " + pair);
    EXPECT_EQ(app.status, 200u);
    EXPECT_FALSE(app.body == sign_in_page());
    EXPECT_EQ(app.headers.get("content-type"), "text/html; charset=utf-8");
  }

  // Signed out, the cookie no longer counts.
  HttpRequest logout;
  logout.method = "POST";
  logout.path = logout.target = "/api/auth/logout";
  logout.headers.add("host", "127.0.0.1:4545");
  logout.headers.add("cookie", pair);
  logout.headers.add("authorization", "Bearer " + Json::parse(login.body)["token"].get<std::string>());
  logout.peer_address = "127.0.0.1";
  ASSERT_EQ(router->handle(logout).status, 200u);
  // The very same cookie is sent again, so the session must have ended on the server; clearing it
  // in the browser would not be enough.
  EXPECT_TRUE(navigate("/dashboard/chat", pair).body == sign_in_page());
}

TEST(SessionCookie, SecureOnlyBehindATrustedHttpsProxy) {
  const TrustedProxies proxies(std::vector<std::string>{"10.0.0.0/8"});
  struct Case {
    const char* peer;
    const char* proto;
    bool secure;
  };
  const Case cases[] = {
      {"10.1.2.3", "HTTPS", true},        {"10.1.2.3", " https , http", true}, {"10.1.2.3", "http, https", false},
      {"192.0.2.1", "https", false},      {"10.1.2.3", nullptr, false},
  };
  for (const Case& c : cases) {
    Headers headers;
    if (c.proto != nullptr) headers.add("x-forwarded-proto", c.proto);
    EXPECT_EQ(session_cookie_attrs(c.peer, headers, proxies).ends_with("; Secure"), c.secure)
        << c.peer << " " << (c.proto ? c.proto : "-");
  }
  Headers https;
  https.add("x-forwarded-proto", "https");
  // With no proxies configured, the peer and header that gave Secure above no longer do.
  EXPECT_EQ(session_cookie_attrs("10.1.2.3", https, TrustedProxies()), "Path=/; HttpOnly; SameSite=Lax");
}

// The password is a vault reference; an enrolled, confirmed TOTP secret
// with `second_factor = "login"`: without a code the answer asks for one
// whether the password is right or not; an unusable secret fails closed;
// the right code signs in once (and clears the failures counted so far),
// its replay and wrong codes are refused, and the fifth wrong code locks the
// sign-in out, the right code included.
TEST(DashboardLoginSecondFactor, TheCodeIsCheckedUsedOnceAndLockedOutAfterFiveFailures) {
  testing::ScopedEnv env = no_credential_env();
  testing::TempDir home;
  // The vault is opened several times in this test and needs the same key each time, so the key is
  // fixed here: 32 bytes in base64. The data folder lies inside the temporary home, which is
  // therefore declared first.
  testing::ScopedEnv vault_env{{"CORVEXA_VAULT_KEY", core::base64_encode(std::string(32, '\x05'))},
                               {"RADUR_OSTREL_VAULT_KEY", std::nullopt},
                               {"CORVEXA_VAULT_NO_KEYRING", "1"},
                               {"XDG_DATA_HOME", (home.path() / "xdg").string()}};
  const auto vault_path = home.path() / kernel::kVaultFileName;
  {
    // The inner block destroys this vault object before the kernel boots on the same file.
    kernel::CredentialVault vault(vault_path);
    ASSERT_TRUE(vault.init());
    ASSERT_TRUE(vault.set("totp_secret", "JBFHX9CSUMMI2IFV"));  // 80 bits: too short to use
    ASSERT_TRUE(vault.set("totp_confirmed", "true"));
    ASSERT_TRUE(vault.set("dash_pw", "pw"));
  }
  // The limit of 100 leaves room for the eleven sign-ins below, all from one address, so that the
  // refusals come from the code checks and not from the rate limit.
  testing::write_file(home.path() / "config.toml",
                      "dashboard_user = \"dash\"\ndashboard_pass = \"vault:dash_pw\"\n[approval]\nsecond_factor = \"login\"\n"
                      "[rate_limit]\nauth_rate_limit_per_ip = 100\n");
  auto kernel = boot_kernel(home.path());
  ASSERT_TRUE(kernel) << kernel.error();
  auto router = build_router(*kernel, *parse_listen_address("127.0.0.1:4545"));
  // User and password are right in each call, so the code alone decides the answer.
  const auto login = [&](const std::string& code) {
    HttpRequest request;
    request.method = "POST";
    request.path = request.target = "/api/auth/dashboard-login";
    request.headers.add("host", "127.0.0.1:4545");
    request.headers.add("content-type", "application/json");
    request.body = Json{{"username", "dash"}, {"password", "pw"}, {"totp_code", code}}.dump();
    request.peer_address = "127.0.0.1";
    return router->handle(request);
  };
  const auto error_of = [](const HttpResponse& response) { return Json::parse(response.body).value("error", ""); };

  // A wrong password answers as the right one does without a code.
  HttpRequest wrong_password;
  wrong_password.method = "POST";
  wrong_password.path = wrong_password.target = "/api/auth/dashboard-login";
  wrong_password.headers.add("host", "127.0.0.1:4545");
  wrong_password.headers.add("content-type", "application/json");
  wrong_password.body = R"({"username":"dash","password":"nope"})";
  wrong_password.peer_address = "127.0.0.1";
  const HttpResponse wrong_password_answer = router->handle(wrong_password);
  EXPECT_EQ(wrong_password_answer.status, 200u);
  EXPECT_EQ(wrong_password_answer.body, R"({"ok":false,"requires_totp":true})");
  const HttpResponse ask = login("");
  EXPECT_EQ(ask.status, 200u);
  // This request sent an empty code and the one before sent no such field, so an empty code counts
  // as none.
  EXPECT_EQ(ask.body, wrong_password_answer.body);
  const HttpResponse unusable = login("123456");
  EXPECT_EQ(unusable.status, 500u);
  EXPECT_EQ(error_of(unusable), "TOTP verification failed");
  EXPECT_TRUE(unusable.headers.get_all("set-cookie").empty());

  // 22 bytes, or 176 bits, make the 36 base32 characters stored below. Both spellings must be
  // changed together, or the generator and the vault disagree.
  const std::string secret_bytes = "radur-ostrel-login-key";
  {
    // The file exists by now, so it is unlocked, not initialised. The kernel is already running:
    // the sign-in below succeeds only if it picks up the replaced secret without a restart.
    kernel::CredentialVault vault(vault_path);
    ASSERT_TRUE(vault.unlock());
    ASSERT_TRUE(vault.set("totp_secret", "OJLTU8ZLLQLEZ3MJQBKT43ZPA8JD2EQKCQ1S"));  // base32 of secret_bytes
  }
  const auto generator = core::totp::Generator::create(secret_bytes, "Radur Ostrel");
  ASSERT_TRUE(generator);
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string right = generator->code_at(now);
  // A code outside the accepted window around now (and the next step, in
  // case the clock moves on during the test).
  std::string wrong = "000000";
  // Tries 000000, 000001 and so on against the codes of five steps, from 60 seconds before now to
  // 60 after. Five codes rule out at most five candidates, so the search ends by 000005.
  for (int n = 0; n < 100; ++n) {
    wrong = fmt::format("{:06}", n);
    bool near = false;
    for (int step = -2; step <= 2; ++step) near |= generator->code_at(now + 30 * step) == wrong;
    if (!near) break;
  }

  const HttpResponse signed_in = login(right);
  EXPECT_EQ(signed_in.status, 200u) << signed_in.body;
  EXPECT_EQ(Json::parse(signed_in.body).value("ok", false), true);
  EXPECT_EQ(signed_in.headers.get_all("set-cookie").size(), 3u);
  const HttpResponse replayed = login(right);
  EXPECT_EQ(replayed.status, 401u);
  EXPECT_EQ(error_of(replayed), "TOTP code has already been used. Wait for the next 30-second window.");
  EXPECT_TRUE(replayed.headers.get_all("set-cookie").empty());
  // All five get the ordinary refusal, and the lockout shows from the next attempt on. The replay
  // just before must not count as a failure, or the fifth of these would already be locked out.
  for (int attempt = 1; attempt <= 5; ++attempt) {
    const HttpResponse refused = login(wrong);
    EXPECT_EQ(refused.status, 401u) << attempt;
    EXPECT_EQ(error_of(refused), "Invalid username, password or TOTP code") << attempt;
  }
  // The next step's code has not been spent, so this refusal cannot be the replay rule at work.
  const HttpResponse locked = login(generator->code_at(now + 30));
  EXPECT_EQ(locked.status, 401u);
  EXPECT_EQ(error_of(locked), "Too many failed TOTP attempts. Try again later.");
  EXPECT_TRUE(locked.headers.get_all("set-cookie").empty());
  // The first star takes the pointer out of the boot result, the second the kernel itself. It
  // stops while the home folder and the vault variables still exist.
  shutdown_kernel(**kernel);
}

}  // namespace
}  // namespace corvexa::api::routes
