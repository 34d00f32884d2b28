// The extension routes and the catalogue install of POST "/mcp/servers" over
// a booted kernel: an install writes the template's credential-free entry
// into config.toml, reloads and tries to connect it; an uninstall removes it
// again; refusals change nothing, and a managed configuration is never
// written.

#include <gtest/gtest.h>

#include "api/routes/served_route_fixture.h"
#include "core/base64.h"
#include "core/env.h"
#include "kernel/api/mcp_port.h"
#include "kernel/api/vault_port.h"
#include "support/scoped_env.h"
#include "support/write_file.h"
#include "types/config/kernel_config.h"

namespace corvexa::api::routes {
namespace {

// A stdio server whose program does not exist, so connecting fails at once.
constexpr std::string_view kPlain = R"(id = "plain"
name = "Plain"
description = "A plain server"
category = "devtools"
icon = "P"
tags = ["local"]
[transport]
type = "stdio"
command = "/nonexistent/plain-mcp"
[[required_env]]
name = "PLAIN_TOKEN"
label = "Token"
help = "From the plain console"
)";

// The operator's file, current in its version so that boot leaves it as it is.
const std::string kMine = "# mine\nconfig_version = " + std::to_string(types::kConfigVersion) + "\nlog_level = \"info\"\n";

class ExtensionRoutes : public ServedRouteTest {
 protected:
  void SetUp() override {
    testing::write_file(home_.path() / "mcp" / "catalog" / "plain.toml", kPlain);
    testing::write_file(home_.path() / "config.toml", kMine);
    ServedRouteTest::SetUp();
  }

  HttpResponse post(std::string_view route, std::string body) { return call(route, Method::Post, {}, std::move(body)); }
  std::string file() const { return core::read_file(home_.path() / "config.toml").value_or(""); }
  Json extension(std::string_view name) {
    return json(call("/extensions/{name}", Method::Get, {{"name", std::string(name)}}));
  }

  testing::ScopedEnv vault_env_{{"CORVEXA_VAULT_KEY", core::base64_encode(std::string(32, '\x07'))},
                                {"RADUR_OSTREL_VAULT_KEY", std::nullopt},
                                {"PLAIN_TOKEN", std::nullopt}};
};

TEST_F(ExtensionRoutes, InstallAndUninstallEditTheConfigurationAndTheLiveServers) {
  EXPECT_EQ(json(call("/extensions", Method::Get, {}))["extensions"][0]["status"], "available");

  const HttpResponse installed = post("/extensions/install", R"({"name":"  plain "})");
  ASSERT_EQ(installed.status, 200u) << installed.body;
  EXPECT_EQ(installed.body, R"({"status":"installed","name":"plain","connected":false})");
  EXPECT_TRUE(file().starts_with("# mine\n")) << file();
  const auto servers = state_.kernel->config_ref()->mcp_servers;
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].template_id, "plain");
  EXPECT_EQ(servers[0].env, std::vector<std::string>{"PLAIN_TOKEN"});

  const Json listed = json(call("/extensions", Method::Get, {}));
  EXPECT_EQ(listed["total"], 1);
  const Json& item = listed["extensions"][0];
  EXPECT_EQ(item["name"], "plain");
  EXPECT_EQ(item["display_name"], "Plain");
  EXPECT_EQ(item["installed"], true);
  // The program does not exist: the connect failed and the health says so.
  EXPECT_EQ(item["status"], "error");
  EXPECT_EQ(item["tool_count"], 0);
  EXPECT_TRUE(item["installed_at"].is_null());
  const Json detail = extension("plain");
  EXPECT_EQ(detail["required_env"][0]["label"], "Token");
  EXPECT_TRUE(detail["health"]["last_error"].is_string()) << detail.dump();
  EXPECT_TRUE(detail["health"]["last_ok"].is_null());

  const HttpResponse again = post("/extensions/install", R"({"name":"plain"})");
  EXPECT_EQ(again.status, 409u);
  EXPECT_EQ(again.body, R"({"error":"Extension 'plain' already installed"})");

  const HttpResponse removed = post("/extensions/uninstall", R"({"name":"plain"})");
  ASSERT_EQ(removed.status, 200u) << removed.body;
  EXPECT_TRUE(state_.kernel->config_ref()->mcp_servers.empty());
  EXPECT_TRUE(file().starts_with("# mine\n")) << file();
  EXPECT_EQ(extension("plain")["status"], "available");
  EXPECT_TRUE(extension("plain")["health"].is_null());
  EXPECT_TRUE(ports().mcp->mcp_health().empty());
}

TEST_F(ExtensionRoutes, RefusalsChangeNothing) {
  struct Case {
    std::string route;
    std::string body;
    unsigned status;
    std::string answer;  // the whole body, or the "message" of a uniform error body
  };
  const Case cases[] = {
      {"/extensions/install", R"({"name":"nope"})", 404, R"({"error":"MCP catalog entry not found: nope"})"},
      {"/extensions/install", R"({"name":"  "})", 400, "Missing or empty 'name' field"},
      {"/extensions/uninstall", R"({"name":"plain"})", 404, "Extension 'plain' not installed"},
  };
  for (const Case& c : cases) {
    const HttpResponse answer = post(c.route, c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    if (c.answer.starts_with("{")) {
      EXPECT_EQ(answer.body, c.answer);
    } else {
      EXPECT_EQ(json(answer)["message"], c.answer) << answer.body;
    }
  }
  EXPECT_EQ(post("/extensions/install", "{}").status, 422u);
  EXPECT_EQ(call("/extensions/{name}", Method::Get, {{"name", "nope"}}).status, 404u);
  {
    testing::ScopedEnv managed{{"CORVEXA_CONFIG_MODE", "managed"}};
    const HttpResponse refused = post("/extensions/install", R"({"name":"plain"})");
    EXPECT_EQ(refused.status, 423u);
    EXPECT_EQ(json(refused)["code"], "config_managed");
  }
  EXPECT_EQ(file(), kMine);
}

// POST "/mcp/servers" with a template id installs through the same
// installer, with the credentials the template requires stored in the vault
// and laid over the environment for the server started next.
TEST_F(ExtensionRoutes, AddingAServerFromATemplateStoresItsCredentials) {
  const HttpResponse unknown = post("/mcp/servers", R"({"template_id":"nope"})");
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(json(unknown)["message"], "MCP catalog entry 'nope' not found");

  const HttpResponse added =
      post("/mcp/servers", R"({"template_id":" plain ","credentials":{"PLAIN_TOKEN":"sk-plain","X":1}})");
  ASSERT_EQ(added.status, 201u) << added.body;
  EXPECT_EQ(json(added)["name"], "plain");
  EXPECT_EQ(json(added)["template_id"], "plain");
  EXPECT_EQ(ports().vault->vault_get("PLAIN_TOKEN"), "sk-plain");
  EXPECT_EQ(core::env_get("PLAIN_TOKEN"), "sk-plain");
  EXPECT_EQ(file().find("sk-plain"), std::string::npos);
  EXPECT_EQ(post("/mcp/servers", R"({"template_id":"plain"})").status, 409u);
}

}  // namespace
}  // namespace corvexa::api::routes
