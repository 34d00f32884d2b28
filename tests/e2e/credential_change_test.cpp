// Changing the dashboard credentials on the built daemon: the password in
// force is checked first, bad new values are refused without touching the
// file, and a change stores only an Argon2id hash in an owner-only
// config.toml, takes effect for the next sign-in and signs every session out.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "core/fs.h"
#include "core/json.h"
#include "support/daemon_process.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

std::string post_json(std::string_view path, const std::string& body, std::string_view token = {}) {
  std::string request = "POST " + std::string(path) +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nConnection: close\r\n";
  if (!token.empty()) request += "Authorization: Bearer " + std::string(token) + "\r\n";
  return request + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

WireResponse post(std::uint16_t port, std::string_view path, const std::string& body, std::string_view token = {}) {
  const auto answers = http_exchange(port, post_json(path, body, token));
  return answers.empty() ? WireResponse{} : answers.front();
}

class CredentialChange : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(home_.path() / "config.toml",
               "# the operator's note\ndashboard_user = \"dash\"\ndashboard_pass = \"right-horse\"\n");
    daemon_ = std::make_unique<DaemonProcess>(CORVEXA_DAEMON_PATH, home_.path());
    const auto port = daemon_->wait_until_serving();
    ASSERT_TRUE(port) << daemon_->error_output();
    port_ = *port;
  }

  // The session token of a sign-in, or empty when it was refused.
  std::string sign_in(std::string_view user, std::string_view password) {
    const WireResponse answer =
        post(port_, "/api/auth/dashboard-login", Json{{"username", user}, {"password", password}}.dump());
    if (answer.status != 200) return {};
    return Json::parse(answer.body, nullptr, false).value("token", "");
  }

  std::string config_text() const { return core::read_file(home_.path() / "config.toml").value_or(""); }

  TempDir home_;
  std::unique_ptr<DaemonProcess> daemon_;
  std::uint16_t port_ = 0;
};

TEST_F(CredentialChange, RefusalsLeaveTheFileAndTheSessionsAlone) {
  const std::string token = sign_in("dash", "right-horse");
  ASSERT_FALSE(token.empty());
  const std::string before = config_text();

  struct Case {
    const char* what;
    std::string body;
    unsigned status;
    std::string error;  // empty: a refusal of the body reader, without "error"
  };
  const Case cases[] = {
      {"wrong current password", R"({"current_password":"wrong","new_password":"long-enough"})", 401,
       "Current password is incorrect"},
      {"wrong password wins over no change", R"({"current_password":"wrong"})", 401, "Current password is incorrect"},
      {"nothing to change", R"({"current_password":"right-horse","new_password":"  ","new_username":null})", 400,
       "Provide at least a new password or new username"},
      {"short once trimmed", R"({"current_password":"right-horse","new_password":"  1234567  "})", 400,
       "Password must be at least 8 characters"},
      {"short user", R"({"current_password":"right-horse","new_username":" x "})", 400,
       "Username must be at least 2 characters"},
      {"unknown key", R"({"current_password":"right-horse","new_password":"long-enough","role":"owner"})", 422, ""},
      {"no current password", R"({"new_password":"long-enough"})", 422, ""},
  };
  for (const Case& c : cases) {
    const WireResponse answer = post(port_, "/api/auth/change-password", c.body, token);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    if (!c.error.empty()) {
      const Json body = Json::parse(answer.body, nullptr, false);
      EXPECT_EQ(body.value("ok", true), false) << c.what;
      EXPECT_EQ(body.value("error", ""), c.error) << c.what;
    }
  }
  EXPECT_EQ(config_text(), before);
  // The caller's session still works: nothing was changed.
  EXPECT_EQ(http_get(port_, "/api/agents", "Authorization: Bearer " + token + "\r\n").status, 200u);
  // Without any credential the route is not reached at all.
  EXPECT_EQ(post(port_, "/api/auth/change-password", R"({"current_password":"right-horse","new_username":"ops"})")
                .status,
            401u);
}

TEST_F(CredentialChange, ANewPasswordIsHashedAndSignsEverySessionOut) {
  const std::string first = sign_in("dash", "right-horse");
  const std::string second = sign_in("dash", "right-horse");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());

  const WireResponse changed = post(
      port_, "/api/v1/auth/change-password",
      R"({"current_password":"right-horse","new_password":"  new-horse-battery  ","new_username":" ops "})", first);
  ASSERT_EQ(changed.status, 200u) << changed.body;
  EXPECT_EQ(Json::parse(changed.body), Json::parse(R"({"ok":true,"message":"Credentials changed successfully"})"));

  // Only a hash of the trimmed password is stored, and only the owner reads it.
  const std::string text = config_text();
  EXPECT_EQ(text.find("right-horse"), std::string::npos) << text;
  EXPECT_EQ(text.find("new-horse-battery"), std::string::npos) << text;
  EXPECT_EQ(text.find("dashboard_pass ="), std::string::npos) << text;
  EXPECT_NE(text.find("dashboard_pass_hash = \"$argon2id$"), std::string::npos) << text;
  EXPECT_NE(text.find("dashboard_user = \"ops\""), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(::stat((home_.path() / "config.toml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Every session is gone, the caller's included, in memory and on disk.
  for (const std::string& token : {first, second}) {
    EXPECT_EQ(http_get(port_, "/api/agents", "Authorization: Bearer " + token + "\r\n").status, 401u);
  }
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "data" / "sessions.json"));

  // The next sign-in takes the new name and the trimmed new password only.
  EXPECT_TRUE(sign_in("dash", "right-horse").empty());
  EXPECT_TRUE(sign_in("ops", "right-horse").empty());
  EXPECT_TRUE(sign_in("ops", "  new-horse-battery  ").empty());
  const std::string fresh = sign_in("ops", "new-horse-battery");
  ASSERT_FALSE(fresh.empty());
  EXPECT_EQ(http_get(port_, "/api/agents", "Authorization: Bearer " + fresh + "\r\n").status, 200u);
}

TEST_F(CredentialChange, ANewNameAloneKeepsThePassword) {
  const std::string token = sign_in("dash", "right-horse");
  ASSERT_FALSE(token.empty());
  std::string expected = config_text();
  const std::string old_line = "dashboard_user = \"dash\"";
  const auto at = expected.find(old_line);
  ASSERT_NE(at, std::string::npos) << expected;
  expected.replace(at, old_line.size(), "dashboard_user = \"ops\"");

  const WireResponse changed =
      post(port_, "/api/auth/change-password", R"({"current_password":"right-horse","new_username":"ops"})", token);
  ASSERT_EQ(changed.status, 200u) << changed.body;
  // Only the user name's value changed; the plaintext password stays.
  EXPECT_EQ(config_text(), expected);
  EXPECT_FALSE(sign_in("ops", "right-horse").empty());
}

}  // namespace
}  // namespace corvexa::testing
