// What the built daemon reports about itself: /api/status lists only the
// agents the caller may see and shows the host to the owner alone;
// /api/security tells the protections of the running daemon.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/json.h"
#include "support/daemon_suite.h"
#include "support/suite_daemon.h"

namespace corvexa::testing {
namespace {

// Starts one daemon for the whole suite, with a master key and two keyed users, and spawns two
// agents over HTTP whose manifests name those users as authors. Each test fetches a JSON report
// through get() with a chosen key and compares it with what that key may see, or with the settings
// the daemon was started with. The tests only read, so they can share suite_ and run in either
// order.
constexpr std::string_view kMaster = "e2e-status-master-0123456789abcdef";

class ReportingDaemon : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // api_key stands before [rate_limit] because in TOML a key after a table header belongs to
    // that table. The limit of 7 is read back by the security test.
    suite_ = new SuiteDaemon(CORVEXA_DAEMON_PATH, "api_key = \"" + std::string(kMaster) +
                                                      "\"\n[rate_limit]\nauth_rate_limit_per_ip = 7\n" +
                                                      api_user_entry("ada", "admin", "ada-key") +
                                                      api_user_entry("vera", "viewer", "vera-key"));
    ASSERT_NE(suite_->port(), 0) << suite_->error_output();
    // The master key spawns both agents, so only the author field ties by-vera to the viewer.
    for (const char* author : {"vera", "ada"}) {
      const std::string manifest = std::string("name = \"by-") + author + "\"\nauthor = \"" + author +
                                   "\"\n[model]\nprovider = \"ollama\"\nmodel = \"llama3\"\n";
      const WireResponse spawned = spawn_agent_over_http(suite_->port(), kMaster, manifest);
      ASSERT_EQ(spawned.status, 201u) << spawned.body;
    }
  }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }
  static Json get(std::string_view path, std::string_view key) {
    const WireResponse answer = http_get(suite_->port(), path, "Authorization: Bearer " + std::string(key) + "\r\n");
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_EQ(answer.status, 200u) << path << " " << answer.body;
    // With exceptions off, a body that is not JSON gives a discarded value instead of a parse
    // exception.
    return Json::parse(answer.body, nullptr, false);
  }

  static inline SuiteDaemon* suite_ = nullptr;
};

TEST_F(ReportingDaemon, StatusListsWhatTheCallerMaySeeAndTheHostOnlyToTheOwner) {
  struct Case {
    const char* who;
    std::string key;
    std::set<std::string> agents;
    bool host;
  };
  // The suite does not spawn assistant itself, yet the admin and the owner see it: their count is
  // 3, the viewer's is 1.
  const Case cases[] = {
      {"viewer", "vera-key", {"by-vera"}, false},
      {"admin", "ada-key", {"by-vera", "by-ada", "assistant"}, false},
      {"owner", std::string(kMaster), {"by-vera", "by-ada", "assistant"}, true},
  };
  const char* host_fields[] = {"home_dir", "api_listen", "hostname", "memory_used_mb", "session_count",
                               "config_exists"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    const Json status = get("/api/status", c.key);
    std::set<std::string> names;
    for (const auto& agent : status["agents"]) names.insert(agent["name"].get<std::string>());
    EXPECT_EQ(names, c.agents);
    EXPECT_EQ(status["radur_count"], c.agents.size());
    // The field must be absent for the others; a null or empty value would still count as
    // contained and fail.
    for (const char* field : host_fields) EXPECT_EQ(status.contains(field), c.host) << field;
    if (c.host) {
      EXPECT_EQ(status["home_dir"], suite_->home().string());
    }
    // Searches the whole serialized report, so a home path that turns up under some other field
    // fails as well.
    EXPECT_EQ(status.dump().find(suite_->home().string()) != std::string::npos, c.host);
  }
}

TEST_F(ReportingDaemon, SecurityTellsWhatTheRunningDaemonEnforces) {
  const Json report = get("/api/security", kMaster);
  const Json& core_protections = report["core_protections"];
  EXPECT_EQ(core_protections["non_dumpable_process"], true);
  EXPECT_EQ(core_protections["authentication"], true);
  EXPECT_EQ(core_protections["security_headers"], true);
  EXPECT_EQ(core_protections["host_guard"], true);
  EXPECT_EQ(core_protections["wire_hmac_auth"], false);  // no peer network configured
  // Either value is accepted, but it must be a boolean, because the sum below calls get<bool>() on
  // each protection.
  ASSERT_TRUE(core_protections["cross_site_guard"].is_boolean());

  const Json& auth = report["configurable"]["auth"];
  EXPECT_EQ(auth["mode"], "bearer_token");
  EXPECT_EQ(auth["api_key_set"], true);
  EXPECT_EQ(auth["user_keys"], 2);
  EXPECT_EQ(auth["dashboard_credentials"], false);
  const Json& login = report["configurable"]["login_rate_limit"];
  EXPECT_EQ(login["enabled"], true);
  // Both limits are expected to follow the one auth_rate_limit_per_ip setting of the suite's
  // config.
  EXPECT_EQ(login["max_attempts_per_address"], 7);
  EXPECT_EQ(login["max_attempts_per_account"], 7);
  EXPECT_EQ(login["window_secs"], 900);
  EXPECT_EQ(report["configurable"]["rate_limiter"]["tokens_per_minute"], 500);
  EXPECT_EQ(report["monitoring"]["audit_trail"]["enabled"], true);
  EXPECT_EQ(report["monitoring"]["manifest_signing"]["available"], false);

  // The total counts what is in force, nothing more.
  std::uint64_t in_force = 0;
  // The sum is computed from the report because cross_site_guard may be on or off: it adds 1 or 0,
  // while wire_hmac_auth adds 0 here.
  for (const auto& [name, on] : core_protections.items()) in_force += on.get<bool>() ? 1 : 0;
  for (const char* limiter : {"rate_limiter", "login_rate_limit"}) {
    in_force += report["configurable"][limiter]["enabled"].get<bool>() ? 1 : 0;
  }
  in_force += report["monitoring"]["audit_trail"]["enabled"].get<bool>() ? 1 : 0;
  in_force += report["monitoring"]["manifest_signing"]["available"].get<bool>() ? 1 : 0;
  EXPECT_EQ(report["total_features"], in_force);
}

}  // namespace
}  // namespace corvexa::testing
