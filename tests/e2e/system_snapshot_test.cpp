// The dashboard's home-page snapshot and the Prometheus exposition of the
// built daemon: the snapshot counts every agent but lists to each caller only
// the agents it may see, and promtool, Prometheus's own checker, accepts the
// metrics text.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/json.h"
#include "support/daemon_suite.h"
#include "support/suite_daemon.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

// Starts one daemon for the suite with a master key, an admin and a viewer, and spawns three
// agents that the snapshot checks count on. get() hands back the raw response, so each test judges
// the status and parses the body itself. The daemon is shared, so a test that adds an agent has to
// delete it again: the first test expects exactly four.
constexpr std::string_view kMaster = "e2e-snapshot-master-0123456789abcdef";

class SnapshotDaemon : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    suite_ = new SuiteDaemon(CORVEXA_DAEMON_PATH, "api_key = \"" + std::string(kMaster) + "\"\n" +
                                                      api_user_entry("ada", "admin", "ada-key") +
                                                      api_user_entry("vera", "viewer", "vera-key"));
    ASSERT_NE(suite_->port(), 0) << suite_->error_output();
    for (const char* author : {"vera", "ada", "ada"}) {
      // The running number keeps ada's two agents apart. The names come out as snap-vera-0,
      // snap-ada-1 and snap-ada-2, and the first test looks for the first and last of them.
      const std::string manifest = std::string("name = \"snap-") + author + "-" + std::to_string(spawned_++) +
                                   "\"\nauthor = \"" + author +
                                   "\"\n[model]\nprovider = \"ollama\"\nmodel = \"llama3\"\n";
      const WireResponse spawned = spawn_agent_over_http(suite_->port(), kMaster, manifest);
      ASSERT_EQ(spawned.status, 201u) << spawned.body;
    }
  }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }
  static WireResponse get(std::string_view path, std::string_view key) {
    return http_get(suite_->port(), path, "Authorization: Bearer " + std::string(key) + "\r\n");
  }

  static inline SuiteDaemon* suite_ = nullptr;
  static inline int spawned_ = 0;
};

TEST_F(SnapshotDaemon, CountsEveryAgentAndListsWhatTheCallerMaySee) {
  struct Case {
    const char* who;
    std::string key;
    std::size_t listed;
  };
  // Three spawned agents and the built-in assistant; the viewer may see its own.
  const Case cases[] = {{"owner", std::string(kMaster), 4}, {"admin", "ada-key", 4}, {"viewer", "vera-key", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    const WireResponse answer = get("/api/dashboard/snapshot", c.key);
    ASSERT_EQ(answer.status, 200u) << answer.body;
    const Json snapshot = Json::parse(answer.body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : snapshot.items()) keys.push_back(key);
    // Comparing vectors fixes the order of the keys as well as their set. The order is not
    // alphabetical, so Json has to keep the order of the document.
    EXPECT_EQ(keys, (std::vector<std::string>{"health", "status", "agents", "providers", "channels", "skillCount",
                                              "workflowCount", "webSearchAvailable"}));
    // The same for each caller, unlike the list below: the viewer reads a count of 4 beside a list
    // of 1.
    EXPECT_EQ(snapshot["status"]["radur_count"], 4);
    EXPECT_EQ(snapshot["health"]["checks"][0]["name"], "database");
    EXPECT_EQ(snapshot["health"]["status"], "ok");
    EXPECT_EQ(snapshot["agents"].size(), c.listed);
    // Newest activity first: the last agent spawned leads.
    if (c.listed == 4) EXPECT_EQ(snapshot["agents"][0]["name"], "snap-ada-2");
    if (c.listed == 1) EXPECT_EQ(snapshot["agents"][0]["name"], "snap-vera-0");
  }
}

// The document is shared for a short while, but an agent spawned in that
// while is listed on the very next read, and a deleted one is gone from it.
TEST_F(SnapshotDaemon, AnAgentChangeShowsOnTheNextRead) {
  // Each call sends a new request with the master key, so the lambda shows the daemon's present
  // state and not a saved one.
  const auto names = [] {
    std::set<std::string> out;
    const Json snapshot = Json::parse(get("/api/dashboard/snapshot", kMaster).body);
    for (const Json& agent : snapshot["agents"]) {
      out.insert(agent["name"].get<std::string>());
    }
    return out;
  };
  // This read also gives the daemon the chance to build its shared document. Without it, the read
  // after the spawn could pass simply because nothing had been stored yet.
  ASSERT_FALSE(names().contains("snap-fresh"));
  const WireResponse spawned = spawn_agent_over_http(
      suite_->port(), kMaster, "name = \"snap-fresh\"\n[model]\nprovider = \"ollama\"\nmodel = \"llama3\"\n");
  ASSERT_EQ(spawned.status, 201u) << spawned.body;
  EXPECT_TRUE(names().contains("snap-fresh"));

  const std::string id = Json::parse(spawned.body)["radur_id"];
  const auto deleted = http_exchange(suite_->port(), "DELETE /api/agents/" + id +
                                                         "?confirm=true HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: "
                                                         "Bearer " +
                                                         std::string(kMaster) + "\r\nConnection: close\r\n\r\n");
  // Has to hold before deleted[0] is touched, since an exchange without an answer gives an empty
  // list.
  ASSERT_FALSE(deleted.empty());
  ASSERT_LT(deleted[0].status, 300u) << deleted[0].body;
  // Reads again straight after the deletion, with the list that still held the agent just served
  // by the read before.
  EXPECT_FALSE(names().contains("snap-fresh"));
}

TEST_F(SnapshotDaemon, PromtoolAcceptsTheMetricsText) {
  // The shell's exit status tells whether promtool is on the path; a machine without it skips the
  // test rather than failing it.
  if (std::system("command -v promtool > /dev/null 2>&1") != 0) GTEST_SKIP() << "promtool is not installed";
  const WireResponse answer = get("/api/metrics", kMaster);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  TempDir dir;
  write_file(dir.path() / "metrics.txt", answer.body);
  // The quotes keep a path with spaces in one piece. 2>&1 comes after the output redirection, so
  // that error text lands in out.txt too and can be shown on failure.
  const std::string command = "promtool check metrics < '" + (dir.path() / "metrics.txt").string() + "' > '" +
                              (dir.path() / "out.txt").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(dir.path() / "out.txt");
  std::stringstream out;
  out << in.rdbuf();
  // system() returns a wait status, not an exit code, and WEXITSTATUS means something only when
  // WIFEXITED holds. promtool also exits non-zero on lint findings, so text that merely parses is
  // not enough.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out.str() << "\n---\n" << answer.body;
}

}  // namespace
}  // namespace corvexa::testing
