// Signing in to the built daemon through an outside OpenID provider (a
// local one made for the test): the login redirect, the provider's return to
// the callback in the same browser, the session the completion page hands
// over, and the first such sign-in on an instance without users becoming its
// owner in config.toml, so that the next sign-in is judged against that row.

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "core/base64.h"
#include "core/fs.h"
#include "core/json.h"
#include "support/daemon_process.h"
#include "support/daemon_suite.h"
#include "support/fake_oidc_provider.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

constexpr std::string_view kMaster = "sso-e2e-master-key";

// The "name=value" part of the answer's set-cookie for `name`.
std::string cookie_pair(const WireResponse& answer, std::string_view name) {
  for (const auto& [key, value] : answer.headers) {
    if (key == "set-cookie" && value.starts_with(std::string(name) + "=")) return value.substr(0, value.find(';'));
  }
  return {};
}

// Percent-encodes every byte outside the unreserved set.
std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out += {'%', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  return out;
}

class SsoSignInDaemon : public DaemonSuite {
 protected:
  static void SetUpTestSuite() {
    provider_ = new FakeOidcProvider();
    const std::string secret = core::base64_encode(std::string(32, 'k'));
    start_shared_daemon(
        CORVEXA_DAEMON_PATH,
        [](const std::filesystem::path& home) {
          write_file(home / "config.toml", "api_key = \"" + std::string(kMaster) +
                                               "\"\ndashboard_user = \"ann\"\n\n[external_auth]\nenabled = true\n\n"
                                               "[[external_auth.providers]]\nid = \"corp\"\nissuer_url = \"" +
                                               provider_->issuer() + "\"\nclient_id = \"dash\"\n");
        },
        {{"CORVEXA_STATE_SECRET", secret}});
  }
  static void TearDownTestSuite() {
    stop_shared_daemon();
    delete provider_;
    provider_ = nullptr;
  }

  // The browser's request: the daemon is reached as 127.0.0.1:4545, the
  // callback URI the provider entry allows by default.
  static WireResponse browse(const std::string& target, const std::string& cookie = {},
                             const std::string& authorization = {}) {
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:4545\r\n";
    if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
    if (!authorization.empty()) request += "Authorization: " + authorization + "\r\n";
    request += "Connection: close\r\n\r\n";
    const auto answers = http_exchange(port_, request);
    return answers.empty() ? WireResponse{} : answers.front();
  }

  struct Login {
    std::string state;
    std::string nonce;
    std::string binding;
  };

  static Login start_login() {
    const WireResponse redirect = browse("/api/auth/login/corp");
    EXPECT_EQ(redirect.status, 307u) << redirect.body;
    const std::string location = redirect.header("location").value_or("");
    EXPECT_TRUE(location.starts_with(provider_->issuer() + "/authorize?")) << location;
    return {query_value(location, "state"), query_value(location, "nonce"), cookie_pair(redirect, "corvexa_sso_binding")};
  }

  // The provider signs `sub` in as `username` for the login, and the
  // browser comes back to the callback.
  static WireResponse finish_login(const Login& login, const std::string& sub, const std::string& username) {
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    const Json claims{{"sub", sub},          {"iss", provider_->issuer()}, {"aud", "dash"},
                      {"exp", now + 600},    {"iat", now},                 {"nonce", login.nonce},
                      {"email", username + "@example.com"}, {"email_verified", true}, {"preferred_username", username}};
    provider_->set_token_answer(200, Json{{"access_token", "at-" + sub}, {"id_token", provider_->sign(claims)}});
    return browse("/api/auth/callback?code=code-" + sub + "&state=" + url_encode(login.state), login.binding);
  }

  // The configured users, as the master key reads them.
  static std::size_t user_count() {
    const WireResponse answer = browse("/api/users", {}, "Bearer " + std::string(kMaster));
    const Json body = Json::parse(answer.body, nullptr, false);
    const Json& list = body.is_object() && body.contains("users") ? body["users"] : body;
    return list.is_array() ? list.size() : 999;
  }

  static std::string config_text() { return core::read_file(home_->path() / "config.toml").value_or(""); }

  static inline FakeOidcProvider* provider_ = nullptr;
};

TEST_F(SsoSignInDaemon, FirstSignInBecomesTheOwnerAndOthersAreJudgedAgainstIt) {
  ASSERT_EQ(user_count(), 0u);
  const Login first = start_login();
  const WireResponse page = finish_login(first, "sub-ann", "ann");
  ASSERT_EQ(page.status, 200u) << page.body;
  EXPECT_TRUE(page.body.starts_with("<!DOCTYPE html>\n")) << page.body;
  const std::string session = cookie_pair(page, "corvexa_session").substr(std::string("corvexa_session=").size());
  ASSERT_FALSE(session.empty());
  EXPECT_NE(page.body.find("\"token\":\"" + session + "\""), std::string::npos);

  // The operator's first sign-in is written down as the owner, bound to the
  // provider's subject.
  const std::string written = config_text();
  EXPECT_EQ(user_count(), 1u);
  EXPECT_NE(written.find("name = \"ann\""), std::string::npos) << written;
  EXPECT_NE(written.find("role = \"owner\""), std::string::npos) << written;
  EXPECT_NE(written.find("ostrel = \"sub-ann\""), std::string::npos) << written;
  EXPECT_EQ(written.find("at-sub-ann"), std::string::npos) << "provider tokens never reach the file";

  // The session is the owner's credential; without it nothing is served.
  const WireResponse users = browse("/api/users", {}, "Bearer " + session);
  ASSERT_EQ(users.status, 200u) << users.body;
  EXPECT_NE(users.body.find("\"ann\""), std::string::npos) << users.body;
  EXPECT_EQ(browse("/api/users").status, 401u);

  // The same callback URL again is refused: its nonce is spent.
  const WireResponse replay = browse("/api/auth/callback?code=code-sub-ann&state=" + url_encode(first.state), first.binding);
  EXPECT_EQ(replay.status, 400u) << replay.body;

  // The owner comes back under another name: the subject binding finds the
  // row, and no second row is written.
  EXPECT_EQ(finish_login(start_login(), "sub-ann", "annie").status, 200u);
  const std::string after = config_text();
  EXPECT_EQ(user_count(), 1u) << after;

  // Somebody else is no longer a bootstrap owner.
  const WireResponse stranger = finish_login(start_login(), "sub-bob", "bob");
  EXPECT_EQ(stranger.status, 403u) << stranger.body;
  EXPECT_EQ(Json::parse(stranger.body)["error"], "This identity is not authorized to sign in to this Radur Ostrel instance");
  EXPECT_EQ(config_text(), after);
}

}  // namespace
}  // namespace corvexa::testing
