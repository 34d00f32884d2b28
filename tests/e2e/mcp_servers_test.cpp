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

#include "core/base64.h"
#include "core/fs.h"
#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "kernel/vault/credential_vault.h"
#include "runtime/mcp/oauth_metadata.h"
#include "runtime/tools/process/child_process.h"
#include "support/scoped_env.h"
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
  // What every test's config.toml holds beside its servers: tools run
  // without approval, and tool results are never folded away.
  static constexpr std::string_view kSettings =
      "\n[approval]\nrequire_approval = []\n[tool_results]\nhistory_fold_after_turns = 0\n";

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
    write_file(home_.path() / "config.toml", servers + std::string(kSettings));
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
    // Two for the turn, one spare for a background request of the session
    // (a title, a summary) that may take one meanwhile: play answers any
    // request from its own messages, so a spare left over does no harm.
    for (int i = 0; i < 3; ++i) provider_.enqueue_responder(play);
    const auto answers = http_exchange(
        port_, post_request("/api/agents/" + radur_ + "/message", "application/json",
                            Json{{"message", "call " + tool + " " + arguments}}.dump()));
    EXPECT_EQ(answers.size(), 1u);
    if (answers.empty() || answers[0].status != 200u) return {};
    return Json::parse(answers[0].body)["response"].get<std::string>();
  }

  fs::path record_file() const { return home_.path() / "mcp-record.jsonl"; }

  // One request with a JSON body (none when empty) and its answer.
  WireResponse send(std::string_view method, const std::string& path, const std::string& body = {}) {
    const auto answers = http_exchange(port_, body_request(method, path, "application/json", body));
    EXPECT_EQ(answers.size(), 1u) << method << " " << path;
    return answers.empty() ? WireResponse{} : answers[0];
  }

  // Waits until the server `name` is configured and has a live connection;
  // false when it does not within a minute.
  bool connected(const std::string& name) {
    for (int i = 0; i < 600; ++i) {
      // Not configured yet answers 404: no body.
      const Json server = get("/api/mcp/servers/" + name);
      if (server.is_object() && server.value("connected", false)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Starts the test server in `mode` ("--http" or "--backend") with `args`
  // after its port file, recording into `record` in the home; its origin
  // ("http://127.0.0.1:<port>"), or empty.
  std::string serve(std::string_view mode, const std::vector<std::string>& args, const std::string& record,
                    const std::vector<std::pair<std::string, std::string>>& env = {}) {
    const fs::path port_file = home_.path() / (record + ".port");
    runtime::tools::process::ChildLaunch launch;
    launch.program = "node";
    launch.args = {(kServerDir / "server.mjs").string(), std::string(mode), port_file.string()};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    launch.env = {{"PATH", std::getenv("PATH")}, {"MCP_RECORD_FILE", (home_.path() / record).string()}};
    for (const auto& [name, value] : env) launch.env[name] = value;
    auto spawned = runtime::tools::process::ChildProcess::spawn(launch);
    EXPECT_TRUE(spawned) << spawned.error();
    if (!spawned) return {};
    http_servers_.push_back(std::move(*spawned));
    for (int i = 0; i < 200 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(50ms);
    std::ifstream in(port_file);
    std::string port;
    in >> port;
    return port.empty() ? std::string() : "http://127.0.0.1:" + port;
  }
  // The MCP endpoint of the test server over streamable HTTP, or empty.
  std::string http_server(const std::vector<std::string>& args, const std::string& record) {
    const std::string origin = serve("--http", args, record);
    return origin.empty() ? origin : origin + "/mcp";
  }

  std::vector<runtime::tools::process::ChildProcess> http_servers_;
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
  // The streamable HTTP server runs beside the daemon and demands a token;
  // a second one answers every POST with plain JSON, as legacy SSE servers do.
  const std::string url = http_server({"tok-123"}, "http-record.jsonl");
  const std::string json_url = http_server({"--json"}, "json-record.jsonl");
  ASSERT_FALSE(url.empty());
  ASSERT_FALSE(json_url.empty());

  std::string servers = stdio_server("local", "timeout_secs = 2");
  servers += "[[mcp_servers]]\nname = \"remote\"\ntimeout_secs = 2\nenv = [\"MCP_TOKEN=tok-123\"]\n"
             "headers = [\"Authorization: Bearer ${MCP_TOKEN}\"]\n[mcp_servers.transport]\ntype = \"http\"\nurl = \"" +
             url + "\"\n";
  // Both demand a token; only "locked" names OAuth endpoints, so only its
  // discovery finds where to sign in.
  const std::string origin = url.substr(0, url.rfind('/'));
  servers += "[[mcp_servers]]\nname = \"locked\"\n[mcp_servers.transport]\ntype = \"http\"\nurl = \"" + url +
             "\"\n[mcp_servers.oauth]\nauth_url = \"" + origin + "/authorize\"\ntoken_url = \"" + origin + "/token\"\n";
  servers += "[[mcp_servers]]\nname = \"closed\"\n[mcp_servers.transport]\ntype = \"http\"\nurl = \"" + url + "\"\n";
  servers += "[[mcp_servers]]\nname = \"legacy\"\ntimeout_secs = 2\nheaders = [\"Accept: application/json, text/event-stream\"]\n"
             "[mcp_servers.transport]\ntype = \"sse\"\nurl = \"" + json_url + "\"\n";
  servers += "[[mcp_servers]]\nname = \"offline\"\n[mcp_servers.transport]\ntype = \"http\"\nurl = "
             "\"http://127.0.0.1:9/mcp\"\n";
  start(servers);
  const auto health = settle({"local", "remote", "locked", "closed", "offline", "legacy"});
  EXPECT_EQ(health.at("local")["status"], "ready");
  EXPECT_EQ(health.at("remote")["status"], "ready") << health.at("remote").dump();
  EXPECT_EQ(health.at("legacy")["status"], "ready") << health.at("legacy").dump();
  EXPECT_EQ(health.at("legacy")["tool_count"], 5) << "every page of the listing is read";
  EXPECT_EQ(health.at("locked")["last_error"], "OAUTH_NEEDS_AUTH");
  EXPECT_TRUE(health.at("closed")["last_error"].get<std::string>().starts_with(
      "MCP Streamable HTTP connection failed (auth required but OAuth discovery failed): "))
      << health.at("closed").dump();
  EXPECT_TRUE(health.at("offline")["last_error"].get<std::string>().starts_with("MCP server unreachable (127.0.0.1:9)"))
      << health.at("offline").dump();
  const Json listing = get("/api/mcp/servers");
  for (const Json& server : listing["configured"]) {
    if (server["name"] == "locked") {
      EXPECT_EQ(server["auth_state"]["state"], "needs_auth");
    }
    if (server["name"] == "closed") {
      EXPECT_NE(server["auth_state"]["state"], "needs_auth") << "nowhere to sign in";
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
      {"mcp_legacy_echo_text", R"({"text":"c"})", "Heard: echo: c"},
      {"mcp_legacy_lookup", R"({"key":"k2"})", "Heard: found\nk2"},
      {"mcp_legacy_fail", "{}", failed + "the tool failed on purpose"},
      {"mcp_legacy_echo_text", R"({"note":"x"})",
       failed + "MCP tool 'mcp_legacy_echo_text' argument validation failed: missing required field(s): text"},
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
  EXPECT_EQ(after.at("legacy")["consecutive_failures"], 0) << after.at("legacy").dump();

  // The remote server saw the bearer token the header template filled in.
  const auto requests = recorded(home_.path() / "http-record.jsonl", "http");
  EXPECT_TRUE(std::ranges::any_of(requests, [](const Json& r) { return r["headers"].value("authorization", "") == "Bearer tok-123"; }));
}

// A plain HTTP backend declared as an `http_compat` server: its tools are
// the declared ones, and each call is the declared request.
TEST_F(DaemonMcp, DeclaredToolsOfAPlainHttpBackendReachATurn) {
  const std::string base = serve("--backend", {}, "backend-record.jsonl");
  ASSERT_FALSE(base.empty());
  start("[[mcp_servers]]\nname = \"shop\"\ntimeout_secs = 3\n[mcp_servers.transport]\ntype = \"http_compat\"\n"
        "base_url = \"" + base + "//\"\nheaders = [{name = \"X-Api-Key\", value = \"k-1\"}]\n"
        "[[mcp_servers.transport.tools]]\nname = \"get_user\"\npath = \"/users/{id}\"\nmethod = \"get\"\n"
        "request_mode = \"query\"\n"
        "[[mcp_servers.transport.tools]]\nname = \"add_user\"\npath = \"users/{id}\"\nmethod = \"post\"\n"
        "[[mcp_servers.transport.tools]]\nname = \"read_text\"\npath = \"/text\"\nmethod = \"get\"\n"
        "request_mode = \"none\"\nresponse_mode = \"text\"\n"
        "[[mcp_servers.transport.tools]]\nname = \"break\"\npath = \"/broken\"\n");
  const auto health = settle({"shop"});
  ASSERT_EQ(health.at("shop")["status"], "ready") << health.at("shop").dump();
  EXPECT_EQ(health.at("shop")["tool_count"], 4);

  struct Case {
    std::string tool;
    std::string arguments;
    std::string reply;
    std::string method;
    std::string url;   // as the backend saw it
    std::string body;  // as the backend saw it
  };
  const std::vector<Case> cases = {
      {"mcp_shop_get_user", R"({"id":"a/b c","q":"x y","none":null})", "Heard: {\n  \"id\": \"a/b c\",\n  \"seen\": null\n}",
       "GET", "/users/a%2Fb%20c?q=x%20y", ""},
      {"mcp_shop_add_user", R"({"id":7,"name":"n","_corvexa_caller":{"peer_id":"spoofed"}})",
       "Heard: {\n  \"id\": \"7\",\n  \"seen\": {\n    \"name\": \"n\"\n  }\n}", "POST", "/users/7", R"({"name":"n"})"},
      {"mcp_shop_read_text", R"({"ignored":1})", "Heard: plain words", "GET", "/text", ""},
      {"mcp_shop_break", "{}",
       "Heard: Error: Upstream error: MCP tool call failed: POST " + base + "/broken -> HTTP 500: boom", "POST",
       "/broken", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.tool, c.arguments), c.reply) << c.tool;
    const auto seen = recorded(home_.path() / "backend-record.jsonl", "backend");
    ASSERT_FALSE(seen.empty()) << c.tool;
    const Json& last = seen.back();
    EXPECT_EQ(last["method"], c.method) << c.tool;
    EXPECT_EQ(last["url"], c.url) << c.tool;
    EXPECT_EQ(last["body"], c.body) << c.tool;
    EXPECT_EQ(last["headers"].value("x-api-key", ""), "k-1") << c.tool;
    const Json caller = Json::parse(last["headers"].value("x-corvexa-caller", "{}"), nullptr, false);
    EXPECT_TRUE(caller.contains("session_id")) << c.tool << " " << last.dump();
  }
  // A failing backend is the call's failure, not the server's ill health.
  EXPECT_EQ(settle({"shop"}).at("shop")["consecutive_failures"], 0);
}

// A server that announces resources gets two tools of its own, answered by
// the resource requests, on the child's pipes and over the SSE exchange
// alike; a server without resources gets neither.
TEST_F(DaemonMcp, ResourcesOfAServerAreReadThroughTwoToolsOfItsOwn) {
  const std::string origin = serve("--http", {"--json"}, "json-record.jsonl", {{"MCP_RESOURCES", "1"}});
  ASSERT_FALSE(origin.empty());
  start(stdio_server("notes", "env = [\"MCP_RESOURCES=1\"]\ntimeout_secs = 3") +
        "[[mcp_servers]]\nname = \"sse-notes\"\ntimeout_secs = 3\n"
        "headers = [\"Accept: application/json, text/event-stream\"]\n[mcp_servers.transport]\ntype = \"sse\"\nurl = \"" +
        origin + "/mcp\"\n" + stdio_server("plain"));
  const auto health = settle({"notes", "sse-notes", "plain"});
  EXPECT_EQ(health.at("notes")["tool_count"], 7) << health.at("notes").dump();
  EXPECT_EQ(health.at("sse-notes")["tool_count"], 7) << health.at("sse-notes").dump();
  EXPECT_EQ(health.at("plain")["tool_count"], 5) << health.at("plain").dump();

  const std::string listing = Json{{"resources",
                                    {{{"uri", "note://a"}, {"name", "first"}, {"description", "The first note"}, {"mime_type", nullptr}},
                                     {{"uri", "note://b"}, {"name", "second"}, {"description", nullptr}, {"mime_type", "text/plain"}}}},
                                   {"resourceTemplates", Json::array()}}
                                  .dump(2);
  const std::string failed = "Heard: Error: Upstream error: MCP tool call failed: ";
  for (const std::string server : {"notes", "sse_notes"}) {
    const std::string tool = "mcp_" + server + "_";
    struct Case {
      std::string tool;
      std::string arguments;
      std::string reply;
    };
    const std::vector<Case> cases = {
        {"list_resources", "{}", "Heard: " + listing},
        {"read_resource", R"({"uri":"note://b"})", "Heard: text of note://b"},
        {"read_resource", R"({"uri":42})", failed + "read_resource requires a string 'uri' argument"},
        {"read_resource", R"({"uri":""})", failed + "read_resource 'uri' must not be empty"},
        {"read_resource", "{}",
         failed + "MCP tool '" + tool + "read_resource' argument validation failed: missing required field(s): uri"},
    };
    for (const Case& c : cases) EXPECT_EQ(call(tool + c.tool, c.arguments), c.reply) << server << " " << c.arguments;
  }
}

// The home's vault, .env and secrets.env reach the daemon's environment
// (and so a server's child that names their variables) in that order under
// what the daemon was started with; the vault opens with the key written
// in .env.
TEST_F(DaemonMcp, SecretsOfTheHomeReachTheEnvironmentInOrder) {
  const std::string key = core::base64_encode(std::string(32, '\x09'));
  {
    ScopedEnv env{{"CORVEXA_VAULT_KEY", key},
                  {"RADUR_OSTREL_VAULT_KEY", std::nullopt},
                  {"CORVEXA_VAULT_NO_KEYRING", "1"},
                  {"XDG_DATA_HOME", (home_.path() / "xdg").string()}};
    kernel::CredentialVault vault(home_.path() / kernel::kVaultFileName);
    ASSERT_TRUE(vault.init());
    ASSERT_TRUE(vault.set("MCP_VAULT_VAR", "from-vault"));
    ASSERT_TRUE(vault.set("MCP_BOTH_VAR", "vault-wins"));
  }
  write_file(home_.path() / ".env",
             "# the operator's own file\r\n"
             "MCP_DOTENV_VAR = \"two\\nlines \\t kept\"\r\n"
             "MCP_BOTH_VAR=dotenv-loses\n"
             "MCP_ORDER_VAR=from-dotenv\n"
             "MCP_ORDER_VAR=second-line-loses\n"
             "export MCP_EXPORTED=x\n"
             "=no-name\n"
             "MCP_EQUALS_VAR=a=b # not a comment\n"
             "CORVEXA_VAULT_KEY=" + key + "\n");
  write_file(home_.path() / "secrets.env",
             "MCP_ORDER_VAR=from-secrets-file\nMCP_SECOND_VAR='single \\n quoted'\nMCP_STARTED_VAR=file-loses\n");
  start(stdio_server("envy", "env = [\"MCP_RECORD_FILE=" + record_file().string() +
                                 "\", \"MCP_VAULT_VAR\", \"MCP_BOTH_VAR\", \"MCP_DOTENV_VAR\", \"MCP_ORDER_VAR\", "
                                 "\"MCP_SECOND_VAR\", \"MCP_EXPORTED\", \"MCP_EQUALS_VAR\", \"MCP_STARTED_VAR\"]"),
        {{"MCP_STARTED_VAR", "from-start"},
         {"CORVEXA_VAULT_KEY", ""},  // blank: the key line of .env fills it
         {"RADUR_OSTREL_VAULT_KEY", ""},
         {"CORVEXA_VAULT_NO_KEYRING", "1"},
         {"XDG_DATA_HOME", (home_.path() / "xdg").string()}});
  ASSERT_EQ(settle({"envy"}).at("envy")["status"], "ready");
  const auto starts = recorded(record_file(), "start");
  ASSERT_FALSE(starts.empty());
  const Json& env = starts[0]["env"];
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"MCP_VAULT_VAR", "from-vault"},         {"MCP_BOTH_VAR", "vault-wins"},
      {"MCP_DOTENV_VAR", "two\nlines \\t kept"}, {"MCP_ORDER_VAR", "from-dotenv"},
      {"MCP_SECOND_VAR", "single \\n quoted"},  {"MCP_EQUALS_VAR", "a=b # not a comment"},
      {"MCP_STARTED_VAR", "from-start"},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(env.value(name, "<unset>"), value) << name;
  EXPECT_FALSE(env.contains("MCP_EXPORTED")) << "an \"export\" line names another variable";
}

// A home of the older layout is converted at boot: its installed
// integration is a configured server of the running daemon whose tools
// reach a turn; a template it only offered is an extension, installed over
// the API (written into config.toml, connected at once) and uninstalled.
TEST_F(DaemonMcp, LegacyIntegrationsAndExtensionsConnectThroughTheDaemon) {
  const auto template_text = [&](std::string_view id) {
    return "id = \"" + std::string(id) + "\"\nname = \"" + std::string(id) +
           " tools\"\ndescription = \"d\"\ncategory = \"devtools\"\n"
           "[transport]\ntype = \"stdio\"\ncommand = \"node\"\nargs = [\"" +
           (kServerDir / "server.mjs").string() + "\"]\n[[required_env]]\nname = \"MCP_ALLOWED_VAR\"\nlabel = \"L\"\nhelp = \"h\"\n";
  };
  write_file(home_.path() / "integrations" / "old.toml", template_text("old"));
  write_file(home_.path() / "integrations" / "spare.toml", template_text("spare"));
  write_file(home_.path() / "integrations.toml", "[[installed]]\nid = \"old\"\n[[installed]]\nid = \"gone\"\n");
  start("", {{"MCP_ALLOWED_VAR", "visible"}});
  EXPECT_TRUE(fs::is_directory(home_.path() / "mcp" / "catalog"));
  EXPECT_FALSE(fs::exists(home_.path() / "integrations.toml"));
  ASSERT_EQ(settle({"old"}).at("old")["status"], "ready");
  EXPECT_EQ(call("mcp_old_echo_text", R"({"text":"again"})"), "Heard: echo: again");

  const Json listed = get("/api/extensions");
  ASSERT_EQ(listed["total"], 2) << listed.dump();
  EXPECT_EQ(listed["extensions"][0]["name"], "old");
  EXPECT_EQ(listed["extensions"][0]["status"], "ready");
  EXPECT_EQ(listed["extensions"][0]["tool_count"], 5);
  EXPECT_EQ(listed["extensions"][1]["status"], "available");

  const auto post = [&](const std::string& path, const std::string& body) {
    const auto answers = http_exchange(port_, post_request(path, "application/json", body));
    return answers.empty() ? WireResponse{} : answers[0];
  };
  const auto installed = post("/api/extensions/install", R"({"name":" spare "})");
  ASSERT_EQ(installed.status, 200u) << installed.body;
  EXPECT_EQ(Json::parse(installed.body), Json::parse(R"({"status":"installed","name":"spare","connected":true})"));
  const std::string file = core::read_file(home_.path() / "config.toml").value_or("");
  EXPECT_NE(file.find("template_id = \"spare\""), std::string::npos) << file;
  EXPECT_EQ(post("/api/extensions/install", R"({"name":"spare"})").status, 409u);
  EXPECT_EQ(get("/api/extensions/spare")["status"], "ready");

  ASSERT_EQ(post("/api/extensions/uninstall", R"({"name":"spare"})").status, 200u);
  EXPECT_EQ(get("/api/extensions/spare")["status"], "available");
  EXPECT_TRUE(get("/api/extensions/spare")["health"].is_null());
}

// The operation routes over a running daemon: reconnect answers each reason
// a server cannot connect with its own status and code, a taint change lasts
// in config.toml and the server is connected again with it, a reload picks
// up a server written into the file by hand and refuses a broken file
// without touching what is connected, and the named rule sets are listed.
TEST_F(DaemonMcp, OperationRoutesReconnectChangeTaintSettingsAndReload) {
  std::string servers = stdio_server("Test-Tools", "timeout_secs = 3");
  servers += "[[mcp_servers]]\nname = \"broken\"\n[mcp_servers.transport]\ntype = \"stdio\"\n"
             "command = \"/nonexistent/mcp-server\"\nargs = [\"--flag\"]\n";
  servers += "[[mcp_servers]]\nname = \"bare\"\n";
  servers += "[[taint_rules]]\nname = \"secrets\"\naction = \"warn\"\nrules = [\"key_value_secret\", \"opaque_token\"]\n"
             "[[taint_rules]]\nname = \"mail\"\nrules = [\"pii_email\"]\n";
  start(servers);
  ASSERT_EQ(settle({"Test-Tools", "broken"}).at("Test-Tools")["status"], "ready");

  EXPECT_EQ(get("/api/mcp/taint-rules"), Json::parse(R"([{"name":"secrets","action":"warn","rule_count":2},
                                                         {"name":"mail","action":"block","rule_count":1}])"));
  EXPECT_EQ(get("/api/mcp/health")["count"], 3);

  struct Reconnect {
    std::string name;
    unsigned status;
    Json body;  // the whole answer on success, else the code and details
  };
  const std::vector<Reconnect> reconnects = {
      {"Test-Tools", 200, {{"id", "Test-Tools"}, {"status", "connected"}, {"tool_count", 5}}},
      {"broken", 502,
       {{"code", "mcp_connect_failed"},
        {"details", {{"id", "broken"}, {"transport", "stdio"}, {"target", "/nonexistent/mcp-server"}}}}},
      {"bare", 409, {{"code", "mcp_transport_missing"}, {"details", {{"id", "bare"}}}}},
  };
  for (const Reconnect& r : reconnects) {
    const auto answer = send("POST", "/api/mcp/servers/" + r.name + "/reconnect");
    ASSERT_EQ(answer.status, r.status) << r.name << ": " << answer.body;
    const Json body = Json::parse(answer.body);
    if (r.status == 200) {
      EXPECT_EQ(body, r.body);
    } else {
      EXPECT_EQ(body["code"], r.body["code"]) << answer.body;
      EXPECT_EQ(body["details"], r.body["details"]) << answer.body;
    }
  }
  const auto ghost = send("POST", "/api/mcp/servers/ghost/reconnect");
  EXPECT_EQ(ghost.status, 404u);
  EXPECT_EQ(Json::parse(ghost.body)["message"], "MCP server 'ghost' not configured") << ghost.body;
  EXPECT_EQ(call("mcp_test_tools_echo_text", R"({"text":"after"})"), "Heard: echo: after");

  // Scanning on: a credential-looking value is refused before it leaves.
  const std::string secret = R"({"text":"sk-live0123456789abcdefghijklmnopqrstuv"})";
  EXPECT_NE(call("mcp_test_tools_echo_text", secret).find("taint violation"), std::string::npos);
  const std::string before = core::read_file(home_.path() / "config.toml").value_or("");
  EXPECT_EQ(send("PATCH", "/api/mcp/servers/Test-Tools/taint", R"({"taint_scanning":false,"extra":1})").status, 422u);
  EXPECT_EQ(send("PATCH", "/api/mcp/servers/ghost/taint", R"({"taint_scanning":false})").status, 404u);
  EXPECT_EQ(core::read_file(home_.path() / "config.toml").value_or(""), before) << "a refused change writes nothing";

  const auto patched = send("PATCH", "/api/mcp/servers/Test-Tools/taint", R"({"taint_scanning":false})");
  ASSERT_EQ(patched.status, 200u) << patched.body;
  EXPECT_EQ(Json::parse(patched.body), Json::parse(R"({"status":"updated","name":"Test-Tools","reload":"applied"})"));
  EXPECT_NE(core::read_file(home_.path() / "config.toml").value_or("").find("taint_scanning = false"),
            std::string::npos);
  ASSERT_TRUE(connected("Test-Tools"));
  EXPECT_EQ(get("/api/mcp/servers/Test-Tools")["taint_scanning"], false);
  EXPECT_EQ(call("mcp_test_tools_echo_text", secret), "Heard: echo: sk-live0123456789abcdefghijklmnopqrstuv")
      << "the new connection does not scan values";

  // A server written into the file by hand connects at the reload.
  const std::string with_second = core::read_file(home_.path() / "config.toml").value_or("") + "\n" +
                                  stdio_server("second");
  write_file(home_.path() / "config.toml", with_second);
  const auto reloaded = send("POST", "/api/mcp/reload");
  ASSERT_EQ(reloaded.status, 200u) << reloaded.body;
  EXPECT_EQ(Json::parse(reloaded.body)["status"], "reloaded");
  EXPECT_TRUE(connected("second"));
  EXPECT_EQ(call("mcp_second_echo_text", R"({"text":"2"})"), "Heard: echo: 2");

  write_file(home_.path() / "config.toml", with_second + "\nthis is = = not toml\n");
  const auto refused = send("POST", "/api/mcp/reload");
  EXPECT_EQ(refused.status, 500u) << refused.body;
  EXPECT_EQ(Json::parse(refused.body)["message"], "Internal server error");
  EXPECT_TRUE(get("/api/mcp/servers/Test-Tools")["connected"]);
  EXPECT_TRUE(get("/api/mcp/servers/second")["connected"]);
}

// An edit of config.toml that the daemon's watcher reloads brings the MCP
// servers in line without any request: a new server connects, a removed one
// is closed and forgotten by the health monitor.
TEST_F(DaemonMcp, AWatchedEditOfTheServerListConnectsAndClosesServers) {
  start(stdio_server("first"));
  ASSERT_EQ(settle({"first"}).at("first")["status"], "ready");
  write_file(home_.path() / "config.toml", stdio_server("second") + std::string(kSettings));
  ASSERT_TRUE(connected("second"));
  bool gone = false;
  for (int i = 0; i < 600 && !gone; ++i) {
    const Json health = get("/api/mcp/health");
    gone = std::ranges::none_of(health["health"], [](const Json& h) { return h["id"] == "first"; }) &&
           get("/api/mcp/servers")["connected"].size() == 1;
    if (!gone) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(gone) << get("/api/mcp/health").dump();
  EXPECT_EQ(call("mcp_second_echo_text", R"({"text":"w"})"), "Heard: echo: w");
}

// An agent's MCP view: the servers whose tools are live, the mode word, and
// the declared servers that have no healthy connection.
TEST_F(DaemonMcp, AnAgentsMcpServerViewFollowsItsListAndTheLiveServers) {
  start(stdio_server("Test-Tools") + "[[mcp_servers]]\nname = \"broken\"\n[mcp_servers.transport]\n"
                                     "type = \"stdio\"\ncommand = \"/nonexistent/mcp-server\"\n");
  settle({"Test-Tools", "broken"});
  const std::string path = "/api/agents/" + radur_ + "/mcp_servers";
  EXPECT_EQ(get(path), Json::parse(R"({"assigned":["*"],"available":["Test-Tools"],"mode":"all","pending":[]})"));

  struct Case {
    Json list;
    Json view;
  };
  const std::vector<Case> cases = {
      {Json::array({"test_tools", "broken", "broken"}),
       Json::parse(R"({"assigned":["test_tools","broken","broken"],"available":["Test-Tools"],"mode":"allowlist",
                       "pending":["broken"]})")},
      {Json::array(), Json::parse(R"({"assigned":[],"available":["Test-Tools"],"mode":"none","pending":[]})")},
  };
  for (const Case& c : cases) {
    const auto put = send("PUT", path, Json{{"mcp_servers", c.list}}.dump());
    ASSERT_EQ(put.status, 200u) << put.body;
    EXPECT_EQ(get(path), c.view) << c.list.dump();
    EXPECT_EQ(get("/api/agents/" + radur_)["pending_mcp_servers"], c.view["pending"]);
  }
  const auto refused = send("PUT", path, R"({"mcp_servers":["nowhere"]})");
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(get(path)["assigned"], Json::array()) << "a refused list changes nothing";
  EXPECT_EQ(send("GET", "/api/agents/not-an-id/mcp_servers").status, 400u);
  EXPECT_EQ(send("GET", "/api/agents/00000000-0000-4000-8000-000000000000/mcp_servers").status, 404u);
}

// An ephemeral worker's mission folder lies outside the agents' workspaces
// folder: its turn gets connections of its own that offer that folder as a
// root. An agent inside the folder uses the shared connections, which do not.
TEST_F(DaemonMcp, AWorkerOutsideTheWorkspacesFolderOffersItsFolderAsARoot) {
  start(stdio_server("rooted", "env = [\"MCP_ROOTS_TOOL=1\"]"));
  ASSERT_EQ(settle({"rooted"}).at("rooted")["status"], "ready");
  const std::string missions = (home_.path() / "transient").string();

  const std::string shared = call("mcp_rooted_roots", "{}");
  EXPECT_TRUE(shared.starts_with("Heard: file://")) << shared;
  EXPECT_NE(shared.find((home_.path() / "workspaces").string()), std::string::npos) << shared;
  EXPECT_EQ(shared.find(missions), std::string::npos) << shared;

  for (int i = 0; i < 3; ++i) provider_.enqueue_responder(play);
  const Json ask = {{"parent", "toolsmith"}, {"message", "call mcp_rooted_roots {}"}, {"label", "roots"}};
  const auto answers = http_exchange(port_, post_request("/api/agents/spawn-ephemeral", "application/json", ask.dump()));
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_EQ(answers[0].status, 200u) << answers[0].body;
  const Json worker = Json::parse(answers[0].body);
  EXPECT_NE(worker["response"].get<std::string>().find(missions + "/" + worker["name"].get<std::string>()),
            std::string::npos)
      << worker.dump();
  EXPECT_TRUE(connected("rooted")) << "the shared connection stays";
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

// A remote server that is also its own OAuth authorization server (the test
// server's --oauth mode): it publishes well-known metadata, registers
// clients, redirects /authorize back with a code, checks the PKCE verifier
// at /token and only lets its own tokens in. The test plays the browser.
class DaemonMcpOAuth : public DaemonMcp {
 protected:
  void SetUp() override {
    DaemonMcp::SetUp();
    if (IsSkipped()) return;
    const fs::path port_file = home_.path() / "oauth-port";
    runtime::tools::process::ChildLaunch launch;
    launch.program = "node";
    launch.args = {(kServerDir / "server.mjs").string(), "--http", port_file.string(), "--oauth"};
    launch.env = {{"PATH", std::getenv("PATH")},
                  {"MCP_RECORD_FILE", oauth_record().string()},
                  {"OAUTH_CLIENT_SECRET", "preset-secret"},
                  // Every token is inside the refresh margin: each connect refreshes it first.
                  {"OAUTH_EXPIRES_IN", refreshing_ ? "30" : "3600"}};
    auto spawned = runtime::tools::process::ChildProcess::spawn(launch);
    ASSERT_TRUE(spawned) << spawned.error();
    server_ = std::move(*spawned);
    for (int i = 0; i < 200 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(50ms);
    std::ifstream in(port_file);
    std::string port;
    in >> port;
    ASSERT_FALSE(port.empty());
    oauth_port_ = static_cast<std::uint16_t>(std::stoi(port));
  }

  fs::path oauth_record() const { return home_.path() / "oauth-record.jsonl"; }
  std::string server_url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(oauth_port_) + std::string(path);
  }

  void start_secured(const std::string& extra_servers = {},
                     std::vector<std::pair<std::string, std::string>> env = {}) {
    const std::string servers = "[[mcp_servers]]\nname = \"secured\"\ntimeout_secs = 5\n[mcp_servers.transport]\n"
                                "type = \"http\"\nurl = \"" + server_url("/mcp") + "\"\n" + extra_servers +
                                "\n[web.fetch]\nssrf_allowed_hosts = [\"127.0.0.1\"]\n";
    env.emplace_back("CORVEXA_VAULT_KEY", core::base64_encode(std::string(32, '\x05')));
    env.emplace_back("RADUR_OSTREL_VAULT_KEY", "");
    start(servers, env);
  }

  WireResponse daemon(std::string_view method, const std::string& path) {
    const std::string request = std::string(method) + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(port_) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    auto answers = http_exchange(port_, request);
    EXPECT_EQ(answers.size(), 1u) << method << " " << path;
    return answers.empty() ? WireResponse{} : answers[0];
  }

  // The authorization URL of a new sign-in of `name`.
  std::string sign_in_url(const std::string& name) {
    const auto started = daemon("POST", "/api/mcp/servers/" + name + "/auth/start");
    EXPECT_EQ(started.status, 200u) << started.body;
    if (started.status != 200u) return {};
    const Json answer = Json::parse(started.body);
    EXPECT_EQ(answer["server"], name);
    return answer["auth_url"].get<std::string>();
  }

  // The browser at the authorization server: the daemon path and query it
  // is sent back to.
  std::string authorize(const std::string& auth_url) {
    const std::string target = auth_url.substr(auth_url.find("/authorize"));
    auto answers = http_exchange(oauth_port_, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(answers.size(), 1u);
    if (answers.empty() || answers[0].status != 302u) return {};
    const std::string location = answers[0].header("location").value_or("");
    const std::string origin = "http://127.0.0.1:" + std::to_string(port_);
    EXPECT_TRUE(location.starts_with(origin + "/api/mcp/servers/")) << location;
    return location.substr(origin.size());
  }

  Json auth_state(const std::string& name) {
    const auto answer = daemon("GET", "/api/mcp/servers/" + name + "/auth/status");
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return answer.status == 200u ? Json::parse(answer.body)["auth"] : Json{};
  }

  std::vector<Json> token_grants() const { return recorded(oauth_record(), "token"); }

  bool refreshing_ = false;
  std::optional<runtime::tools::process::ChildProcess> server_;
  std::uint16_t oauth_port_ = 0;
};

TEST_F(DaemonMcpOAuth, SignInExchangesThePkceCodeOnceAndTheConnectionUsesTheToken) {
  start_secured();
  EXPECT_EQ(settle({"secured"}).at("secured")["last_error"], "OAUTH_NEEDS_AUTH");
  EXPECT_EQ(auth_state("secured"), Json({{"state", "needs_auth"}}));

  const std::string auth_url = sign_in_url("secured");
  // Discovered at the origin's well-known document; the client registered
  // itself because none was configured; only the daemon's own callback.
  const std::string callback = "http://127.0.0.1:" + std::to_string(port_) + "/api/mcp/servers/secured/auth/callback";
  EXPECT_TRUE(auth_url.starts_with(server_url("/authorize") + "?response_type=code&redirect_uri=" +
                                   runtime::mcp::percent_encode_param(callback) + "&code_challenge="))
      << auth_url;
  EXPECT_NE(auth_url.find("&code_challenge_method=S256&state="), std::string::npos) << auth_url;
  EXPECT_TRUE(auth_url.ends_with("&client_id=registered-client")) << auth_url;
  const auto registrations = recorded(oauth_record(), "register");
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0]["body"]["redirect_uris"], Json::array({callback}));
  EXPECT_EQ(registrations[0]["body"]["token_endpoint_auth_method"], "none");
  const Json pending = auth_state("secured");
  EXPECT_EQ(pending["state"], "pending_auth");
  EXPECT_EQ(pending["auth_url"], auth_url);

  const std::string back = authorize(auth_url);
  ASSERT_FALSE(back.empty());
  const auto done = daemon("GET", back);
  EXPECT_EQ(done.status, 200u);
  EXPECT_EQ(done.body, "Authorization Complete\n\nYou can close this tab.");
  const auto grants = token_grants();
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0]["grant_type"], "authorization_code");
  EXPECT_EQ(grants[0]["ok"], true) << "the server checked the verifier against the challenge";
  EXPECT_EQ(grants[0]["client_id"], "registered-client");

  // The server reconnected with the stored token and its tools reach a turn.
  EXPECT_EQ(settle({"secured"}).at("secured")["status"], "ready");
  EXPECT_EQ(auth_state("secured")["state"], "authorized");
  EXPECT_EQ(call("mcp_secured_echo_text", R"({"text":"signed"})"), "Heard: echo: signed");

  // Neither the code nor the state reached the daemon's log.
  const std::string code = back.substr(back.find("code=") + 5, back.find('&', back.find("code=")) - back.find("code=") - 5);
  const std::string state = back.substr(back.find("state=") + 6);
  ASSERT_FALSE(code.empty());
  for (const auto& file : fs::recursive_directory_iterator(home_.path() / "logs")) {
    const std::string text = core::read_file(file.path()).value_or("");
    EXPECT_EQ(text.find(code), std::string::npos) << file.path();
    EXPECT_EQ(text.find(state.substr(state.find('.'))), std::string::npos) << file.path();
  }

  // The flow's state is single use: the same redirect again finds nothing.
  const auto replayed = daemon("GET", back);
  EXPECT_NE(replayed.body.find("No pending auth flow found for this flow ID"), std::string::npos) << replayed.body;
  EXPECT_EQ(token_grants().size(), 1u);

  // Signing out disconnects the server and forgets its tokens: a reconnect
  // is refused until the next sign-in.
  const auto revoked = daemon("DELETE", "/api/mcp/servers/secured/auth/revoke");
  EXPECT_EQ(revoked.status, 200u) << revoked.body;
  EXPECT_EQ(Json::parse(revoked.body), Json({{"server", "secured"}, {"state", "not_required"}}));
  EXPECT_EQ(auth_state("secured"), Json({{"state", "needs_auth"}}));
  EXPECT_TRUE(get("/api/mcp/servers")["connected"].empty());
  const auto reconnect = daemon("POST", "/api/mcp/servers/secured/reconnect");
  EXPECT_EQ(reconnect.status, 409u) << reconnect.body;
  EXPECT_EQ(Json::parse(reconnect.body)["code"], "mcp_needs_auth") << reconnect.body;
}

TEST_F(DaemonMcpOAuth, ACallbackWhoseStateWasTamperedWithExchangesNothing) {
  start_secured();
  settle({"secured"});
  const std::string back = authorize(sign_in_url("secured"));
  ASSERT_FALSE(back.empty());
  const auto state_at = back.find("state=");
  ASSERT_NE(state_at, std::string::npos);
  const auto dot = back.find("%2E", state_at) != std::string::npos ? back.find("%2E", state_at) : back.find('.', state_at);
  ASSERT_NE(dot, std::string::npos) << back;
  const std::string flow_prefix = back.substr(0, dot);
  const std::string code = back.substr(back.find("code="), back.find('&', back.find("code=")) - back.find("code="));
  const std::string base = back.substr(0, back.find('?'));
  struct Case {
    std::string query;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"?" + code, "Missing state parameter."},
      {"?" + code + "&state=no-dot-here", "Malformed state parameter"},
      {"?" + code + "&state=.x", "Malformed state parameter"},
      {"?state=a.b&code=%20%20", "Missing authorization code."},
      // The right flow, another suffix: refused, and the flow is used up.
      {flow_prefix.substr(back.find('?')) + ".forged", "State parameter mismatch. This may indicate a CSRF attack."},
      {back.substr(back.find('?')), "No pending auth flow found for this flow ID"},
  };
  for (const Case& c : cases) {
    const auto answer = daemon("GET", base + c.query);
    EXPECT_EQ(answer.status, 200u);
    EXPECT_TRUE(answer.body.starts_with("Authorization Failed\n\n" + c.message)) << c.query << " -> " << answer.body;
  }
  EXPECT_TRUE(token_grants().empty()) << "no code reached the token endpoint";
  EXPECT_EQ(auth_state("secured"), Json({{"state", "error"}, {"message", "OAuth state mismatch - possible CSRF"}}));
}

TEST_F(DaemonMcpOAuth, ASignInThatCannotCompleteSafelyIsRefusedBeforeAnyFlowStarts) {
  std::string servers = stdio_server("local");
  servers += "[[mcp_servers]]\nname = \"confidential\"\n[mcp_servers.transport]\ntype = \"http\"\nurl = \"" +
             server_url("/conf") + "\"\n[mcp_servers.oauth]\nclient_secret_env = \"CONF_SECRET\"\n";
  servers += "[[mcp_servers]]\nname = \"nowhere\"\n[mcp_servers.transport]\ntype = \"http\"\nurl = "
             "\"http://127.0.0.1:9/mcp\"\n";
  start_secured(servers, {{"CONF_SECRET", "s3cret-value"}});
  settle({"local", "confidential", "nowhere"});
  const std::string discovery_failed =
      "OAuth discovery failed: OAuth metadata discovery failed for http://127.0.0.1:9/mcp: no resource_metadata in "
      "WWW-Authenticate, .well-known fetch failed, and no config fallback (auth_url + token_url) provided";
  struct Case {
    std::string method;
    std::string path;
    unsigned status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"POST", "/api/mcp/servers/missing/auth/start", 404, "MCP server 'missing' not found"},
      {"GET", "/api/mcp/servers/missing/auth/status", 404, "MCP server 'missing' not found"},
      {"DELETE", "/api/mcp/servers/missing/auth/revoke", 404, "MCP server 'missing' not found"},
      {"POST", "/api/mcp/servers/local/auth/start", 400, "OAuth is only supported for HTTP/SSE transport MCP servers"},
      // A secret with no client id: a registration would make a public client.
      {"POST", "/api/mcp/servers/confidential/auth/start", 400,
       "Confidential OAuth (client_secret_env) requires `oauth.client_id` in config.toml; Dynamic Client "
       "Registration cannot register a confidential client."},
      {"POST", "/api/mcp/servers/nowhere/auth/start", 400, discovery_failed},
  };
  for (const Case& c : cases) {
    const auto answer = daemon(c.method, c.path);
    EXPECT_EQ(answer.status, c.status) << c.path << " " << answer.body;
    if (answer.status == c.status) EXPECT_EQ(Json::parse(answer.body)["message"], c.message) << c.path;
  }
  EXPECT_TRUE(recorded(oauth_record(), "register").empty());
  EXPECT_TRUE(recorded(oauth_record(), "authorize").empty());
  EXPECT_EQ(auth_state("confidential")["state"], "error");
  EXPECT_TRUE(auth_state("confidential")["message"].get<std::string>().starts_with(
      "Confidential OAuth client (client_secret_env set) requires a pre-registered client_id."));
  EXPECT_EQ(auth_state("nowhere"), Json({{"state", "error"}, {"message", discovery_failed.substr(24)}}));
  EXPECT_EQ(auth_state("local"), Json({{"state", "not_required"}}));
}

class DaemonMcpOAuthRefresh : public DaemonMcpOAuth {
 protected:
  void SetUp() override {
    refreshing_ = true;
    DaemonMcpOAuth::SetUp();
  }
};

TEST_F(DaemonMcpOAuthRefresh, AnExpiringTokenIsRefreshedBeforeTheConnectionUsesIt) {
  // A second server with its OAuth settings configured: its client id and
  // scopes reach the authorization URL, no registration is made for it, and
  // its client secret (named, never written in the file) goes with every
  // token request.
  start_secured("[[mcp_servers]]\nname = \"preset\"\n[mcp_servers.transport]\ntype = \"http\"\nurl = \"" +
                    server_url("/other") + "\"\n[mcp_servers.oauth]\nclient_id = \"preset-client\"\n"
                    "client_secret_env = \"PRESET_SECRET\"\nscopes = [\"read\", \"write\"]\n",
                {{"PRESET_SECRET", "preset-secret"}});
  settle({"secured", "preset"});
  const std::string preset_url = sign_in_url("preset");
  EXPECT_TRUE(preset_url.ends_with("&client_id=preset-client&scope=read%20write")) << preset_url;
  EXPECT_TRUE(recorded(oauth_record(), "register").empty());

  const std::string back = authorize(preset_url);
  ASSERT_FALSE(back.empty());
  EXPECT_TRUE(daemon("GET", back).body.starts_with("Authorization Complete"));
  EXPECT_EQ(settle({"preset"}).at("preset")["status"], "ready");
  // The code grant's token was within a minute of expiry: the reconnect
  // spent the refresh token first and connected with the new access token.
  const auto grants = token_grants();
  ASSERT_GE(grants.size(), 2u);
  EXPECT_EQ(grants[0]["grant_type"], "authorization_code");
  EXPECT_EQ(grants[1]["grant_type"], "refresh_token");
  EXPECT_EQ(grants[1]["ok"], true);
  EXPECT_EQ(grants[1]["client_id"], "preset-client");
  EXPECT_EQ(grants[0]["has_secret"], true);
  EXPECT_EQ(grants[1]["has_secret"], true);
  EXPECT_EQ(call("mcp_preset_lookup", R"({"key":"k"})"), "Heard: found\nk");
  // The other server never signed in and stays waiting.
  EXPECT_EQ(auth_state("secured"), Json({{"state", "needs_auth"}}));
}

}  // namespace
}  // namespace corvexa::testing
