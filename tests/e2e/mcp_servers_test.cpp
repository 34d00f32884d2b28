// MCP servers of config.toml reached by the built daemon: a small server on
// the official MCP SDK (tests/mcp_servers), started by the daemon over stdio
// or run by the test over streamable HTTP, connects after boot; its tools
// reach an agent's scripted turn as "mcp_<server>_<tool>", and the server
// records what it was sent (its raw tool name, the arguments, "_meta", the
// request headers) and the environment it was started with.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/fs.h"
#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "runtime/tools/process/child_process.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kServerDir = fs::path(CORVEXA_SOURCE_DIR) / "tests" / "mcp_servers";

// The model of these tests: a user message "call <tool> <arguments>" is
// answered with that tool call, a tool's answer is echoed as the closing
// reply ("Heard: <answer>"), anything else plainly.
FakeOpenAiServer::Reply play(const RecordedRequest& request) {
  const Json body = request.json();
  const Json& messages = body["messages"];
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    const Json& m = *it;
    const std::string text = m["content"].is_string() ? m["content"].get<std::string>() : m["content"].dump();
    if (m["role"] == "tool") return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("Heard: " + text));
    if (m["role"] != "user" || !text.starts_with("call ")) continue;
    const auto space = text.find(' ', 5);
    const std::string tool = text.substr(5, space - 5);
    const std::string arguments = space == std::string::npos ? "{}" : text.substr(space + 1);
    return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("", {{"call-1", tool, arguments}}));
  }
  return FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("Nothing to do."));
}

// The lines of the server's record file that are events of `kind`.
std::vector<Json> recorded(const fs::path& file, std::string_view kind) {
  std::vector<Json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    Json event = Json::parse(line, nullptr, false);
    if (!event.is_discarded() && event["event"] == kind) out.push_back(std::move(event));
  }
  return out;
}

class DaemonMcp : public AgentDaemonTest {
 protected:
  void SetUp() override {
    if (!fs::exists(kServerDir / "node_modules" / "@modelcontextprotocol" / "sdk")) {
      GTEST_SKIP() << "the MCP SDK is not installed (scripts/install-deps.sh runs npm ci in tests/mcp_servers)";
    }
  }

  // A stdio `[[mcp_servers]]` entry running the test server with node.
  std::string stdio_server(std::string_view name, std::string_view extra = {}) const {
    return "[[mcp_servers]]\nname = \"" + std::string(name) + "\"\n" + std::string(extra) +
           "\n[mcp_servers.transport]\ntype = \"stdio\"\ncommand = \"node\"\nargs = [\"" +
           (kServerDir / "server.mjs").string() + "\"]\n";
  }

  void start(const std::string& servers, const std::vector<std::pair<std::string, std::string>>& env = {}) {
    write_file(home_.path() / "config.toml",
               servers + "\n[approval]\nrequire_approval = []\n[tool_results]\nhistory_fold_after_turns = 0\n");
    auto manifest = agent_manifest("toolsmith");
    manifest.capabilities.tools = {"*"};
    manifest.mcp_servers = {"*"};
    manifest.model.context_window = 200'000;
    start_with(std::move(manifest), env);
  }

  Json get(const std::string& path) {
    const auto answers = http_exchange(port_, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    if (answers.empty() || answers[0].status != 200u) return {};
    return Json::parse(answers[0].body);
  }

  // Waits until every named server has a settled health record (connected
  // or failed); answers the health records by server.
  std::map<std::string, Json> settle(const std::vector<std::string>& names) {
    std::map<std::string, Json> out;
    for (int i = 0; i < 600; ++i) {
      out.clear();
      const Json health = get("/api/mcp/health");
      for (const Json& h : health.value("health", Json::array())) {
        if (h["status"] != "available") out[h["id"].get<std::string>()] = h;
      }
      if (std::ranges::all_of(names, [&](const std::string& n) { return out.contains(n); })) return out;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "MCP servers did not settle";
    return out;
  }

  // One turn in which the model calls `tool` with `arguments`; the reply.
  std::string call(const std::string& tool, const std::string& arguments) {
    for (int i = 0; i < 2; ++i) provider_.enqueue_responder(play);
    const auto answers = http_exchange(
        port_, post_request("/api/agents/" + radur_ + "/message", "application/json",
                            Json{{"message", "call " + tool + " " + arguments}}.dump()));
    EXPECT_EQ(answers.size(), 1u);
    if (answers.empty() || answers[0].status != 200u) return {};
    return Json::parse(answers[0].body)["response"].get<std::string>();
  }

  fs::path record_file() const { return home_.path() / "mcp-record.jsonl"; }
};

TEST_F(DaemonMcp, StdioServerToolReachesATurnWithOnlyTheAllowedEnvironment) {
  start(stdio_server("Test-Tools", "env = [\"MCP_RECORD_FILE=" + record_file().string() +
                                       "\", \"MCP_ALLOWED_VAR\", \"CORVEXA_TEST_SECRET\"]\ntimeout_secs = 3"),
        {{"MCP_ALLOWED_VAR", "visible"}, {"MCP_HIDDEN_VAR", "hidden"}, {"CORVEXA_TEST_SECRET", "never-shown"}});
  const auto health = settle({"Test-Tools"});
  ASSERT_EQ(health.at("Test-Tools")["status"], "ready") << health.at("Test-Tools").dump();
  // Five tools over three pages, all listed.
  EXPECT_EQ(health.at("Test-Tools")["tool_count"], 5);

  EXPECT_EQ(call("mcp_test_tools_echo_text", R"({"text":"hi","_corvexa_caller":{"peer_id":"spoofed"}})"),
            "Heard: echo: hi");
  const auto calls = recorded(record_file(), "call");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["name"], "Echo-Text") << "the server is sent its own tool name";
  EXPECT_EQ(calls[0]["arguments"], Json({{"text", "hi"}})) << "the reserved caller key never leaves";
  EXPECT_TRUE(calls[0]["meta"]["io.corvexa/caller"].contains("session_id")) << calls[0].dump();

  const auto starts = recorded(record_file(), "start");
  ASSERT_FALSE(starts.empty());
  const Json& env = starts[0]["env"];
  EXPECT_EQ(env.value("MCP_ALLOWED_VAR", ""), "visible");
  EXPECT_EQ(env.value("MCP_RECORD_FILE", ""), record_file().string());
  EXPECT_TRUE(env.contains("PATH"));
  for (const char* secret : {"MCP_HIDDEN_VAR", "CORVEXA_TEST_SECRET", "E2E_AGENT_DAEMON_KEY"}) {
    EXPECT_FALSE(env.contains(secret)) << secret << " reached the server";
  }

  // The system prompt names the server's tools.
  const Json last = provider_.requests().back().json();
  const std::string system = last["messages"][0]["content"].get<std::string>();
  EXPECT_NE(system.find("- test_tools: 5 tools (echo_text, env, fail, lookup, stall)"), std::string::npos) << system;
}

TEST_F(DaemonMcp, ToolCallsOnBothTransportsAnswerAsTheServerDid) {
  // The streamable HTTP server runs beside the daemon and demands a token.
  const fs::path port_file = home_.path() / "http-port";
  runtime::tools::process::ChildLaunch launch;
  launch.program = "node";
  launch.args = {(kServerDir / "server.mjs").string(), "--http", port_file.string(), "tok-123"};
  launch.env = {{"PATH", std::getenv("PATH")}, {"MCP_RECORD_FILE", (home_.path() / "http-record.jsonl").string()}};
  auto http_server = runtime::tools::process::ChildProcess::spawn(launch);
  ASSERT_TRUE(http_server) << http_server.error();
  for (int i = 0; i < 200 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(50ms);
  std::ifstream port_in(port_file);
  std::string http_port;
  port_in >> http_port;
  ASSERT_FALSE(http_port.empty());
  const std::string url = "http://127.0.0.1:" + http_port + "/mcp";

  std::string servers = stdio_server("local", "timeout_secs = 2");
  servers += "[[mcp_servers]]\nname = \"remote\"\ntimeout_secs = 2\nenv = [\"MCP_TOKEN=tok-123\"]\n"
             "headers = [\"Authorization: Bearer ${MCP_TOKEN}\"]\n[mcp_servers.transport]\ntype = \"http\"\nurl = \"" +
             url + "\"\n";
  servers += "[[mcp_servers]]\nname = \"locked\"\n[mcp_servers.transport]\ntype = \"http\"\nurl = \"" + url + "\"\n";
  servers += "[[mcp_servers]]\nname = \"offline\"\n[mcp_servers.transport]\ntype = \"http\"\nurl = "
             "\"http://127.0.0.1:9/mcp\"\n";
  start(servers);
  const auto health = settle({"local", "remote", "locked", "offline"});
  EXPECT_EQ(health.at("local")["status"], "ready");
  EXPECT_EQ(health.at("remote")["status"], "ready") << health.at("remote").dump();
  EXPECT_EQ(health.at("locked")["last_error"], "OAUTH_NEEDS_AUTH");
  EXPECT_TRUE(health.at("offline")["last_error"].get<std::string>().starts_with("MCP server unreachable (127.0.0.1:9)"))
      << health.at("offline").dump();
  const Json listing = get("/api/mcp/servers");
  for (const Json& server : listing["configured"]) {
    if (server["name"] == "locked") {
      EXPECT_EQ(server["auth_state"]["state"], "needs_auth");
    }
  }

  const std::string failed = "Heard: Error: Upstream error: MCP tool call failed: ";
  struct Case {
    std::string tool;
    std::string arguments;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"mcp_local_echo_text", R"({"text":"a"})", "Heard: echo: a"},
      {"mcp_remote_echo_text", R"({"text":"b"})", "Heard: echo: b"},
      {"mcp_local_lookup", R"({"key":"k1"})", "Heard: found\nk1"},
      {"mcp_local_echo_text", R"({})",
       failed + "MCP tool 'mcp_local_echo_text' argument validation failed: missing required field(s): text"},
      {"mcp_remote_echo_text", R"({"note":"x"})",
       failed + "MCP tool 'mcp_remote_echo_text' argument validation failed: missing required field(s): text"},
      {"mcp_local_fail", "{}", failed + "the tool failed on purpose"},
      {"mcp_remote_fail", "{}", failed + "the tool failed on purpose"},
      {"mcp_local_echo_text", R"({"text":"x","password":"hunter2"})",
       failed + "taint violation: sensitive MCP argument key at '$.password' (blocked by sink 'mcp_tool_call')"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.tool, c.arguments), c.reply) << c.tool << " " << c.arguments;
  }

  // Refused and failed calls are no transport failures for the servers' health.
  const auto after = settle({"local", "remote"});
  EXPECT_EQ(after.at("local")["consecutive_failures"], 0) << after.at("local").dump();
  EXPECT_EQ(after.at("remote")["consecutive_failures"], 0) << after.at("remote").dump();

  // The remote server saw the bearer token the header template filled in.
  const auto requests = recorded(home_.path() / "http-record.jsonl", "http");
  EXPECT_TRUE(std::ranges::any_of(requests, [](const Json& r) { return r["headers"].value("authorization", "") == "Bearer tok-123"; }));
}

// A server added over the API lasts where `mcp_runtime_store` says,
// connects at once, shows its environment's names only, and goes again.
class DaemonMcpRuntimeStore : public DaemonMcp, public ::testing::WithParamInterface<const char*> {};

TEST_P(DaemonMcpRuntimeStore, AddedServersLastWhereTheStoreSaysAndConnect) {
  const std::string store = GetParam();
  const bool in_file = store == "file";
  start("mcp_runtime_store = \"" + store + "\"\n");
  const Json entry = {{"name", "added-later"},
                      {"env", {"MCP_RECORD_FILE=" + record_file().string()}},
                      {"transport", {{"type", "stdio"}, {"command", "node"}, {"args", {(kServerDir / "server.mjs").string()}}}}};
  auto added = http_exchange(port_, post_request("/api/mcp/servers", "application/json", entry.dump()));
  ASSERT_EQ(added.size(), 1u);
  ASSERT_EQ(added[0].status, 201u) << added[0].body;
  EXPECT_EQ(Json::parse(added[0].body)["reload"], "applied");
  EXPECT_EQ(settle({"added-later"}).at("added-later")["status"], "ready");
  const Json one = get("/api/mcp/servers/added-later");
  EXPECT_EQ(one["connected"], true);
  EXPECT_EQ(one["env"], Json::array({"MCP_RECORD_FILE"})) << "values are never shown";
  const std::string file = core::read_file(home_.path() / "config.toml").value_or("");
  EXPECT_EQ(file.find("added-later") != std::string::npos, in_file) << file;

  auto again = http_exchange(port_, post_request("/api/mcp/servers", "application/json", entry.dump()));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].status, 409u);

  auto removed = http_exchange(port_, body_request("DELETE", "/api/mcp/servers/added-later", "application/json", ""));
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].status, 200u) << removed[0].body;
  const Json after = get("/api/mcp/servers");
  EXPECT_TRUE(after["connected"].empty()) << after.dump();
  EXPECT_EQ(after["total_configured"], 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, DaemonMcpRuntimeStore, ::testing::Values("db", "file"));

}  // namespace
}  // namespace corvexa::testing
