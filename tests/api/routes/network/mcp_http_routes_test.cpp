// POST "/mcp" through the served handler table on a booted kernel: the
// JSON-RPC envelopes, the agent-scoped context and its refusals, the agent's
// own tool list and calls bounded by it, the calls without an agent (admins
// only, approval-gated tools refused) and their audit entries.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "api/routes/served_route_fixture.h"
#include "memory/audit/audit_log.h"
#include "runtime/tools/builtin/builtin_catalog.h"

namespace corvexa::api::routes {
namespace {

class McpHttpTest : public ServedRouteTest {
 protected:
  void SetUp() override {
    ServedRouteTest::SetUp();
    types::RadurManifest manifest = fake_manifest("clock-keeper");
    manifest.author = "alice";
    manifest.capabilities.tools = {"system_time"};
    auto id = ports().lifecycle->spawn_radur(std::move(manifest), std::nullopt);
    ASSERT_TRUE(id) << id.error().display();
    clock_keeper_ = id->to_string();
  }

  // The answer to POST "/mcp" with `body`, as `user`, naming `agent` (when
  // given) in the agent header.
  HttpResponse post(std::string body, std::optional<AuthenticatedApiUser> user = std::nullopt,
                    std::optional<std::string> agent = std::nullopt,
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpRequest r = request(std::move(body));
    r.params = {};
    r.user = std::move(user);
    if (agent) r.headers.set("x-corvexa-agent-id", *agent);
    for (auto& [name, value] : headers) r.headers.set(name, value);
    const RouteHandler handler = table_.find("/mcp", Method::Post);
    EXPECT_TRUE(handler);
    return handler ? handler(r) : HttpResponse{};
  }

  static std::string call(std::string_view tool, const std::string& arguments = "{}") {
    return R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")" + std::string(tool) +
           R"(","arguments":)" + arguments + "}}";
  }

  std::vector<memory::AuditEntry> mcp_entries() const {
    std::vector<memory::AuditEntry> out;
    for (auto& entry : state_.kernel->audit_log()->recent(100)) {
      if (entry.action == memory::AuditAction::ToolInvoke && entry.channel == "mcp-http") out.push_back(entry);
    }
    return out;
  }

  const AuthenticatedApiUser admin_{"ada", types::UserId::random(), types::UserRole::Admin};
  const AuthenticatedApiUser alice_{"alice", types::UserId::random(), types::UserRole::User};
  const AuthenticatedApiUser bob_{"bob", types::UserId::random(), types::UserRole::User};
  std::string clock_keeper_;
};

TEST_F(McpHttpTest, EnvelopesOfTheProtocolMethods) {
  struct Case {
    std::string body;
    std::string answer;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"x"}})",
       R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}},)"
       R"("serverInfo":{"name":"corvexa","version":"2026.11.18"}}})"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "null"},
      // Any other method, a notification or not, is unknown; the id is kept as sent.
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"Method not found: notifications/cancelled"}})"},
      {R"({"id":"a","method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":"a","error":{"code":-32601,"message":"Method not found: resources/list"}})"},
      // A batch has no method and no id.
      {R"([{"jsonrpc":"2.0","id":1,"method":"initialize"}])",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"Method not found: "}})"},
      {R"({"id":2,"method":"tools/call"})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"Unknown tool: "}})"},
      {call("no_such_tool"), R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Unknown tool: no_such_tool"}})"},
  };
  for (const auto& c : cases) {
    const HttpResponse answer = post(c.body, admin_);
    EXPECT_EQ(answer.status, 200u) << c.body;
    EXPECT_EQ(answer.body, c.answer) << c.body;
  }

  // Without an agent the list is the whole catalogue, built-in tools first.
  const Json listed = json(post(R"({"id":3,"method":"tools/list"})", admin_))["result"]["tools"];
  const auto builtin = runtime::tools::builtin::builtin_tool_definitions();
  ASSERT_EQ(listed.size(), builtin.size());
  EXPECT_EQ(listed[0]["name"], builtin[0].name);
  EXPECT_TRUE(listed[0].contains("inputSchema"));
}

TEST_F(McpHttpTest, TheAgentHeaderIsCheckedBeforeAnyMethod) {
  const std::string init = R"({"id":1,"method":"initialize"})";
  const std::string unknown_agent = types::RadurId::random().to_string();
  struct Case {
    std::optional<AuthenticatedApiUser> user;
    std::string agent;
    std::string message;
  };
  const Case cases[] = {
      // The header's form first, even for a caller nobody identified.
      {std::nullopt, "not-a-uuid", "Invalid X-Corvexa-Radur-Id header"},
      {admin_, "\x7f" + clock_keeper_, "Invalid X-Corvexa-Radur-Id header"},
      {std::nullopt, clock_keeper_, "Authenticated identity required for agent-scoped MCP context"},
      {bob_, clock_keeper_, "Caller may not use the requested agent-scoped MCP context"},
      {admin_, unknown_agent, "Caller may not use the requested agent-scoped MCP context"},
  };
  for (const auto& c : cases) {
    const Json answer = json(post(init, c.user, c.agent));
    EXPECT_EQ(answer["id"], 1) << c.agent;
    EXPECT_EQ(answer["error"]["code"], -32001) << c.agent;
    EXPECT_EQ(answer["error"]["message"], c.message) << c.agent;
  }
  // The author and an admin may act as the agent.
  for (const auto& user : {alice_, admin_}) {
    EXPECT_TRUE(json(post(init, user, clock_keeper_)).contains("result")) << user.name;
  }
  // A braced UUID is a UUID too.
  EXPECT_TRUE(json(post(init, alice_, "{" + clock_keeper_ + "}")).contains("result"));
}

TEST_F(McpHttpTest, AnAgentContextListsAndRunsOnlyTheAgentsTools) {
  // The agent's offer: its one capability tool (and what comes with any
  // tool, such as reading spilled results), not the catalogue.
  const Json listed = json(post(R"({"id":1,"method":"tools/list"})", alice_, clock_keeper_))["result"]["tools"];
  std::vector<std::string> names;
  for (const Json& tool : listed) names.push_back(tool["name"].get<std::string>());
  EXPECT_NE(std::find(names.begin(), names.end(), "system_time"), names.end()) << listed.dump();
  EXPECT_EQ(std::find(names.begin(), names.end(), "file_list"), names.end()) << listed.dump();
  EXPECT_LT(names.size(), runtime::tools::builtin::builtin_tool_definitions().size());

  const Json ran = json(post(call("system_time"), alice_, clock_keeper_,
                             {{"x-corvexa-current-channel", "telegram"}, {"x-corvexa-current-chat-id", ""}}));
  ASSERT_TRUE(ran.contains("result")) << ran.dump();
  EXPECT_FALSE(ran["result"]["isError"].get<bool>()) << ran.dump();
  EXPECT_EQ(ran["result"]["content"][0]["type"], "text");

  // A tool the daemon has but the agent is not offered is a failed call, not
  // a protocol error; without the agent an admin runs it.
  const Json refused = json(post(call("file_list", R"({"path": "."})"), alice_, clock_keeper_));
  ASSERT_TRUE(refused.contains("result")) << refused.dump();
  EXPECT_TRUE(refused["result"]["isError"].get<bool>()) << refused.dump();
  const Json direct = json(post(call("file_list", R"({"path": "."})"), admin_));
  EXPECT_FALSE(direct["result"]["isError"].get<bool>()) << direct.dump();

  const auto entries = mcp_entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].radur_id, clock_keeper_);
  EXPECT_EQ(entries[0].detail, "system_time");
  EXPECT_EQ(entries[0].outcome, "ok");
  EXPECT_EQ(entries[0].user_id, alice_.user_id.uuid());
  EXPECT_TRUE(entries[1].outcome.starts_with("error: ")) << entries[1].outcome;
  EXPECT_EQ(entries[2].radur_id, "mcp-http:anonymous");
}

TEST_F(McpHttpTest, ACallWithoutAnAgentNeedsAnAdminAndNoApproval) {
  // A user may list, but not reach the daemon's tools past every agent.
  EXPECT_TRUE(json(post(R"({"id":1,"method":"tools/list"})", alice_)).contains("result"));
  const Json user_call = json(post(call("system_time"), alice_));
  EXPECT_EQ(user_call["error"]["code"], -32001);
  EXPECT_EQ(user_call["error"]["message"], "Tool calls without an agent context need the admin or owner role");

  // A tool that waits for a person cannot be parked for nobody.
  const std::filesystem::path outside = home_.path() / "outside.txt";
  const Json write = json(post(call("file_write", Json{{"path", outside.string()}, {"content", "x"}}.dump()), admin_));
  ASSERT_TRUE(write.contains("result")) << write.dump();
  EXPECT_TRUE(write["result"]["isError"].get<bool>());
  EXPECT_EQ(write["result"]["content"][0]["text"],
            "Tool 'file_write' requires human approval and cannot be invoked without an agent context; call it "
            "through an agent instead");
  EXPECT_FALSE(std::filesystem::exists(outside));
  EXPECT_TRUE(ports().approvals->approvals().list_pending().empty());
  EXPECT_TRUE(mcp_entries().empty());
}

}  // namespace
}  // namespace corvexa::api::routes
