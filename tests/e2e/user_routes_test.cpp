// The built corvexa-daemon managing its own users and groups over HTTP: who
// may call which user and group route, a created user's key signing in at
// once, a rotated key replacing the old one on the very next request, and
// config.toml keeping the operator's own text around the rewritten rows.

#include <gtest/gtest.h>

#include "api/auth/credential_hash.h"
#include "core/fs.h"
#include "core/json.h"
#include "support/daemon_process.h"
#include "support/daemon_suite.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

// Heads the config.toml that the daemon starts from. The closing check of the key test compares it
// byte for byte with the start of the file, so the comment, the key order and the blank line at
// its end all count.
constexpr std::string_view kOperatorText = "# operator notes\nconfig_version = 2\nlog_level = \"info\"\n\n";

// The daemon is started once for the suite, so both tests work on the same users, groups and
// config.toml, and what one writes stays for the other. They keep apart by names: the role test
// creates the group ops, the key test the user kim. A new test needs names of its own and must
// leave the four seeded users usable.
class UserRoutesDaemon : public DaemonSuite {
 protected:
  static void SetUpTestSuite() {
    start_shared_daemon(CORVEXA_DAEMON_PATH, [](const std::filesystem::path& home) {
      // One user per role, each with its own key, so a test picks a role by picking a key. The
      // operator's text has to come first, since the key test expects the file to start with it.
      write_file(home / "config.toml", std::string(kOperatorText) + api_user_entry("olga", "owner", "olga-key") +
                                           api_user_entry("ada", "admin", "ada-key") +
                                           api_user_entry("uma", "user", "uma-key") +
                                           api_user_entry("vera", "viewer", "vera-key"));
    });
  }
  static void TearDownTestSuite() { stop_shared_daemon(); }

  // Writes the request by hand and opens a new exchange for each call. An empty key leaves out the
  // Authorization header altogether, which is how the 401 row is made. If no answer arrives, a
  // default WireResponse is returned, so callers never index an empty list.
  static WireResponse send(std::string_view method, std::string_view path, std::string_view key,
                           std::string_view body = {}) {
    std::string request = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!key.empty()) request += "Authorization: Bearer " + std::string(key) + "\r\n";
    if (!body.empty()) request += "Content-Type: application/json\r\n";
    // The length is sent even without a body: "{}" gives 2, a plain GET gives 0.
    request += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    request += body;
    const auto answers = http_exchange(port_, request);
    return answers.empty() ? WireResponse{} : answers.front();
  }
  // With exceptions switched off, a body that is not JSON gives a discarded value instead of a
  // parse error thrown here.
  static Json json_of(const WireResponse& response) { return Json::parse(response.body, nullptr, false); }
  // Reads the file anew on each call, so a check sees the daemon's latest rewrite. An unreadable
  // file counts as empty text.
  static std::string config_text() { return core::read_file(home_->path() / "config.toml").value_or(""); }
};

TEST_F(UserRoutesDaemon, EachRoleReachesTheRoutesItsRankAllows) {
  struct Case {
    std::string_view key;
    std::string_view method;
    std::string_view path;
    std::string_view body;
    unsigned status;
  };
  // The rows run in order against the shared daemon: ops must be created before vera can be added
  // to it, and the checks after the loop read the group these two rows leave behind.
  const Case cases[] = {
      // Reads are open to every role.
      {"vera-key", "GET", "/api/users", {}, 200},
      {"vera-key", "GET", "/api/users/ada", {}, 200},
      {"uma-key", "GET", "/api/users/ada/policy", {}, 200},
      {"vera-key", "GET", "/api/groups", {}, 200},
      {"vera-key", "GET", "/api/users/ada/groups", {}, 200},
      {"vera-key", "GET", "/api/users/nobody", {}, 404},
      // Every write is the owner's alone.
      {"ada-key", "POST", "/api/users", R"({"name":"x1"})", 403},
      {"uma-key", "POST", "/api/groups", R"({"name":"g1"})", 403},
      {"ada-key", "PUT", "/api/users/uma/policy", "{}", 403},
      {"ada-key", "POST", "/api/users/uma/rotate-key", "{}", 403},
      {"vera-key", "PATCH", "/api/users/vera/identity", R"({"emoji":"x"})", 403},
      {"olga-key", "POST", "/api/groups", R"({"name":"  ops  ","members":["uma"," uma","ghost"]})", 201},
      {"olga-key", "PUT", "/api/groups/ops/members/vera", {}, 200},
      {"olga-key", "POST", "/api/users", R"({"name":"x2","emoji":"x"})", 422},
      {"olga-key", "POST", "/api/users", R"({"name":"x2","role":"superuser"})", 400},
      // The authorization check is for admins and owners.
      {"uma-key", "GET", "/api/authz/check?user=uma&action=shell_exec", {}, 403},
      {"ada-key", "GET", "/api/authz/check?user=uma&action=shell_exec", {}, 200},
      {"ada-key", "GET", "/api/authz/check?user=nobody&action=shell_exec", {}, 404},
      {"ada-key", "GET", "/api/authz/check?user=uma", {}, 400},
      // Without a credential nothing is served.
      {"", "GET", "/api/users", {}, 401},
  };
  for (const Case& c : cases) {
    const WireResponse answer = send(c.method, c.path, c.key, c.body);
    EXPECT_EQ(answer.status, c.status) << c.key << " " << c.method << " " << c.path << ": " << answer.body;
  }
  const Json group = json_of(send("GET", "/api/groups/ops", "vera-key"));
  // Names are trimmed and duplicates merged: "uma", " uma" and "ghost" become two members, and
  // vera's PUT makes three, listed alphabetically. ghost stays a member although no such user
  // exists, and is reported as unknown too.
  EXPECT_EQ(group["members"], Json::parse(R"(["ghost","uma","vera"])"));
  EXPECT_EQ(group["unknown_members"], Json::parse(R"(["ghost"])"));
  const Json check = json_of(send("GET", "/api/authz/check?user=uma&action=shell_exec", "ada-key"));
  // Status 200 only means that the question was answered; the verdict is in the body.
  EXPECT_EQ(check["decision"], "needs_approval") << check.dump();
  EXPECT_EQ(check["scope"], "user_policy_only");
}

TEST_F(UserRoutesDaemon, ACreatedKeySignsInAndARotatedOneReplacesIt) {
  const auto hash = api::hash_password("kim-first-key");
  ASSERT_TRUE(hash) << hash.error();
  // The padded name and the upper-case role are deliberate: the answer must show both normalized.
  const Json body{{"name", "  kim  "}, {"role", " ADMIN "}, {"api_key_hash", *hash}};
  const WireResponse created = send("POST", "/api/users", "olga-key", body.dump());
  ASSERT_EQ(created.status, 201u) << created.body;
  EXPECT_EQ(json_of(created)["name"], "kim");
  EXPECT_EQ(json_of(created)["role"], "admin");
  EXPECT_EQ(json_of(created)["has_api_key"], true);
  // An encoded Argon2 hash carries its algorithm's name, so this search finds it in any field.
  EXPECT_EQ(created.body.find("argon2"), std::string::npos) << "the hash is never shown";

  // The new key works on the very next request, with the stored role.
  EXPECT_EQ(send("GET", "/api/authz/check?user=uma&action=x", "kim-first-key").status, 200u);
  // The same body again collides with the stored kim.
  EXPECT_EQ(send("POST", "/api/users", "olga-key", body.dump()).status, 409u);

  const WireResponse rotated = send("POST", "/api/users/kim/rotate-key", "olga-key", "{}");
  ASSERT_EQ(rotated.status, 200u) << rotated.body;
  const std::string fresh = json_of(rotated)["new_api_key"];
  EXPECT_EQ(fresh.size(), 64u);
  EXPECT_EQ(fresh.find_first_not_of("0123456789abcdef"), std::string::npos) << fresh;
  EXPECT_EQ(json_of(rotated)["sessions_invalidated"], 1);
  EXPECT_EQ(send("GET", "/api/users", "kim-first-key").status, 401u);
  EXPECT_EQ(send("GET", "/api/users", fresh).status, 200u);
  // Must run while the rotated key is still valid, before the delete below removes its user.
  EXPECT_EQ(config_text().find(fresh), std::string::npos) << "only the hash is stored";

  // A rename keeps the key; a delete ends it.
  const WireResponse renamed = send("PUT", "/api/users/kim", "olga-key", R"({"name":"kimberly","role":"admin"})");
  // The body carries no key hash, yet the rotated key must go on working under the new name.
  ASSERT_EQ(renamed.status, 200u) << renamed.body;
  EXPECT_EQ(send("GET", "/api/users", fresh).status, 200u);
  EXPECT_EQ(send("DELETE", "/api/users/kimberly", "olga-key").status, 204u);
  // 401 rather than 403: the key no longer belongs to any user.
  EXPECT_EQ(send("GET", "/api/users", fresh).status, 401u);
  EXPECT_EQ(send("DELETE", "/api/users/kimberly", "olga-key").status, 404u);

  // The operator's own lines survive every rewrite.
  EXPECT_TRUE(config_text().starts_with(kOperatorText)) << config_text();
}

}  // namespace
}  // namespace corvexa::testing
