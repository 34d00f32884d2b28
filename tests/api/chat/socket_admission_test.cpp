/*
 * Checks who may open a chat socket by calling admit_chat_socket directly with hand-built upgrade
 * requests, without a server. The outcome is either an HTTP status or a ChatAdmission that carries
 * the caller, the pinned session and the subprotocol, and holds a connection slot while it lives.
 * The fixture starts without credentials and with two agents of different authors; tests then add
 * a master key or sessions. Because configure() replaces the credential and session tables, it
 * must come before add_session().
 */
#include "api/chat/socket_admission.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "api/chat/chat_fakes.h"
#include "api/auth/credential_hash.h"
#include "api/auth/credential_tables.h"
#include "api/auth/session_token.h"
#include "core/digest.h"

namespace corvexa::api::chat {
namespace {

using testing::FakeChatKernel;

constexpr std::int64_t kNow = 1'800'000'000;

class AdmissionTest : public ::testing::Test {
 protected:
  AdmissionTest() {
    configure({});
    alice_agent = kernel.add_agent("alices", "Alice").id;
    bob_agent = kernel.add_agent("bobs", "bob").id;
  }

  // The credentials: a master key when `master` is not empty.
  void configure(std::string master) {
    ApiAuthSnapshot snapshot;
    snapshot.api_key = std::move(master);
    // The assignment replaces just the CredentialTables part of `auth`. The session table and the
    // verifier are not in that part and are set on their own, so sessions added before this call
    // are gone.
    static_cast<CredentialTables&>(auth) = make_credential_tables(snapshot, std::string(32, 's'));
    auth.dashboard_sessions = std::make_shared<Guarded<SessionTable>>();
    auth.verifier = std::make_shared<VerifierPool>(1);
  }

  // The key is the hash of the token, as a lookup expects it. The creation time defaults to now,
  // which keeps the session fresh, and name and role may be left out.
  void add_session(const std::string& token, std::optional<std::string> name, std::optional<std::string> role,
                   std::int64_t created = unix_now()) {
    auth.dashboard_sessions->value[hash_device_token(token)] =
        SessionToken{"", created, std::move(name), std::move(role)};
  }

  // By default this is the most favoured caller: loopback, and a process of the same user. Each
  // test then changes the one detail it is about. An empty token leaves the header out, which
  // differs from sending an empty bearer.
  HttpRequest upgrade(const std::string& token, std::string query = {}, std::string peer = "127.0.0.1") {
    HttpRequest request;
    request.method = "GET";
    request.query = std::move(query);
    request.peer_address = std::move(peer);
    request.peer_credential = {::geteuid(), 99, false};  // this test's own socket
    if (!token.empty()) request.headers.add("Sec-WebSocket-Protocol", "bearer." + token);
    return request;
  }

  std::variant<unsigned, ChatAdmission> admit(const HttpRequest& request, const types::RadurId& radur) {
    AdmissionOptions options;
    // The wait between lookups of a missing agent is cut to 1 ms, so the 404 cases do not slow the
    // tests down.
    options.lookup_retry_wait = std::chrono::milliseconds(1);
    return admit_chat_socket(state, auth, kernel, request, radur.to_string(), options);
  }

  // An admission is shown as 101, the status of a completed upgrade, so that refusals and
  // admissions can be compared as plain numbers.
  static unsigned status_of(const std::variant<unsigned, ChatAdmission>& result) {
    const auto* status = std::get_if<unsigned>(&result);
    return status ? *status : 101;
  }

  AppState state;
  AuthState auth;
  FakeChatKernel kernel;
  types::RadurId alice_agent;
  types::RadurId bob_agent;
};

TEST_F(AdmissionTest, TheCallerIsNamedByTheAuthenticationLayer) {
  configure("master-key");
  // The role is written in capitals and still has to parse as Admin.
  add_session("sess-admin", "Alice", "ADMIN");
  add_session("sess-user", "alice", "user");
  add_session("sess-bad-role", "alice", "superuser");
  auto master = admit(upgrade("master-key"), alice_agent);
  ASSERT_EQ(status_of(master), 101u);
  EXPECT_EQ(std::get<ChatAdmission>(master).context.user->name, "root");
  auto admin = admit(upgrade("sess-admin"), alice_agent);
  ASSERT_EQ(status_of(admin), 101u);
  EXPECT_EQ(std::get<ChatAdmission>(admin).context.user->role, types::UserRole::Admin);
  auto user = admit(upgrade("sess-user"), alice_agent);
  ASSERT_EQ(status_of(user), 101u);
  EXPECT_EQ(std::get<ChatAdmission>(user).context.user->role, types::UserRole::User);
  // A role that does not parse is the lowest role, which may not chat.
  EXPECT_EQ(status_of(admit(upgrade("sess-bad-role"), alice_agent)), 403u);
  EXPECT_TRUE(socket_credentials_configured(auth));
  // This clears both the master key and the sessions, after which no credentials count as
  // configured.
  configure({});
  EXPECT_FALSE(socket_credentials_configured(auth));
}

TEST_F(AdmissionTest, WithoutCredentialsOnlyLoopbackIsAdmittedAsRoot) {
  auto local = admit(upgrade(""), alice_agent);
  ASSERT_EQ(status_of(local), 101u);
  EXPECT_EQ(std::get<ChatAdmission>(local).context.user->name, "root");
  // The same request from an address outside loopback is refused, although its process credential
  // is still that of the owner.
  EXPECT_EQ(status_of(admit(upgrade("", {}, "192.0.2.4"), alice_agent)), 401u);
}

// The socket follows the HTTP layer's owner rule, whatever the address says.
TEST_F(AdmissionTest, WithoutCredentialsOtherUsersToolsAndForwardedCallersAreRefused) {
  // Each request differs from an admitted one in a single point. An unknown user id counts as a
  // foreign one, and a forwarded header shows that the real caller is behind a proxy even though
  // the peer is local.
  HttpRequest other_user = upgrade("");
  other_user.peer_credential.uid = ::geteuid() + 1;
  HttpRequest unknown = upgrade("");
  unknown.peer_credential.uid.reset();
  HttpRequest tool = upgrade("");
  tool.peer_credential.tool_child = true;
  HttpRequest forwarded = upgrade("");
  forwarded.headers.add("X-Forwarded-For", "198.51.100.3");
  HttpRequest mapped = upgrade("", {}, "::ffff:127.0.0.1");
  for (const HttpRequest* refused : {&other_user, &unknown, &tool, &forwarded}) {
    EXPECT_EQ(status_of(admit(*refused, alice_agent)), 401u) << refused->peer_address;
  }
  EXPECT_EQ(status_of(admit(mapped, alice_agent)), 101u);
}

TEST_F(AdmissionTest, RefusalsInOrder) {
  configure("k");
  add_session("viewer-alice", "alice", "viewer");
  add_session("user-alice", "alice", "user");
  // The key in the header is right, so the 401 is caused by the token in the query string.
  EXPECT_EQ(status_of(admit(upgrade("k", "token=k"), alice_agent)), 401u);
  EXPECT_EQ(status_of(admit(upgrade("wrong"), alice_agent)), 401u);
  EXPECT_EQ(status_of(admit(upgrade(""), alice_agent)), 401u);
  // The credential is valid here, so the foreign origin alone leads to the 403.
  HttpRequest foreign = upgrade("k");
  foreign.headers.add("Origin", "http://evil.example");
  EXPECT_EQ(status_of(admit(foreign, alice_agent)), 403u);
  EXPECT_EQ(status_of(admit(upgrade("k"), types::RadurId::random())), 404u);
  // This counts over all five requests so far, so an extra lookup for a refused caller, or a
  // different number of retries for the missing agent, would show up here.
  EXPECT_EQ(kernel.lookups, 5);
  // The role table comes before the agent: a viewer may not chat at all,
  // not even with an agent she may see.
  EXPECT_EQ(status_of(admit(upgrade("viewer-alice"), alice_agent)), 403u);
  // A user sees only the agents whose author is their name (case ignored).
  EXPECT_EQ(status_of(admit(upgrade("user-alice"), alice_agent)), 101u);
  // An agent the user may not see gives the same 404 as one that does not exist, so the answer
  // does not reveal it.
  EXPECT_EQ(status_of(admit(upgrade("user-alice"), bob_agent)), 404u);
  HttpRequest bad_id = upgrade("k");
  // Calls the function directly, because the helper takes a parsed id and cannot pass malformed
  // text.
  EXPECT_EQ(status_of(admit_chat_socket(state, auth, kernel, bad_id, "not-a-uuid", {})), 400u);
}

TEST_F(AdmissionTest, UpgradesPassTheHostAndCrossSiteGuardsOnTheBoundPort) {
  // The guards compare against the address in the state, so the port has to be set before the
  // requests are judged.
  state.listen = *parse_listen_address("127.0.0.1:40123");
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
    unsigned status;
  };
  // An origin on localhost passes with the bound port 40123 and fails with 4545, so a local page
  // on another port is still foreign.
  const Case cases[] = {
      {"own page", {{"Host", "127.0.0.1:40123"}, {"Origin", "http://localhost:40123"}}, 101},
      {"configured port only", {{"Host", "127.0.0.1:40123"}, {"Origin", "http://localhost:4545"}}, 403},
      {"rebound name", {{"Host", "evil.example:40123"}}, 403},
      {"cross-site", {{"Host", "127.0.0.1:40123"}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {"same-site", {{"Host", "127.0.0.1:40123"}, {"Sec-Fetch-Site", "same-origin"}}, 101},
  };
  for (const Case& c : cases) {
    // No credentials are configured and the caller is the local owner, so a 403 can come only from
    // the headers of the case.
    HttpRequest request = upgrade("");
    for (const auto& [name, value] : c.headers) request.headers.add(name, value);
    EXPECT_EQ(status_of(admit(request, alice_agent)), c.status) << c.what;
  }
}

TEST_F(AdmissionTest, PinnedSessionMustBelongToTheAgent) {
  const auto own = kernel.agent(alice_agent)->session_id;
  const auto other = kernel.agent(bob_agent)->session_id;
  auto pinned = admit(upgrade("", "session_id=" + own.to_string()), alice_agent);
  ASSERT_EQ(status_of(pinned), 101u);
  EXPECT_EQ(std::get<ChatAdmission>(pinned).context.pinned_session, own);
  // The session exists but belongs to the other agent. It gets the same 400 as the text below that
  // is no session id at all.
  EXPECT_EQ(status_of(admit(upgrade("", "session_id=" + other.to_string()), alice_agent)), 400u);
  EXPECT_EQ(status_of(admit(upgrade("", "session_id=zzz"), alice_agent)), 400u);
}

TEST_F(AdmissionTest, SlotsAreHeldByAdmissionsAndTheSubprotocolIsEchoed) {
  configure("k");
  HttpRequest request = upgrade("k", {}, "192.0.2.77");
  // set() replaces the header that upgrade() wrote. The client now offers two protocols, and the
  // bearer entry must be found behind "chat" and returned as the chosen one.
  request.headers.set("Sec-WebSocket-Protocol", "chat, bearer.k");
  // Keeping the admissions alive keeps their slots taken; if each were dropped at the end of its
  // round, the limit of five would not be reached.
  std::vector<ChatAdmission> open;
  for (int i = 0; i < 5; ++i) {
    auto admitted = admit(request, alice_agent);
    ASSERT_EQ(status_of(admitted), 101u);
    open.push_back(std::move(std::get<ChatAdmission>(admitted)));
  }
  EXPECT_EQ(open[0].subprotocol, "bearer.k");
  EXPECT_EQ(status_of(admit(request, alice_agent)), 429u);
  // Destroying one admission frees its slot, so the request that was just answered with 429 is now
  // admitted.
  open.pop_back();
  EXPECT_EQ(status_of(admit(request, alice_agent)), 101u);
}

// The id must be exactly one non-empty path segment: "abc/x" has one too many and "//" has none.
// Paths outside the agents mount give no id and are left to the normal handler.
TEST(ChatSocketPath, MatchesBothMounts) {
  EXPECT_EQ(chat_socket_path_id("/api/agents/abc/ws"), "abc");
  EXPECT_EQ(chat_socket_path_id("/api/v1/agents/abc/ws"), "abc");
  EXPECT_EQ(chat_socket_path_id("/api/agents/abc/x/ws"), std::nullopt);
  EXPECT_EQ(chat_socket_path_id("/api/agents//ws"), std::nullopt);
  EXPECT_EQ(chat_socket_path_id("/api/terminal/ws"), std::nullopt);
}

}  // namespace
}  // namespace corvexa::api::chat
