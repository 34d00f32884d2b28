// The authentication layer in front of a recording endpoint: public routes,
// dashboard reads with and without strict reads, credential-less admission,
// each credential kind, refusals by role (403, recorded) and the 401 texts.

#include "api/auth/auth_middleware.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "api/auth/session_store.h"
#include "api/auth/sign_in_page.h"
#include "api/server/app_state.h"
#include "memory/audit/audit_log.h"
#include "memory/db/database.h"
#include "core/json.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace corvexa::api {
namespace {

using types::UserRole;

constexpr std::string_view kMaster = "master-key-0123456789";
// Exactly 32 characters long; configure() hands it to make_credential_tables with each snapshot.
constexpr std::string_view kSecret = "server-secret-of-thirty-two-byte";
// In seconds, the unit in which the sessions below are dated.
constexpr std::int64_t kDay = 86400;

// What reached the endpoint.
struct Seen {
  // send() clears this before each request, so false afterwards means that the layer answered by
  // itself and the endpoint did not run.
  bool reached = false;
  std::optional<AuthenticatedApiUser> user;
  CallerTrust trust;
};

// A request as a test states it; send() turns it into an HttpRequest. The default peer is not a
// loopback address, so a case that leaves it alone is admitted by its route or its credential, not
// by where it comes from.
struct Request {
  std::string method = "GET";
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string peer = "192.0.2.7";
  std::string language = "en";
  // The socket's owner as the server would have found it: this test's own
  // user unless a case says otherwise.
  PeerCredential credential{::geteuid(), 4242, false};
};

// Fills the first three members only; peer, language and credential keep their defaults, and a
// test that needs others changes them on the returned value.
Request get(std::string path, std::vector<std::pair<std::string, std::string>> headers = {}) {
  return {"GET", std::move(path), std::move(headers)};
}
Request post(std::string path, std::vector<std::pair<std::string, std::string>> headers = {}) {
  return {"POST", std::move(path), std::move(headers)};
}
std::vector<std::pair<std::string, std::string>> bearer(std::string_view token) {
  return {{"authorization", "Bearer " + std::string(token)}};
}

// Fixture that runs requests through the authentication layer alone. A test first calls
// configure() or configure_all(), which fill `state_`, then send(), which leaves what the endpoint
// saw in `seen_` and the refusals by role in `refusals_`. Tests may change `state_` between two
// sends.
class AuthLayer : public ::testing::Test {
 protected:
  // Both spellings of each variable are listed without a value, to keep credentials from the shell
  // that runs the tests out of the cases.
  AuthLayer()
      : env_{{"RADUR_OSTREL_API_KEY", std::nullopt},      {"CORVEXA_API_KEY", std::nullopt},
             {"RADUR_OSTREL_DASHBOARD_USER", std::nullopt}, {"CORVEXA_DASHBOARD_USER", std::nullopt},
             {"RADUR_OSTREL_DASHBOARD_PASS", std::nullopt}, {"CORVEXA_DASHBOARD_PASS", std::nullopt}} {}

  // Builds the credential tables from `snapshot` and replaces the session table, the verifier pool
  // and the refusal recorder. Call it before adding sessions or installing another recorder, since
  // both would be lost.
  void configure(const ApiAuthSnapshot& snapshot, bool strict_reads = false) {
    // The cast makes this an assignment to the CredentialTables base alone; members that AuthState
    // itself declares keep the values they had.
    static_cast<CredentialTables&>(state_) = make_credential_tables(snapshot, std::string(kSecret));
    state_.dashboard_sessions = std::make_shared<Guarded<SessionTable>>();
    state_.verifier = std::make_shared<VerifierPool>(1);
    state_.require_auth_for_reads_effective = strict_reads;
    // Collects refusals in the fixture, so a test can look at them without an audit log.
    state_.record_role_refusal = [this](const RoleRefusal& refusal) { refusals_.push_back(refusal); };
  }

  // Everything configured: a master key, a dashboard password (Argon2), users
  // of each role by digest, one by Argon2, and sessions.
  void configure_all(bool strict_reads = false) {
    ApiAuthSnapshot snapshot;
    snapshot.home = home_.path();
    snapshot.api_key = std::string(kMaster);
    snapshot.dashboard_user = "dash";
    snapshot.dashboard_pass_hash = *hash_password("dash-pw");
    // The role "admni" is misspelt on purpose: an unknown role in the configuration counts as
    // user, whereas an unknown role in a session counts as viewer. The table test checks both.
    snapshot.users = {{"alice", "admin", hash_device_token("alice-key")},
                      {"bob", "user", hash_device_token("bob-key")},
                      {"vic", "viewer", hash_device_token("vic-key")},
                      {"typo", "admni", hash_device_token("typo-key")},
                      {"carol", "owner", *hash_password("carol-key")}};
    // Has to come before the sessions are added, because it installs an empty session table.
    configure(snapshot, strict_reads);
    owner_session_ = add_session("dash", "owner", now_);
    // "superuser" is not a role the layer knows, so this session can show what happens to a role
    // that does not parse.
    bogus_session_ = add_session("mallory", "superuser", now_);
    // Has a role but no user name: the role still decides what the session may do, while the
    // endpoint sees no caller.
    anonymous_session_ = add_session(std::nullopt, "admin", now_);
    // Dated 31 days, or 2,678,400 seconds, before `now_`, which the layer treats as expired.
    expired_session_ = add_session("old", "owner", now_ - 31 * kDay);
  }

  // Puts a session straight into the table, without a sign-in, and returns the plain token that a
  // client would send. `created` sets the session's age, which is how a test gets an expired one.
  std::string add_session(std::optional<std::string> name, std::optional<std::string> role, std::int64_t created) {
    SessionToken session = generate_session_token(created);
    session.user_name = std::move(name);
    session.user_role = std::move(role);
    // The table is keyed by the token's digest, not by the token; an entry stored under the plain
    // token would not match the way the other entries are stored.
    state_.dashboard_sessions->value.insert_or_assign(hash_device_token(session.token), session);
    return session.token;
  }

  // Runs one request through a pipeline that holds just the authentication layer and the recording
  // endpoint. The pipeline is built anew on each call, so changes a test makes to `state_` apply
  // from the next send on.
  HttpResponse send(const Request& r) {
    seen_ = {};
    HttpRequest request;
    request.method = r.method;
    // The path goes in as the test wrote it, with percent-encoding, "/v1" and trailing slashes
    // intact, so the layer has to deal with them itself.
    request.path = request.target = r.path;
    for (const auto& [name, value] : r.headers) request.headers.add(name, value);
    request.peer_address = r.peer;
    request.peer_credential = r.credential;
    request.language = r.language;
    // The endpoint copies the caller and the trust marks out, because the request is a local of
    // send() and is gone when the test looks at them.
    Pipeline pipeline({{"auth", auth_layer(state_)}}, [this](HttpRequest& passed) {
      seen_ = {true, passed.user, passed.trust};
      return make_response(200, "passed", "text/plain");
    });
    return pipeline.handle(request);
  }

  testing::ScopedEnv env_;
  testing::TempDir home_;
  AuthState state_;
  std::vector<RoleRefusal> refusals_;
  Seen seen_;
  std::int64_t now_ = unix_now();
  std::string owner_session_, bogus_session_, anonymous_session_, expired_session_;
};

// The expected outcome of one request.
struct Case {
  // Labels the row in failure output through SCOPED_TRACE.
  const char* what;
  Request request;
  unsigned status;
  // Empty in a 200 row means that the request must pass with no caller attached; in a refused row
  // it is not looked at.
  std::optional<std::string> user;  // name of the attached caller
  // Compared only where a row gives it and a caller is attached.
  std::optional<UserRole> role = std::nullopt;
  bool root_key = false;
};

// Compares one response, and what the endpoint saw, with its row. For a refusal only the status
// and the unreached endpoint are checked; the texts have tests of their own.
void check(const HttpResponse& response, const Case& c, const Seen& seen) {
  SCOPED_TRACE(c.what);
  EXPECT_EQ(response.status, c.status) << response.body;
  if (c.status != 200) {
    EXPECT_FALSE(seen.reached);
    return;
  }
  // A failed ASSERT returns from this helper only, so the loop over the table still goes on to the
  // next row.
  ASSERT_TRUE(seen.reached);
  // Comparing optionals catches an unexpected caller as well as a missing or wrong one.
  EXPECT_EQ(seen.user ? std::optional(seen.user->name) : std::nullopt, c.user);
  if (c.role && seen.user) {
    EXPECT_EQ(seen.user->role, *c.role);
  }
  // Checked for each admitted row, so a caller named root by a dashboard token must not carry the
  // mark that the master key gives.
  EXPECT_EQ(seen.trust.root_api_key, c.root_key);
}

// Walks the kinds of route and credential in one table, all sent from the default remote peer and
// without strict reads.
TEST_F(AuthLayer, TableOfCredentialsAndRoles) {
  configure_all();
  // Needs the tables from configure_all(), because the token is issued from the state's own
  // snapshot.
  const std::string dashboard_token = issue_dashboard_token(*state_.dashboard_token->snapshot(), now_);
  // 401 means that no usable credential was found, 403 that the caller was recognised but the role
  // does not reach. Each refusal has a neighbour that passes and differs in one point, such as the
  // method, the role or the place of the credential. In the percent-encoded row %6D is "m", so the
  // role rule has to see "mcp" and refuse the admin; matching the raw path would let the request
  // through.
  const Case cases[] = {
      {"public route, any method", post("/api/health"), 200, std::nullopt},
      {"public GET prefix", get("/locales/ru.json"), 200, std::nullopt},
      {"MCP OAuth callback is public for GET", get("/api/mcp/servers/x/auth/callback"), 200, std::nullopt},
      {"... and not for POST", post("/api/mcp/servers/x/auth/callback"), 401, std::nullopt},
      {"dashboard read without strict reads", get("/api/agents"), 200, std::nullopt},
      {"dashboard read under /api/v1 with a trailing slash", get("/api/v1/agents/"), 200, std::nullopt},
      {"a write is never public", post("/api/agents"), 401, std::nullopt},
      {"master key", post("/api/agents", bearer(kMaster)), 200, "root", UserRole::Owner, true},
      {"master key in x-api-key", post("/api/agents", {{"x-api-key", std::string(kMaster)}}), 200, "root",
       UserRole::Owner, true},
      {"master key in the socket protocol", get("/api/agents/a/ws", {{"sec-websocket-protocol", "chat, bearer." + std::string(kMaster)}}),
       200, "root", UserRole::Owner, true},
      {"scheme in lower case is no bearer", post("/api/agents", {{"authorization", "bearer " + std::string(kMaster)}}),
       401, std::nullopt},
      {"dashboard token: root without the key marker", post("/api/agents", bearer(dashboard_token)), 200, "root",
       UserRole::Owner, false},
      {"owner session", post("/api/config/set", bearer(owner_session_)), 200, "dash", UserRole::Owner},
      {"session role that does not parse is a viewer: reads", get("/api/agents/x", bearer(bogus_session_)), 200,
       "mallory", UserRole::Viewer},
      {"... and no writes", post("/api/agents", bearer(bogus_session_)), 403, std::nullopt},
      {"session without a user name attaches nobody", post("/api/agents", bearer(anonymous_session_)), 200,
       std::nullopt},
      {"expired session", post("/api/agents", bearer(expired_session_)), 401, std::nullopt},
      {"session cookie on an API path is ignored",
       post("/api/agents", {{"cookie", "a=b; corvexa_session=" + owner_session_}}), 401, std::nullopt},
      {"session cookie on a dashboard page", get("/dashboard/agents", {{"cookie", "corvexa_session=" + owner_session_}}),
       200, "dash", UserRole::Owner},
      {"admin key may spawn", post("/api/agents", bearer("alice-key")), 200, "alice", UserRole::Admin},
      {"admin key may not set config", post("/api/config/set", bearer("alice-key")), 403, std::nullopt},
      {"admin may not install an MCP entry, even percent-encoded",
       post("/api/registry/content/%6Dcp", bearer("alice-key")), 403, std::nullopt},
      {"user key may stream to an agent", post("/api/agents/a/message/stream", bearer("bob-key")), 200, "bob",
       UserRole::User},
      {"user key may approve all", post("/api/approvals/x/approve_all", bearer("bob-key")), 200, "bob",
       UserRole::User},
      {"user key may not spawn", post("/api/agents", bearer("bob-key")), 403, std::nullopt},
      {"user key may not open a terminal", get("/api/terminal/ws", bearer("bob-key")), 403, std::nullopt},
      {"viewer key reads", get("/api/agents/a", bearer("vic-key")), 200, "vic", UserRole::Viewer},
      {"viewer key may not read vault keys", get("/api/vault/keys", bearer("vic-key")), 403, std::nullopt},
      {"misspelt configured role is user", post("/api/agents/a/clone", bearer("typo-key")), 200, "typo",
       UserRole::User},
      {"Argon2 user key", post("/api/config/set", bearer("carol-key")), 200, "carol", UserRole::Owner},
      {"unknown key", post("/api/agents", bearer("nope")), 401, std::nullopt},
  };
  for (const Case& c : cases) {
    const HttpResponse response = send(c.request);
    // Must follow its own send(), since the next one overwrites `seen_`.
    check(response, c, seen_);
  }
}

// Checks the 403 answer and the refusal handed to the recorder, then that an admitted request
// records nothing in between.
TEST_F(AuthLayer, RefusalsByRoleAreAnsweredAndRecorded) {
  configure_all();
  // The "/v1" form is sent to show that the refusal is recorded under the normalised path.
  Request request = post("/api/v1/config/set", bearer("alice-key"));
  request.language = "ru";
  const HttpResponse response = send(request);
  ASSERT_EQ(response.status, 403u);
  // The text is English although the request's language is "ru"; only the content-language header
  // follows the request.
  EXPECT_EQ(response.body, R"({"error":"Role 'admin' is not allowed to access this endpoint"})");
  EXPECT_EQ(response.headers.get("content-type"), "application/json");
  EXPECT_EQ(response.headers.get("content-language"), "ru");
  // One request gives one record, even though the role rule may look at the path in several forms.
  ASSERT_EQ(refusals_.size(), 1u);
  EXPECT_EQ(refusals_[0].method, "POST");
  EXPECT_EQ(refusals_[0].path, "/api/config/set");
  EXPECT_EQ(refusals_[0].role, UserRole::Admin);
  // The id is derived from the user's name, which lets the test compute the expected value.
  EXPECT_EQ(refusals_[0].user_id, types::UserId::from_name("alice"));

  // The anonymous session is an admin and passes here, so the last refusal below belongs to the
  // second request.
  ASSERT_EQ(send(post("/api/agents", bearer(anonymous_session_))).status, 200u);
  ASSERT_EQ(send(post("/api/config/set", bearer(bogus_session_))).status, 403u);
  // The record holds the role that was applied, viewer, and not the session's own text
  // "superuser".
  EXPECT_EQ(refusals_.back().role, UserRole::Viewer);
  EXPECT_EQ(refusals_.back().user_id, types::UserId::from_name("mallory"));
}

// Runs the same refusals through the recorder that writes to an audit log, with a real database in
// the fixture's temporary directory.
TEST_F(AuthLayer, RefusalsByRoleEnterTheAuditTrail) {
  configure_all();
  auto pool = memory::open_database(home_.path() / "corvexa.db", 2);
  ASSERT_TRUE(pool) << pool.error().display();
  std::shared_ptr<memory::AuditLog> audit = memory::AuditLog::with_db_anchored(*pool, home_.path() / "audit.anchor");
  // Replaces the collecting recorder, so `refusals_` stays empty in this test. It has to follow
  // configure_all(), which would otherwise overwrite it.
  state_.record_role_refusal = role_refusal_recorder(audit);

  ASSERT_EQ(send(post("/api/v1/config/set", bearer("vic-key"))).status, 403u);
  ASSERT_EQ(send(post("/api/config/set", bearer(anonymous_session_))).status, 403u);
  const auto entries = audit->recent(2);
  ASSERT_EQ(entries.size(), 2u);
  // The two entries come oldest first: the viewer's refusal, then that of the session without a
  // name.
  EXPECT_EQ(entries[0].radur_id, "system");
  EXPECT_EQ(entries[0].action, memory::AuditAction::PermissionDenied);
  // Method and normalised path, without the "/v1" that was sent.
  EXPECT_EQ(entries[0].detail, "POST /api/config/set");
  EXPECT_EQ(entries[0].outcome, "role=viewer");
  EXPECT_EQ(entries[0].user_id, types::UserId::from_name("vic").uuid());
  EXPECT_EQ(entries[0].channel, "api");
  // A session without a user name is recorded as the anonymous user.
  EXPECT_EQ(entries[1].outcome, "role=admin");
  EXPECT_EQ(entries[1].user_id, anonymous_user_id().uuid());
}

// A request without a credential and one with a wrong credential get different texts, and the
// second shows that the text follows the request's language.
TEST_F(AuthLayer, MissingAndInvalidCredentialTexts) {
  configure_all();
  const HttpResponse missing = send(post("/api/agents"));
  ASSERT_EQ(missing.status, 401u);
  EXPECT_EQ(missing.body, R"({"error":"Missing Authorization: Bearer <api_key> header"})");
  EXPECT_EQ(missing.headers.get("www-authenticate"), "Bearer");
  EXPECT_EQ(missing.headers.get("content-language"), "en");
  // Pins the absence of the header: this refusal has a JSON body but declares no content type,
  // unlike the 403 above.
  EXPECT_FALSE(missing.headers.contains("content-type"));

  Request wrong = post("/api/agents", bearer("wrong"));
  wrong.language = "ru";
  const HttpResponse invalid = send(wrong);
  ASSERT_EQ(invalid.status, 401u);
  EXPECT_EQ(invalid.body, R"({"error":"Неверный ключ API"})");

}

// With dashboard sign-in configured, a page of the dashboard asked for
// without a usable credential gets the sign-in page; one with a credential
// the navigation carries (the session cookie) or a header gets the page it
// asked for; the API and other methods keep their JSON refusal.
TEST_F(AuthLayer, DashboardPagesWithoutACredentialGetTheSignInPage) {
  configure_all();
  // Places another cookie in front, so the session cookie has to be found inside the list and not
  // just at its start.
  const auto cookie = [](std::string_view token) {
    return std::vector<std::pair<std::string, std::string>>{{"cookie", "theme=dark; corvexa_session=" + std::string(token)}};
  };
  // The three outcomes are told apart by status, body and headers, since the sign-in page and the
  // JSON refusal are both 401.
  enum class Answer { SignInPage, Passed, JsonRefusal };
  struct PageCase {
    const char* what;
    Request request;
    Answer answer;
  };
  // The rows mark out where the sign-in page applies: GET requests for the root and for pages
  // under /dashboard. Files under /dashboard/assets pass without a credential, as the sign-in page
  // is not an answer a script request could use. "/dashboardx" shares the prefix but not the path
  // segment and is refused as JSON. The cookie opens pages but not API paths, so the same live
  // session passes on one and is refused on the other.
  const PageCase cases[] = {
      {"the root", get("/"), Answer::SignInPage},
      {"the dashboard", get("/dashboard"), Answer::SignInPage},
      {"the dashboard with a slash", get("/dashboard/"), Answer::SignInPage},
      {"a deeper page", get("/dashboard/chat"), Answer::SignInPage},
      {"a key that matches nothing", get("/dashboard/chat", bearer("wrong")), Answer::SignInPage},
      {"an expired session's cookie", get("/dashboard/chat", cookie(expired_session_)), Answer::SignInPage},
      {"a cookie that names no session", get("/dashboard/chat", cookie(std::string(64, 'a'))), Answer::SignInPage},
      {"a live session's cookie", get("/dashboard/chat", cookie(owner_session_)), Answer::Passed},
      {"the root with a live session's cookie", get("/", cookie(owner_session_)), Answer::Passed},
      {"a session token in the header", get("/dashboard", bearer(owner_session_)), Answer::Passed},
      {"the master key", get("/dashboard", bearer(kMaster)), Answer::Passed},
      {"a user key", get("/dashboard", bearer("vic-key")), Answer::Passed},
      {"the dashboard's own files", get("/dashboard/assets/index.js"), Answer::Passed},
      {"an API path", get("/api/agents/x"), Answer::JsonRefusal},
      {"an API path with a live session's cookie", get("/api/agents/x", cookie(owner_session_)), Answer::JsonRefusal},
      {"another method", post("/dashboard"), Answer::JsonRefusal},
      {"a path that only begins like the dashboard", get("/dashboardx"), Answer::JsonRefusal},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpResponse response = send(c.request);
    switch (c.answer) {
      case Answer::SignInPage:
        EXPECT_FALSE(seen_.reached);
        EXPECT_EQ(response.status, 401u);
        // A plain comparison inside EXPECT_TRUE keeps a failure from printing two whole HTML
        // pages, as EXPECT_EQ would.
        EXPECT_TRUE(response.body == sign_in_page()) << "not the sign-in page";
        EXPECT_EQ(response.headers.get("content-type"), "text/html; charset=utf-8");
        // The sign-in page is served at the address of the page that was asked for; a cached copy
        // could be shown there again after signing in.
        EXPECT_EQ(response.headers.get("cache-control"), "no-store");
        // The Bearer challenge belongs to the JSON refusal alone; the page is itself the way to
        // sign in.
        EXPECT_FALSE(response.headers.contains("www-authenticate"));
        break;
      case Answer::Passed:
        EXPECT_TRUE(seen_.reached);
        EXPECT_EQ(response.status, 200u);
        break;
      case Answer::JsonRefusal:
        EXPECT_FALSE(seen_.reached);
        EXPECT_EQ(response.status, 401u);
        // The first character is enough to tell JSON from HTML, and a mismatch prints at most 80
        // characters of the body.
        EXPECT_EQ(response.body.front(), '{') << response.body.substr(0, 80);
        EXPECT_EQ(response.headers.get("www-authenticate"), "Bearer");
        break;
    }
  }
}

// Without dashboard sign-in the dashboard's pages are public, whatever else
// is configured: no sign-in page is ever shown.
TEST_F(AuthLayer, WithoutDashboardSignInThePagesAreNeverTheSignInPage) {
  ApiAuthSnapshot key_only;
  key_only.home = home_.path();
  // A master key but no dashboard user or password: the key guards the API and leaves the pages
  // open.
  key_only.api_key = std::string(kMaster);
  configure(key_only);
  for (const char* path : {"/", "/dashboard", "/dashboard/chat"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(send(get(path)).status, 200u);
    EXPECT_TRUE(seen_.reached);
  }
  // Shows that the configuration does refuse callers, so the passes above come from the route.
  EXPECT_EQ(send(get("/api/agents/x")).status, 401u);
}

// The same GET of /api/agents passes without a credential in the table test; strict reads turn it
// into a 401. Any role that may read is enough, here a viewer, and the health route stays public.
TEST_F(AuthLayer, StrictReadsNeedACredential) {
  configure_all(true);
  EXPECT_EQ(send(get("/api/agents")).status, 401u);
  EXPECT_EQ(send(get("/api/agents", bearer("vic-key"))).status, 200u);
  EXPECT_EQ(send(get("/api/health")).status, 200u);
}

TEST_F(AuthLayer, ExpiredSessionsArePurgedOnLookup) {
  configure_all();
  // The four sessions that configure_all() adds, one of them expired.
  ASSERT_EQ(state_.dashboard_sessions->value.size(), 4u);
  // The answer is not looked at; the lookup itself is what drops the expired entry, taking the
  // table from 4 to 3.
  send(post("/api/agents", bearer(expired_session_)));
  EXPECT_EQ(state_.dashboard_sessions->value.size(), 3u);
  // Revoked sessions stop working at once.
  EXPECT_EQ(revoke_dashboard_sessions(*state_.dashboard_sessions, home_.path(), {owner_session_}), 1u);
  // The token that was just revoked is refused although its session was not yet expired.
  EXPECT_EQ(send(post("/api/agents", bearer(owner_session_))).status, 401u);
}

TEST_F(AuthLayer, LoopbackCallerIsNamedEvenOnPublicRoutes) {
  configure_all();
  // The route needs no credential, but one sent from loopback is still resolved, and the endpoint
  // sees the caller's name.
  Request named = get("/api/health", bearer("bob-key"));
  named.peer = "127.0.0.1";
  ASSERT_EQ(send(named).status, 200u);
  ASSERT_TRUE(seen_.user);
  EXPECT_EQ(seen_.user->name, "bob");
  // A session role that does not read is a viewer here too.
  Request bogus = get("/api/health", bearer(bogus_session_));
  bogus.peer = "127.0.0.1";
  ASSERT_EQ(send(bogus).status, 200u);
  ASSERT_TRUE(seen_.user);
  EXPECT_EQ(seen_.user->role, UserRole::Viewer);
  // A role that may not use even a public route is refused on loopback.
  Request viewer_post = post("/api/health", bearer("vic-key"));
  viewer_post.peer = "::1";
  // Without a credential this POST would pass, as the table test shows; here the recognised
  // viewer's role is applied, and it does not allow a write.
  EXPECT_EQ(send(viewer_post).status, 403u);
  // Each Argon2 check runs once per request, on the pool.
  const std::size_t before = state_.verifier->completed();
  Request carol = post("/api/agents", bearer("carol-key"));
  carol.peer = "127.0.0.1";
  ASSERT_EQ(send(carol).status, 200u);
  // A second check for the same request, once for the loopback caller and once for the route,
  // would make this 2.
  EXPECT_EQ(state_.verifier->completed() - before, 1u);
}

// With no key, user or dashboard password configured, the peer decides: loopback callers act as
// root and others are refused until the opt-out is set.
TEST_F(AuthLayer, NothingConfiguredAdmitsLoopbackOnly) {
  ApiAuthSnapshot empty;
  empty.home = home_.path();
  configure(empty);
  for (const char* peer : {"127.0.0.1", "127.9.9.9", "::1"}) {
    Request local = post("/api/agents");
    local.peer = peer;
    ASSERT_EQ(send(local).status, 200u) << peer;
    ASSERT_TRUE(seen_.user);
    EXPECT_EQ(seen_.user->user_id, root_user_id());
    // Marks a caller admitted without any credential, so the endpoint can tell it from one that
    // presented the master key.
    EXPECT_TRUE(seen_.trust.no_auth_caller);
  }
  const HttpResponse remote = send(post("/api/agents"));
  ASSERT_EQ(remote.status, 401u);
  EXPECT_EQ(remote.body,
            R"({"error":"API key required for non-loopback requests. Set api_key in config.toml, bind to 127.0.0.1, or set CORVEXA_ALLOW_NO_AUTH=1 to opt out."})");
  // Set on the state directly, without the environment variable; the next send() builds its layer
  // from the changed state.
  state_.allow_no_auth = true;
  EXPECT_EQ(send(post("/api/agents")).status, 200u);
  EXPECT_EQ(send(get("/dashboard")).status, 200u);  // no dashboard sign-in configured
}

// The owner rule without a credential: who the peer socket belongs to, not
// the address, and never through a forwarding header or from a tool's process.
TEST_F(AuthLayer, NothingConfiguredAdmitsOnlyTheOwnersOwnSockets) {
  ApiAuthSnapshot empty;
  empty.home = home_.path();
  configure(empty);
  const std::uint32_t me = ::geteuid();
  // Has to differ from this process's own user: 65533 if the tests run as 65534, otherwise 65534.
  const std::uint32_t other = me == 65534 ? 65533 : 65534;
  const std::string other_user_text =
      R"({"error":"API key required: without one only the OS user the daemon runs as may call it, and this connection belongs to another user. Set api_key in config.toml and send it."})";
  const std::string forwarded_text =
      R"({"error":"API key required for forwarded requests: without one only the daemon's own user calling it directly on loopback is trusted. Set api_key in config.toml and send it through the proxy, or name a proxy on this host in trusted_proxies."})";
  const std::string tool_text =
      R"({"error":"API key required: a process started by an agent's tool is not the daemon's owner."})";
  struct Row {
    const char* what;
    std::string peer;
    // The third member is true for a process that an agent's tool started; the first is the
    // socket's owner, empty if it was not found.
    PeerCredential credential;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> trusted_proxies;
    unsigned status;
    std::string body;  // of a refusal
  };
  // An unknown owner is handled like another user. A forwarding header from a peer that is not a
  // trusted proxy is refused even if it names a loopback client. With a trusted loopback proxy the
  // forwarded client counts: a remote one is refused, a loopback one passes as the owner. A
  // trusted proxy on another host does not help, because the connection itself must be loopback.
  const Row rows[] = {
      {"the owner on IPv4-mapped loopback", "::ffff:127.0.0.1", {me, 7, false}, {}, {}, 200, ""},
      {"another OS user", "127.0.0.1", {other, 7, false}, {}, {}, 401, other_user_text},
      {"a socket whose owner was not found", "127.0.0.1", {std::nullopt, 0, false}, {}, {}, 401, other_user_text},
      {"a process an agent's tool started", "127.0.0.1", {me, 7, true}, {}, {}, 401, tool_text},
      {"X-Forwarded-For from loopback", "127.0.0.1", {me, 7, false}, {{"x-forwarded-for", "127.0.0.1"}}, {}, 401,
       forwarded_text},
      {"Forwarded from loopback", "::1", {me, 7, false}, {{"forwarded", "for=127.0.0.1"}}, {}, 401, forwarded_text},
      {"X-Real-IP from loopback", "127.0.0.1", {me, 7, false}, {{"x-real-ip", "203.0.113.9"}}, {}, 401,
       forwarded_text},
      {"a trusted loopback proxy forwarding a remote client", "127.0.0.1", {me, 7, false},
       {{"x-forwarded-for", "203.0.113.9"}}, {"127.0.0.1"}, 401, forwarded_text},
      {"a trusted loopback proxy forwarding a loopback client", "127.0.0.1", {me, 7, false},
       {{"x-forwarded-for", "127.0.0.1"}}, {"127.0.0.0/8"}, 200, ""},
      {"a proxy on another host is not loopback", "192.0.2.7", {me, 7, false},
       {{"x-forwarded-for", "127.0.0.1"}}, {"192.0.2.0/24"}, 401,
       R"({"error":"API key required for non-loopback requests. Set api_key in config.toml, bind to 127.0.0.1, or set CORVEXA_ALLOW_NO_AUTH=1 to opt out."})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Set for each row, so the list of one row does not carry over into the next.
    state_.trusted_proxies = TrustedProxies(row.trusted_proxies);
    Request request = post("/api/agents", row.headers);
    request.peer = row.peer;
    request.credential = row.credential;
    const HttpResponse response = send(request);
    EXPECT_EQ(response.status, row.status) << response.body;
    if (row.status == 200) {
      ASSERT_TRUE(seen_.user);
      EXPECT_EQ(seen_.user->user_id, root_user_id());
    } else {
      EXPECT_FALSE(seen_.reached);
      // The whole body is compared, because the text tells which of the rules refused the request.
      EXPECT_EQ(response.body, row.body);
      EXPECT_EQ(response.headers.get("www-authenticate"), "Bearer");
    }
  }
  // A tool's process is anonymous: public routes still answer it.
  Request tool_health = get("/api/health");
  tool_health.peer = "127.0.0.1";
  tool_health.credential = {me, 7, true};
  ASSERT_EQ(send(tool_health).status, 200u);
  // The socket belongs to the daemon's own user, yet no caller is attached: the tool mark
  // outweighs the owner match.
  EXPECT_FALSE(seen_.user);
  // The operator's opt-out admits another user, never a tool's process.
  state_.trusted_proxies = TrustedProxies();
  // Lifts the owner rule but not the tool rule: the other user's request now gets 200, while the
  // tool's process still gets 401.
  state_.allow_no_auth = true;
  Request stranger = post("/api/agents");
  stranger.peer = "127.0.0.1";
  stranger.credential = {other, 7, false};
  EXPECT_EQ(send(stranger).status, 200u);
  Request tool = post("/api/agents");
  tool.peer = "127.0.0.1";
  tool.credential = {me, 7, true};
  EXPECT_EQ(send(tool).status, 401u);
}

// Calls identify_bearer directly, without a pipeline: it names the caller for a token and a
// LocalOwner value, and gives nothing when nobody matches.
TEST_F(AuthLayer, IdentifyBearerNamesSocketCallers) {
  configure_all();
  EXPECT_EQ(identify_bearer(state_, kMaster, LocalOwner::Remote)->name, "root");
  EXPECT_EQ(identify_bearer(state_, "bob-key", LocalOwner::Remote)->role, UserRole::User);
  EXPECT_EQ(identify_bearer(state_, bogus_session_, LocalOwner::Remote)->role, UserRole::Viewer);
  // With credentials configured, being the local owner does not make up for a token that matches
  // nothing or has expired.
  EXPECT_FALSE(identify_bearer(state_, "nope", LocalOwner::Owner));
  EXPECT_FALSE(identify_bearer(state_, expired_session_, LocalOwner::Owner));
  ApiAuthSnapshot empty;
  // Drops the tables and sessions from above; from here on the LocalOwner value alone decides, and
  // only Owner becomes root.
  configure(empty);
  EXPECT_EQ(identify_bearer(state_, "", LocalOwner::Owner)->name, "root");
  EXPECT_FALSE(identify_bearer(state_, "", LocalOwner::Remote));
  EXPECT_FALSE(identify_bearer(state_, "", LocalOwner::OtherUser));
  EXPECT_FALSE(identify_bearer(state_, "", LocalOwner::ToolChild));
}

// Tests the path and role rules as plain functions, so it needs neither the fixture nor any
// configured credentials.
TEST(RoleRules, OwnerOnlyAndPluginRoutes) {
  EXPECT_TRUE(plugin_route_executes_plugin_code("/api/plugins/x/enable"));
  // An empty plugin name still has the shape of such a route, so a doubled slash does not get
  // round the rule.
  EXPECT_TRUE(plugin_route_executes_plugin_code("/api/plugins//sign"));
  // The action must be the last segment; with "/now" behind it the path no longer matches.
  EXPECT_FALSE(plugin_route_executes_plugin_code("/api/plugins/x/enable/now"));
  EXPECT_FALSE(plugin_route_executes_plugin_code("/api/plugins/x"));
  EXPECT_FALSE(user_role_allows_request(UserRole::Admin, "POST", "/api/plugins/x/reload"));
  EXPECT_TRUE(user_role_allows_request(UserRole::Admin, "GET", "/api/mcp/servers/x"));
  EXPECT_FALSE(user_role_allows_request(UserRole::User, "GET", "/api/mcp/servers"));
  // The admin may read this same path two lines above; the method makes the difference.
  EXPECT_FALSE(user_role_allows_request(UserRole::Admin, "DELETE", "/api/mcp/servers/x"));
  // A read method does not open the user list to an admin.
  EXPECT_FALSE(user_role_allows_request(UserRole::Admin, "HEAD", "/api/users"));
  EXPECT_EQ(normalize_auth_path("/api/v1"), "/api");
  // The root keeps its slash, although a trailing slash is dropped from longer paths.
  EXPECT_EQ(normalize_auth_path("/"), "/");
}

}  // namespace
}  // namespace corvexa::api
