// Changing a live agent over HTTP on the built daemon. Taking it out of
// service: a suspended agent is not sent to its model, stays suspended
// across a restart (the choice is in its radur.toml), and answers again once
// resumed. Its MCP server list: only servers the system knows are taken,
// and the list is written into the user's file without touching the rest.
// Its manifest history: kept across a restart, and a restored version is
// what the next boot reads. Its skill list: stored as sent and read back
// after a restart.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/fs.h"
#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "types/identity/ids.h"
#include "types/manifest/forms/radur_manifest_toml.h"

namespace corvexa::testing {
namespace {

class DaemonLiveSettings : public AgentDaemonTest {
 protected:
  void SetUp() override { start_with(agent_manifest("sentry")); }

  unsigned put(std::string_view path) {
    const std::string wire = std::string("PUT ") + std::string(path) +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const auto answers = http_exchange(port_, wire);
    return answers.empty() ? 0 : answers[0].status;
  }
  unsigned message(std::string_view text) {
    const auto answers = http_exchange(
        port_, post_request("/api/agents/" + radur_ + "/message", "application/json",
                            Json{{"message", text}}.dump()));
    return answers.empty() ? 0 : answers[0].status;
  }
  std::string state() { return Json::parse(http_get(port_, "/api/agents/" + radur_).body)["state"]; }

  // A request with a JSON body; the status and the body of the answer.
  std::pair<unsigned, std::string> send_json(std::string_view method, std::string_view path, const Json& body) {
    const std::string text = body.dump();
    const std::string wire = std::string(method) + " " + std::string(path) +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
    const auto answers = http_exchange(port_, wire);
    if (answers.empty()) return {0, ""};
    return {answers[0].status, answers[0].body};
  }
  Json agent() { return Json::parse(http_get(port_, "/api/agents/" + radur_).body); }

  void restart() {
    daemon_.reset();
    daemon_ = std::make_unique<DaemonProcess>(CORVEXA_DAEMON_PATH, home_.path());
    const auto port = daemon_->wait_until_serving();
    ASSERT_TRUE(port) << daemon_->error_output();
    port_ = *port;
  }
};

// The same agent on a home whose config.toml configures one MCP server.
class DaemonManifestEdits : public DaemonLiveSettings {
 protected:
  void SetUp() override {
    ASSERT_TRUE(core::atomic_write(home_.path() / "config.toml",
                                   "[[mcp_servers]]\nname = \"file_tools\"\n"));
    start_with(agent_manifest("sentry"));
  }
  std::filesystem::path manifest_file() const { return workspace_ / "radur.toml"; }
};

TEST_F(DaemonLiveSettings, SuspendHoldsAcrossARestartUntilResumed) {
  ASSERT_EQ(put("/api/agents/" + radur_ + "/suspend"), 200u);
  EXPECT_EQ(state(), "Suspended");
  (void)message("hello?");
  EXPECT_TRUE(provider_.requests().empty()) << "a suspended agent never reaches its model";

  daemon_.reset();
  daemon_ = std::make_unique<DaemonProcess>(CORVEXA_DAEMON_PATH, home_.path());
  const auto port = daemon_->wait_until_serving();
  ASSERT_TRUE(port) << daemon_->error_output();
  port_ = *port;
  EXPECT_EQ(state(), "Suspended") << "restored from enabled = false";

  ASSERT_EQ(put("/api/agents/" + radur_ + "/resume"), 200u);
  EXPECT_EQ(state(), "Running");
  provider_.enqueue_chat("Back on duty.", {}, FakeOpenAiServer::Usage{5, 3});
  EXPECT_EQ(message("hello?"), 200u);
  EXPECT_EQ(provider_.requests().size(), 1u);
}

TEST_F(DaemonManifestEdits, McpServerListTakesKnownNamesAndKeepsTheUsersFile) {
  const std::string path = "/api/agents/" + radur_ + "/mcp_servers";
  const std::string by_hand = "# my notes\n" + core::read_file(manifest_file()).value_or("");
  ASSERT_TRUE(core::atomic_write(manifest_file(), by_hand));

  const auto [refused, why] = send_json("PUT", path, Json{{"mcp_servers", {"File-Tools", "no-such-server"}}});
  EXPECT_EQ(refused, 400u) << why;
  EXPECT_NE(why.find("Unknown MCP server 'no-such-server'"), std::string::npos) << why;
  EXPECT_EQ(core::read_file(manifest_file()).value_or(""), by_hand) << "a refused list writes nothing";

  const auto [taken, body] = send_json("PUT", path, Json{{"mcp_servers", {"File-Tools"}}});
  ASSERT_EQ(taken, 200u) << body;
  // The file named no list: the key goes first, and every byte of the
  // user's file follows unchanged.
  EXPECT_EQ(core::read_file(manifest_file()).value_or(""), "mcp_servers = [\"File-Tools\"]\n" + by_hand);
  restart();
  EXPECT_EQ(agent()["mcp_servers"], Json::array({"File-Tools"})) << "the boot reads the list back";
}

TEST_F(DaemonManifestEdits, SkillListIsStoredAsSentAndReadBackAfterARestart) {
  const std::string path = "/api/agents/" + radur_ + "/skills";
  const auto [taken, body] = send_json("PUT", path, Json{{"skills", {"web-research", 7, "notes"}}});
  ASSERT_EQ(taken, 200u) << body;
  EXPECT_EQ(Json::parse(body), (Json{{"status", "ok"}, {"skills", {"web-research", "notes"}}}))
      << "items that are not names are skipped";
  const auto written = types::manifest_from_toml_text(core::read_file(manifest_file()).value_or(""));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->skills, (std::vector<std::string>{"web-research", "notes"}));

  const auto [stale, why] = send_json("PUT", path, Json{{"skills", Json::array()}, {"expected_version", "stale"}});
  EXPECT_EQ(stale, 409u) << why;
  restart();
  EXPECT_EQ(agent()["skills"], Json::array({"web-research", "notes"}));
  EXPECT_EQ(agent()["skills_mode"], "allowlist");

  ASSERT_EQ(send_json("PUT", path, Json::object()).first, 200u) << "no list at all is the empty one";
  EXPECT_EQ(agent()["skills_mode"], "all");
  const auto unknown = "/api/agents/" + types::RadurId::random().to_string() + "/skills";
  const auto [missing, text] = send_json("PUT", unknown, Json{{"skills", {"web"}}});
  EXPECT_EQ(missing, 400u) << text;
  EXPECT_NE(text.find("Radur not found"), std::string::npos) << text;
}

// Renaming is its own operation: a replaced manifest that names the agent
// otherwise is applied under the live name, in the registry and in the file.
TEST_F(DaemonManifestEdits, AReplacedManifestKeepsTheLiveName) {
  auto other = agent_manifest("someone-else");
  other.description = "replaced whole";
  const auto text = types::manifest_to_toml_text(other);
  ASSERT_TRUE(text);
  const auto [status, body] = send_json("PATCH", "/api/agents/" + radur_, Json{{"manifest_toml", *text}});
  ASSERT_EQ(status, 200u) << body;
  EXPECT_EQ(agent()["name"], "sentry");
  EXPECT_EQ(agent()["description"], "replaced whole");
  restart();
  const auto on_disk = types::manifest_from_toml_text(*core::read_file(manifest_file()));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->name, "sentry");
  EXPECT_EQ(agent()["name"], "sentry");
}

TEST_F(DaemonManifestEdits, RestoredVersionIsWhatTheNextBootReads) {
  const std::string base = "/api/agents/" + radur_;
  ASSERT_EQ(send_json("PATCH", base, Json{{"description", "first words"}}).first, 200u);
  ASSERT_EQ(send_json("PATCH", base, Json{{"description", "second words"}}).first, 200u);
  restart();
  const Json history = Json::parse(http_get(port_, base + "/manifest-history").body);
  std::optional<std::int64_t> first;
  for (const auto& version : history["versions"]) {
    const auto manifest = types::manifest_from_toml_text(version["manifest_toml"].get<std::string>());
    if (manifest && manifest->description == "first words") first = version["id"].get<std::int64_t>();
  }
  ASSERT_TRUE(first) << "the history outlives the restart: " << history.dump();

  const auto [status, body] =
      send_json("POST", base + "/manifest-history/" + std::to_string(*first) + "/restore", Json::object());
  ASSERT_EQ(status, 200u) << body;
  EXPECT_EQ(agent()["description"], "first words");
  restart();
  EXPECT_EQ(agent()["description"], "first words") << "the restored version was written to radur.toml";
  const Json after = Json::parse(http_get(port_, base + "/manifest-history").body);
  EXPECT_EQ(after["versions"][0]["change_source"], "restore");
}

}  // namespace
}  // namespace corvexa::testing
