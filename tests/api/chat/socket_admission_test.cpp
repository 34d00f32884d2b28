#include "api/chat/socket_admission.h"

#include <gtest/gtest.h>

#include "api/chat/chat_fakes.h"
#include "core/digest.h"

namespace corvexa::api::chat {
namespace {

using testing::FakeChatKernel;

constexpr std::int64_t kNow = 1'800'000'000;

class AdmissionTest : public ::testing::Test {
 protected:
  AdmissionTest() {
    state.api_token_list = std::make_shared<Guarded<std::string>>();
    state.dashboard_sessions = std::make_shared<Guarded<SessionTable>>();
    state.dashboard_credentials_configured = std::make_shared<std::atomic<bool>>(false);
    alice_agent = kernel.add_agent("alices", "Alice").id;
    bob_agent = kernel.add_agent("bobs", "bob").id;
  }

  void add_session(const std::string& token, std::optional<std::string> name, std::optional<std::string> role,
                   std::int64_t created = kNow) {
    state.dashboard_sessions->value[std::string(kSessionKeyPrefix) + core::sha256_hex(token)] =
        SessionToken{"", created, std::move(name), std::move(role)};
  }

  HttpRequest upgrade(const std::string& token, std::string query = {}, std::string peer = "127.0.0.1") {
    HttpRequest request;
    request.method = "GET";
    request.query = std::move(query);
    request.peer_address = std::move(peer);
    if (!token.empty()) request.headers.add("Sec-WebSocket-Protocol", "bearer." + token);
    return request;
  }

  std::variant<unsigned, ChatAdmission> admit(const HttpRequest& request, const types::RadurId& radur) {
    AdmissionOptions options;
    options.lookup_retry_wait = std::chrono::milliseconds(1);
    return admit_chat_socket(state, kernel, request, radur.to_string(), options);
  }

  static unsigned status_of(const std::variant<unsigned, ChatAdmission>& result) {
    const auto* status = std::get_if<unsigned>(&result);
    return status ? *status : 101;
  }

  AppState state;
  FakeChatKernel kernel;
  types::RadurId alice_agent;
  types::RadurId bob_agent;
};

TEST_F(AdmissionTest, IdentifiesTheCallerOfAToken) {
  state.api_token_list->value = "first\nmaster-key";
  add_session("sess-admin", "carol", "ADMIN");
  add_session("sess-bad-role", "dave", "superuser");
  add_session("sess-anon", std::nullopt, "admin");
  add_session("sess-old", "erin", "owner", kNow - kSessionLifetimeSecs);

  const auto master = identify_socket_caller(state, {}, "master-key", kNow);
  ASSERT_TRUE(master && *master);
  EXPECT_EQ((*master)->name, "root");
  EXPECT_EQ((*master)->role, types::UserRole::Owner);
  const auto admin = identify_socket_caller(state, {}, "sess-admin", kNow);
  EXPECT_EQ((*admin)->role, types::UserRole::Admin);
  EXPECT_EQ((*admin)->user_id, types::UserId::from_name("carol"));
  // A role that does not parse is the lowest role.
  EXPECT_EQ((*identify_socket_caller(state, {}, "sess-bad-role", kNow))->role, types::UserRole::Viewer);
  const auto anon = identify_socket_caller(state, {}, "sess-anon", kNow);
  ASSERT_TRUE(anon);
  EXPECT_FALSE(*anon);
  EXPECT_FALSE(identify_socket_caller(state, {}, "sess-old", kNow));
  EXPECT_EQ(state.dashboard_sessions->value.size(), 3u);  // the expired one was pruned
  EXPECT_FALSE(identify_socket_caller(state, {}, "master", kNow));
  EXPECT_FALSE(identify_socket_caller(state, {}, "", kNow));
}

TEST_F(AdmissionTest, UserKeysAndMasterHashInDigestForm) {
  types::KernelConfig config;
  config.api_key_hash = "$sha256$" + core::sha256_hex("hashed-master");
  types::UserConfig user;
  user.name = "Frank";
  user.other.insert_or_assign("api_key_hash", core::serde::Value::string(std::string("$sha256$") + core::sha256_hex("fk")));
  user.other.insert_or_assign("role", core::serde::Value::string("user"));
  config.users.push_back(user);
  EXPECT_EQ((*identify_socket_caller(state, config, "hashed-master", kNow))->name, "root");
  const auto frank = identify_socket_caller(state, config, "fk", kNow);
  EXPECT_EQ((*frank)->name, "Frank");
  EXPECT_EQ((*frank)->role, types::UserRole::User);
  EXPECT_TRUE(socket_credentials_configured(state, config));
  EXPECT_FALSE(socket_credentials_configured(state, {}));
}

TEST_F(AdmissionTest, WithoutCredentialsOnlyLoopbackIsAdmittedAsRoot) {
  auto local = admit(upgrade(""), alice_agent);
  ASSERT_EQ(status_of(local), 101u);
  EXPECT_EQ(std::get<ChatAdmission>(local).context.user->name, "root");
  EXPECT_EQ(status_of(admit(upgrade("", {}, "192.0.2.4"), alice_agent)), 401u);
}

TEST_F(AdmissionTest, RefusalsInOrder) {
  state.api_token_list->value = "k";
  add_session("viewer-alice", "alice", "viewer");
  EXPECT_EQ(status_of(admit(upgrade("k", "token=k"), alice_agent)), 401u);
  EXPECT_EQ(status_of(admit(upgrade("wrong"), alice_agent)), 401u);
  EXPECT_EQ(status_of(admit(upgrade(""), alice_agent)), 401u);
  HttpRequest foreign = upgrade("k");
  foreign.headers.add("Origin", "http://evil.example");
  EXPECT_EQ(status_of(admit(foreign, alice_agent)), 403u);
  EXPECT_EQ(status_of(admit(upgrade("k"), types::RadurId::random())), 404u);
  EXPECT_EQ(kernel.lookups, 5);
  // A viewer sees only the agents whose author is their name (case ignored).
  EXPECT_EQ(status_of(admit(upgrade("viewer-alice"), alice_agent)), 101u);
  EXPECT_EQ(status_of(admit(upgrade("viewer-alice"), bob_agent)), 404u);
  HttpRequest bad_id = upgrade("k");
  EXPECT_EQ(status_of(admit_chat_socket(state, kernel, bad_id, "not-a-uuid", {})), 400u);
}

TEST_F(AdmissionTest, PinnedSessionMustBelongToTheAgent) {
  const auto own = kernel.agent(alice_agent)->session_id;
  const auto other = kernel.agent(bob_agent)->session_id;
  auto pinned = admit(upgrade("", "session_id=" + own.to_string()), alice_agent);
  ASSERT_EQ(status_of(pinned), 101u);
  EXPECT_EQ(std::get<ChatAdmission>(pinned).context.pinned_session, own);
  EXPECT_EQ(status_of(admit(upgrade("", "session_id=" + other.to_string()), alice_agent)), 400u);
  EXPECT_EQ(status_of(admit(upgrade("", "session_id=zzz"), alice_agent)), 400u);
}

TEST_F(AdmissionTest, SlotsAreHeldByAdmissionsAndTheSubprotocolIsEchoed) {
  state.api_token_list->value = "k";
  HttpRequest request = upgrade("k", {}, "192.0.2.77");
  request.headers.set("Sec-WebSocket-Protocol", "chat, bearer.k");
  std::vector<ChatAdmission> open;
  for (int i = 0; i < 5; ++i) {
    auto admitted = admit(request, alice_agent);
    ASSERT_EQ(status_of(admitted), 101u);
    open.push_back(std::move(std::get<ChatAdmission>(admitted)));
  }
  EXPECT_EQ(open[0].subprotocol, "bearer.k");
  EXPECT_EQ(status_of(admit(request, alice_agent)), 429u);
  open.pop_back();
  EXPECT_EQ(status_of(admit(request, alice_agent)), 101u);
}

TEST(ChatSocketPath, MatchesBothMounts) {
  EXPECT_EQ(chat_socket_path_id("/api/agents/abc/ws"), "abc");
  EXPECT_EQ(chat_socket_path_id("/api/v1/agents/abc/ws"), "abc");
  EXPECT_EQ(chat_socket_path_id("/api/agents/abc/x/ws"), std::nullopt);
  EXPECT_EQ(chat_socket_path_id("/api/agents//ws"), std::nullopt);
  EXPECT_EQ(chat_socket_path_id("/api/terminal/ws"), std::nullopt);
}

}  // namespace
}  // namespace corvexa::api::chat
