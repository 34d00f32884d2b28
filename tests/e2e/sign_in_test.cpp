// Signing in to the built daemon from outside: the login limit counts every
// loopback address as one client and every account across addresses, and
// with a second factor enrolled a wrong password cannot be told from a
// right one without the code, both counting toward the account's lockout.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "core/base64.h"
#include "core/json.h"
#include "core/totp.h"
#include "kernel/vault/credential_vault.h"
#include "support/daemon_process.h"
#include "support/daemon_suite.h"
#include "support/suite_daemon.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

struct Answer {
  unsigned status = 0;
  std::string body;
};

// One request from the local address `source` (any of 127.0.0.0/8) to the
// daemon on 127.0.0.1:`port`; the status and the body of its answer.
Answer send_from(std::string_view source, std::uint16_t port, std::string_view request) {
  Answer out;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return out;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, std::string(source).c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  const timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return out;
  }
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string data;
  char buffer[8192];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) data.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  if (data.size() > 12 && data.starts_with("HTTP/1.1 ")) out.status = static_cast<unsigned>(std::stoul(data.substr(9, 3)));
  if (const auto end = data.find("\r\n\r\n"); end != std::string::npos) out.body = data.substr(end + 4);
  return out;
}

std::string login_request(const Json& body, std::string_view extra_headers = {}) {
  const std::string text = body.dump();
  return "POST /api/auth/dashboard-login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
         std::string(extra_headers) + "Content-Length: " + std::to_string(text.size()) +
         "\r\nConnection: close\r\n\r\n" + text;
}

// The password "right-horse" for the account "dash", no second factor.
// Loopback is a trusted proxy, so a forwarded address stands for the client.
class SignInLimits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    suite_ = new SuiteDaemon(CORVEXA_DAEMON_PATH,
                             "dashboard_user = \"dash\"\ndashboard_pass = \"right-horse\"\n"
                             "trusted_proxies = [\"127.0.0.1\"]\ntrust_forwarded_for = true\n"
                             "[rate_limit]\nauth_rate_limit_per_ip = 4\n");
    ASSERT_NE(suite_->port(), 0) << suite_->error_output();
  }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }
  static Answer login(std::string_view source, std::string_view user, std::string_view password,
                      std::string_view extra_headers = {}) {
    return send_from(source, suite_->port(), login_request(Json{{"username", user}, {"password", password}}, extra_headers));
  }

  static inline SuiteDaemon* suite_ = nullptr;
};

TEST_F(SignInLimits, EveryLoopbackAddressSharesOneBudget) {
  // Each attempt names another account, so only the address is counted.
  for (int i = 1; i <= 4; ++i) {
    const Answer refused = login(fmt::format("127.0.0.{}", 10 + i), fmt::format("guess-{}", i), "x");
    EXPECT_EQ(refused.status, 401u) << i << " " << refused.body;
  }
  const Answer limited = login("127.0.0.20", "guess-5", "x");
  EXPECT_EQ(limited.status, 429u) << limited.body;
  EXPECT_NE(limited.body.find("Too many login attempts"), std::string::npos);
}

TEST_F(SignInLimits, AnAccountsBudgetHoldsAcrossAddresses) {
  const auto from = [](int n) { return fmt::format("X-Forwarded-For: 198.51.100.{}\r\n", n); };
  for (int i = 1; i <= 4; ++i) {
    const Answer refused = login("127.0.0.1", "dash", "wrong", from(i));
    EXPECT_EQ(refused.status, 401u) << i << " " << refused.body;
  }
  // A fresh address and another spelling of the name: still the same
  // account, and even the right password waits.
  const Answer limited = login("127.0.0.1", " Dash", "right-horse", from(50));
  EXPECT_EQ(limited.status, 429u) << limited.body;
  // Another account from another fresh address is not held up.
  EXPECT_EQ(login("127.0.0.1", "ops", "wrong", from(51)).status, 401u);
}

// The dashboard account "dash" with a TOTP second factor for sign-in.
TEST(SignInSecondFactor, AWrongPasswordLooksLikeAMissingCodeAndCountsTowardTheLockout) {
  TempDir home;
  const std::vector<std::pair<std::string, std::string>> vault_env = {
      {"CORVEXA_VAULT_KEY", core::base64_encode(std::string(32, '\x07'))},
      {"RADUR_OSTREL_VAULT_KEY", ""},
      {"CORVEXA_VAULT_NO_KEYRING", "1"},
      {"XDG_DATA_HOME", (home.path() / "xdg").string()},
  };
  const std::string secret_bytes = "radur-ostrel-login-key";
  {
    ScopedEnv env{{"CORVEXA_VAULT_KEY", vault_env[0].second},
                  {"RADUR_OSTREL_VAULT_KEY", std::nullopt},
                  {"CORVEXA_VAULT_NO_KEYRING", "1"},
                  {"XDG_DATA_HOME", vault_env[3].second}};
    kernel::CredentialVault vault(home.path() / kernel::kVaultFileName);
    ASSERT_TRUE(vault.init());
    ASSERT_TRUE(vault.set("totp_secret", "OJQWI5LSFVXXG5DSMVWC23DPM5UW4LLLMV4Q"));  // base32 of secret_bytes
    ASSERT_TRUE(vault.set("totp_confirmed", "true"));
  }
  write_file(home.path() / "config.toml",
             "dashboard_user = \"dash\"\ndashboard_pass = \"right-horse\"\n[approval]\nsecond_factor = \"login\"\n");
  DaemonProcess daemon(CORVEXA_DAEMON_PATH, home.path(), vault_env);
  const auto port = daemon.wait_until_serving();
  ASSERT_TRUE(port) << daemon.error_output();

  const auto generator = core::totp::Generator::create(secret_bytes, "Radur Ostrel");
  ASSERT_TRUE(generator);
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string wrong_code;
  for (int n = 0; n < 100 && wrong_code.empty(); ++n) {
    const std::string candidate = fmt::format("{:06}", n);
    bool near = false;
    for (int step = -2; step <= 2; ++step) near |= generator->code_at(now + 30 * step) == candidate;
    if (!near) wrong_code = candidate;
  }
  const auto login = [&](std::string_view password, std::string_view code) {
    Json body{{"username", "dash"}, {"password", password}};
    if (!code.empty()) body["totp_code"] = code;
    return send_from("127.0.0.1", *port, login_request(body));
  };

  // Without a code: the same answer whether the password is right or not.
  const Answer wrong_password = login("wrong", "");
  const Answer right_password = login("right-horse", "");
  EXPECT_EQ(wrong_password.status, 200u);
  EXPECT_EQ(wrong_password.status, right_password.status);
  EXPECT_EQ(wrong_password.body, R"({"ok":false,"requires_totp":true})");
  EXPECT_EQ(wrong_password.body, right_password.body);

  // With a code: a wrong password and a wrong code answer alike as well.
  const Answer wrong_password_right_code = login("wrong", generator->code_at(now));
  const Answer right_password_wrong_code = login("right-horse", wrong_code);
  EXPECT_EQ(wrong_password_right_code.status, 401u);
  EXPECT_EQ(wrong_password_right_code.status, right_password_wrong_code.status);
  const auto error_of = [](const Answer& answer) {
    return Json::parse(answer.body, nullptr, false).value("error", "");  // the request ids differ
  };
  EXPECT_EQ(error_of(wrong_password_right_code), "Invalid username, password or TOTP code");
  EXPECT_EQ(error_of(wrong_password_right_code), error_of(right_password_wrong_code));

  // Those four and one more wrong password are five failures: the account
  // is locked, and the right password with the right code waits too.
  EXPECT_EQ(login("wrong", "").status, 200u);
  const Answer locked = login("right-horse", generator->code_at(now));
  EXPECT_EQ(locked.status, 401u) << locked.body;
  EXPECT_EQ(error_of(locked), "Too many failed TOTP attempts. Try again later.");
}

}  // namespace
}  // namespace corvexa::testing
