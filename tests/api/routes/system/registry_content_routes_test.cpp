// The registry content route over a booted kernel's home: identifiers and
// targets, the JSON to TOML conversion, create against replace, the owner
// rule for plug-ins and MCP entries, and provider definitions whose key goes
// to secrets.env and whose file must load into the catalogue or is rolled
// back.

#include "api/routes/system/registry_content_routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "api/routes/route_fixture.h"
#include "api/routes/system/registry_content.h"
#include "core/env.h"
#include "core/toml/writer.h"
#include "memory/audit/audit_log.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::system;
namespace {

namespace fs = std::filesystem;

TEST(RegistryContentText, IdentifiersTheirSearchAndTheDefaultKeyVariable) {
  const std::pair<std::string, bool> identifiers[] = {
      {"acme", true},  {".hidden", true},  {"a.b-c_D9", true},         {std::string(128, 'x'), true},
      {"", false},     {".", false},       {"..", false},              {std::string(129, 'x'), false},
      {"a b", false},  {"a/b", false},     {"caf\xc3\xa9", false},
  };
  for (const auto& [id, valid] : identifiers) EXPECT_EQ(is_valid_registry_identifier(id), valid) << id;

  const std::pair<const char*, std::optional<std::string>> bodies[] = {
      {R"({"id":"acme","name":"other"})", "acme"},
      {R"({"name":"acme"})", "acme"},
      {R"({"id":"","name":"acme"})", std::nullopt},  // an id member hides the name
      {R"({"id":"","name":"acme","provider":{"id":"inner"}})", "inner"},
      {R"({"provider":{"name":"acme"},"second":{"id":"later"}})", "acme"},
      {R"({"id":7})", std::nullopt},
      {R"(["acme"])", std::nullopt},
  };
  for (const auto& [text, expected] : bodies) EXPECT_EQ(extract_registry_identifier(Json::parse(text)), expected) << text;

  EXPECT_EQ(default_provider_key_env("my-llm"), "MY_LLM_API_KEY");
  EXPECT_EQ(default_provider_key_env("my.llm"), "MY.LLM_API_KEY");
}

TEST(RegistryContentText, TargetsAndTheirDisplayPaths) {
  const fs::path home = "/h";
  const std::pair<const char*, const char*> targets[] = {
      {"provider", "providers/x.toml"},         {"radur", "workspaces/agents/x/radur.toml"},
      {"hand", "hands/x/HAND.toml"},            {"skill", "skills/x/skill.toml"},
      {"plugin", "plugins/x/plugin.toml"},      {"mcp", "mcp/catalog/x.toml"},
  };
  for (const auto& [type, relative] : targets) {
    const auto path = registry_content_path(home, type, "x");
    ASSERT_TRUE(path) << type;
    EXPECT_EQ(registry_display_path(home, *path), relative) << type;
  }
  EXPECT_FALSE(registry_content_path(home, "workflow", "x"));
  EXPECT_FALSE(registry_content_path(home, "Provider", "x"));
  EXPECT_EQ(registry_display_path(home, "/elsewhere/file.toml"), "file.toml");
}

TEST(RegistryContentText, ProviderBodiesAreReshapedOnlyWhenFlat) {
  EXPECT_EQ(normalize_provider_body(Json::parse(R"({"name":"acme","api_key_env":"ACME_KEY","models":[{"id":"m"}]})")),
            Json::parse(R"({"provider":{"name":"acme","api_key_env":"ACME_KEY"},"models":[{"id":"m"}]})"));
  EXPECT_EQ(normalize_provider_body(Json::parse(R"({"name":"acme","models":{"id":"m"}})")),
            Json::parse(R"({"provider":{"name":"acme"}})"));
  const Json file_form = Json::parse(R"({"provider":{"id":"acme"},"extra":1})");
  EXPECT_EQ(normalize_provider_body(file_form), file_form);
  EXPECT_EQ(normalize_provider_body(Json::parse("[1]")), Json::parse("[1]"));
}

TEST(RegistryContentText, ConversionSortsKeysDropsEmptyMembersAndKeepsArrayElements) {
  const Json body = Json::parse(
      R"({"b":1,"a":null,"c":"","d":[],"e":{},"f":[null,""],"max":9223372036854775807,)"
      R"("over":9223372036854775808,"neg":-3,"when":"2024-01-01T00:00:00Z","t":{"z":true,"y":[{"k":"v"}]}})");
  auto text = core::toml::write_document(json_to_toml_value(body));
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text,
            "b = 1\n"
            "f = [\n    \"\",\n    \"\",\n]\n"
            "max = 9223372036854775807\n"
            "neg = -3\n"
            "over = 9223372036854776000.0\n"
            "when = \"2024-01-01T00:00:00Z\"\n"
            "\n[t]\nz = true\n"
            "\n[[t.y]]\nk = \"v\"\n")
      << *text;
}

class RegistryContentRoute : public RouteTest {
 protected:
  HttpResponse send(std::string method, std::string type, std::string body, std::string query = {},
                    std::optional<AuthenticatedApiUser> user = owner()) {
    HttpRequest req;
    req.method = method;
    req.headers.set("content-type", "application/json");
    req.body = std::move(body);
    req.query = std::move(query);
    req.params = {{"content_type", std::move(type)}};
    req.user = std::move(user);
    return method == "PUT" ? update_registry_content(state_, req) : create_registry_content(state_, req);
  }
  static AuthenticatedApiUser owner() { return {"olga", types::UserId::from_name("olga"), types::UserRole::Owner}; }
  static AuthenticatedApiUser admin() { return {"adam", types::UserId::from_name("adam"), types::UserRole::Admin}; }
  // The text of an error body, whichever of its two shapes it has.
  static std::string message_of(const HttpResponse& answer) {
    const Json body = Json::parse(answer.body, nullptr, false);
    if (!body.is_object()) return answer.body;
    if (body.contains("message") && body["message"].is_string()) return body["message"];
    const Json& error = body.contains("error") ? body["error"] : body;
    if (error.is_string()) return error;
    if (error.is_object() && error.contains("message") && error["message"].is_string()) return error["message"];
    return answer.body;
  }
  std::string file(const fs::path& relative) {
    auto text = core::read_file(home_.path() / relative);
    return text ? *text : std::string("<missing>");
  }
  std::size_t denials_naming(std::string_view detail) {
    const auto entries = state_.kernel->audit_log()->recent(100);
    return static_cast<std::size_t>(std::ranges::count_if(entries, [&](const memory::AuditEntry& entry) {
      return entry.detail == detail && entry.action == memory::AuditAction::PermissionDenied &&
             entry.outcome == "denied";
    }));
  }
};

TEST_F(RegistryContentRoute, CreateRefusesAnExistingFileUnlessReplacingIsAsked) {
  const HttpResponse made = send("POST", "skill", R"({"id":"notes","description":"Take notes"})");
  ASSERT_EQ(made.status, 200u) << made.body;
  EXPECT_EQ(Json::parse(made.body),
            Json::parse(R"({"ok":true,"content_type":"skill","identifier":"notes","path":"skills/notes/skill.toml"})"));
  EXPECT_EQ(file("skills/notes/skill.toml"), "description = \"Take notes\"\nid = \"notes\"\n");

  for (const char* query : {"", "allow_overwrite=yes", "allow_overwrite=TRUE"}) {
    const HttpResponse again = send("POST", "skill", R"({"id":"notes","description":"Other"})", query);
    EXPECT_EQ(again.status, 409u) << query;
    EXPECT_EQ(message_of(again),
              "skill 'notes' already exists — replace the whole definition with PUT /api/registry/content/skill");
  }
  EXPECT_NE(file("skills/notes/skill.toml").find("Take notes"), std::string::npos);
  EXPECT_EQ(send("POST", "skill", R"({"id":"notes","description":"Second"})", "allow_overwrite=1").status, 200u);
  EXPECT_NE(file("skills/notes/skill.toml").find("Second"), std::string::npos);
  EXPECT_EQ(send("PUT", "skill", R"({"id":"notes","description":"Third"})", "allow_overwrite=no").status, 200u);
  EXPECT_NE(file("skills/notes/skill.toml").find("Third"), std::string::npos);
  EXPECT_EQ(send("PUT", "hand", R"({"name":"fresh"})").status, 200u);
  EXPECT_EQ(file("hands/fresh/HAND.toml"), "name = \"fresh\"\n");

  const HttpResponse agent = send("POST", "radur", R"({"name":"scout","model":{"provider":"openai"}})");
  ASSERT_EQ(agent.status, 200u) << agent.body;
  EXPECT_EQ(Json::parse(agent.body)["path"], "workspaces/agents/scout/radur.toml");
  EXPECT_EQ(file("workspaces/agents/scout/radur.toml"), "name = \"scout\"\n\n[model]\nprovider = \"openai\"\n");
}

TEST_F(RegistryContentRoute, RefusalsComeInOrderAndTouchNothing) {
  struct Case {
    const char* type;
    const char* body;
    unsigned status;
    const char* message;
  };
  const Case cases[] = {
      {"skill", "[1,2]", 400, "Missing required 'id' or 'name' field"},
      {"workflow", R"({"title":"no id"})", 400, "Missing required 'id' or 'name' field"},
      {"skill", R"({"id":"../escape"})", 400, "Invalid identifier: must be 1-128 characters of [a-zA-Z0-9._-]"},
      {"skill", R"({"id":".."})", 400, "Invalid identifier: must be 1-128 characters of [a-zA-Z0-9._-]"},
      {"workflow", R"({"id":"daily"})", 400, "Unknown content type 'workflow'"},
  };
  for (const Case& c : cases) {
    const HttpResponse answer = send("POST", c.type, c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(message_of(answer), c.message) << c.body;
  }
  EXPECT_FALSE(fs::exists(home_.path() / "skills"));
  EXPECT_FALSE(fs::exists(home_.path() / "escape"));
}

TEST_F(RegistryContentRoute, PluginsAndMcpEntriesNeedTheOwnerAndARefusalIsAudited) {
  const HttpResponse anonymous = send("POST", "plugin", R"({"id":"p"})", {}, std::nullopt);
  EXPECT_EQ(anonymous.status, 403u);
  EXPECT_EQ(message_of(anonymous), "Owner role required to write plugin registry content");
  EXPECT_EQ(denials_naming("registry plugin content write denied for anonymous caller"), 1u);

  const HttpResponse by_admin = send("POST", "mcp", R"({"id":"m"})", {}, admin());
  EXPECT_EQ(by_admin.status, 403u);
  EXPECT_EQ(denials_naming("registry mcp content write denied for role admin"), 1u);
  EXPECT_FALSE(fs::exists(home_.path() / "plugins"));
  EXPECT_FALSE(fs::exists(home_.path() / "mcp" / "catalog"));

  EXPECT_EQ(send("POST", "skill", R"({"id":"s"})", {}, std::nullopt).status, 200u);
  const HttpResponse by_owner = send("POST", "mcp", R"({"id":"m","command":"npx"})");
  EXPECT_EQ(by_owner.status, 200u) << by_owner.body;
  EXPECT_EQ(file("mcp/catalog/m.toml"), "command = \"npx\"\nid = \"m\"\n");
}

TEST_F(RegistryContentRoute, AFolderThatCannotBeMadeIsAnInternalError) {
  std::ofstream(home_.path() / "hands") << "a plain file where the folder goes";
  const HttpResponse answer = send("POST", "hand", R"({"id":"h"})");
  EXPECT_EQ(answer.status, 500u);
  EXPECT_EQ(message_of(answer), "failed to persist registry content");
}

class RegistryProviderRoute : public RegistryContentRoute {
 protected:
  void TearDown() override {
    core::env_unset("ACME_API_KEY");
    core::env_unset("ACME_KEY");
    RegistryContentRoute::TearDown();
  }
  const runtime::catalog::ModelCatalog& catalog() {
    catalog_ = ports().catalogue->model_catalog();
    return *catalog_;
  }
  std::shared_ptr<const runtime::catalog::ModelCatalog> catalog_;
};

TEST_F(RegistryProviderRoute, TheKeyGoesToSecretsAndTheDefinitionJoinsTheCatalogue) {
  const HttpResponse answer =
      send("POST", "provider",
           R"({"id":"acme","display_name":"Acme","base_url":"http://127.0.0.1:9/v1","api_key":"  sk-acme-secret  ",)"
           R"("models":[{"id":"acme-one","display_name":"Acme One","tier":"fast","context_window":8000,)"
           R"("max_output_tokens":1000,"input_cost_per_m":1.0,"output_cost_per_m":2.0}]})");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(Json::parse(answer.body)["path"], "providers/acme.toml");
  EXPECT_EQ(answer.body.find("sk-acme"), std::string::npos);
  const std::string stored = file("providers/acme.toml");
  EXPECT_EQ(stored.find("sk-acme"), std::string::npos);
  EXPECT_NE(stored.find("[provider]"), std::string::npos);
  EXPECT_NE(stored.find("[[models]]"), std::string::npos);
  EXPECT_NE(file("secrets.env").find("ACME_API_KEY=sk-acme-secret\n"), std::string::npos);
  EXPECT_EQ(core::env_get("ACME_API_KEY"), "sk-acme-secret");
  const auto* provider = catalog().get_provider("acme");
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->base_url, "http://127.0.0.1:9/v1");
  EXPECT_NE(catalog().find_model("acme-one"), nullptr);
}

TEST_F(RegistryProviderRoute, KeyVariableNamesAreCheckedBeforeAnythingIsWritten) {
  const std::pair<const char*, const char*> refused[] = {
      {R"({"id":"acme.eu","api_key":"k"})",
       "api_key_env must start with an uppercase ASCII letter and contain only [A-Z0-9_]"},
      {R"({"id":"acme","api_key_env":"GITHUB_TOKEN"})", "api_key_env 'GITHUB_TOKEN' is reserved for the daemon"},
      {R"({"id":"acme","api_key_env":"CORVEXA_API_KEY"})", "api_key_env 'CORVEXA_API_KEY' is reserved for the daemon"},
      {R"({"id":"acme","api_key_env":"ACME_PASSWORD"})", "api_key_env must end with _KEY, _KEY_ID, _TOKEN or _SECRET"},
      // The pending name is trimmed and passes; the stored one keeps its spaces.
      {R"({"id":"acme","api_key_env":" ACME_KEY ","api_key":"k"})",
       "api_key_env must start with an uppercase ASCII letter and contain only [A-Z0-9_]"},
  };
  for (const auto& [body, message] : refused) {
    const HttpResponse answer = send("POST", "provider", body);
    EXPECT_EQ(answer.status, 400u) << body;
    EXPECT_EQ(message_of(answer), message) << body;
  }
  EXPECT_FALSE(fs::exists(home_.path() / "providers" / "acme.toml"));
  EXPECT_FALSE(fs::exists(home_.path() / "providers" / "acme.eu.toml"));
  EXPECT_EQ(file("secrets.env"), "<missing>");

  // A blank key is no key: nothing reaches secrets.env.
  EXPECT_EQ(send("POST", "provider", R"({"id":"acme","base_url":"http://127.0.0.1:9/v1","api_key":"   "})").status,
            200u);
  EXPECT_EQ(file("secrets.env"), "<missing>");
}

TEST_F(RegistryProviderRoute, ADefinitionTheCatalogueRejectsIsRolledBack) {
  const std::string valid = R"({"id":"acme","base_url":"http://127.0.0.1:9/v1","api_key_env":"ACME_KEY"})";
  ASSERT_EQ(send("POST", "provider", valid).status, 200u);
  const std::string before = file("providers/acme.toml");
  // A provider table whose id is a table does not parse as a catalogue file.
  const HttpResponse replaced = send("PUT", "provider", R"({"id":"acme","provider":{"id":{"x":1}}})");
  EXPECT_EQ(replaced.status, 400u) << replaced.body;
  EXPECT_TRUE(message_of(replaced).starts_with("Provider definition was rejected and not saved: ")) << replaced.body;
  EXPECT_EQ(file("providers/acme.toml"), before);

  const HttpResponse fresh = send("POST", "provider", R"({"id":"newco","provider":{"id":{"x":1}}})");
  EXPECT_EQ(fresh.status, 400u) << fresh.body;
  EXPECT_FALSE(fs::exists(home_.path() / "providers" / "newco.toml"));
}

}  // namespace
}  // namespace corvexa::api::routes
