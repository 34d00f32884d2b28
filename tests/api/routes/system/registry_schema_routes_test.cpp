// The registry schema routes over a booted kernel's home directory: which
// copy of the schema they serve, their JSON form, and their two texts for a
// missing schema and the one for a missing content type.

#include "api/routes/system/registry_schema_routes.h"

#include <gtest/gtest.h>

#include "api/routes/route_fixture.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::system;
namespace {

constexpr std::string_view kAgentSchema = R"(
[agent]
file_pattern = "agents/*/radur.toml"

[agent.fields.name]
type = "string"
required = true

[agent.sections.model.fields.provider]
type = "string"
options = ["openai", "local"]
)";

class RegistrySchemaRoute : public RouteTest {
 protected:
  void write(const std::string& relative, std::string_view text) {
    std::filesystem::create_directories((home_.path() / relative).parent_path());
    ASSERT_TRUE(core::atomic_write(home_.path() / relative, text));
  }
  HttpResponse whole() { return get_registry_schema(state_, HttpRequest{}); }
  HttpResponse one(std::string name) {
    HttpRequest req;
    req.params = {{"content_type", std::move(name)}};
    return get_registry_content_type_schema(state_, req);
  }
  static std::string message_of(const HttpResponse& answer) {
    return Json::parse(answer.body).value("message", answer.body);
  }
};

TEST_F(RegistrySchemaRoute, MissingSchemaAnswersEachRoutesOwnText) {
  // Neither copy, then copies that hold no content type or do not parse.
  const std::pair<std::string, std::string> unusable[] = {{"", ""},
                                                          {"schema.toml", "# comments only\n"},
                                                          {"registry/schema.toml", "[agent\n"}};
  for (const auto& [file, text] : unusable) {
    if (!file.empty()) write(file, text);
    const HttpResponse listing = whole();
    EXPECT_EQ(listing.status, 404u) << file;
    EXPECT_EQ(message_of(listing), "Registry schema not found or not yet in machine-parseable format") << file;
    const HttpResponse single = one("agent");
    EXPECT_EQ(single.status, 404u) << file;
    EXPECT_EQ(message_of(single), "Registry schema not found") << file;
  }
}

TEST_F(RegistrySchemaRoute, ServesTheFirstUsableCopyWithEveryKey) {
  // The home's own copy is empty, so the registry checkout's is served.
  write("schema.toml", "");
  write("registry/schema.toml", kAgentSchema);
  const HttpResponse listing = whole();
  ASSERT_EQ(listing.status, 200u) << listing.body;
  const Json agent = Json::parse(listing.body)["agent"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : agent.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"description", "file_pattern", "fields", "sections"}));
  EXPECT_TRUE(agent["description"].is_null());
  EXPECT_EQ(agent["fields"]["name"],
            (Json{{"type", "string"}, {"required", true}, {"description", nullptr}, {"example", nullptr},
                  {"default", nullptr}, {"options", Json::array()}, {"item_type", nullptr}}));
  EXPECT_EQ(agent["sections"]["model"]["fields"]["provider"]["options"], (Json{"openai", "local"}));
  EXPECT_EQ(agent["sections"]["model"]["sections"], Json::object());

  const HttpResponse single = one("agent");
  ASSERT_EQ(single.status, 200u);
  EXPECT_EQ(Json::parse(single.body), agent);
  // The name is matched exactly; the text names it as asked (decoded).
  for (const std::string asked : {"Agent", "no%20such"}) {
    const HttpResponse missing = one(asked);
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(message_of(missing), "Content type '" + (asked == "Agent" ? asked : std::string("no such")) +
                                       "' not found in registry schema");
  }

  // A usable copy of the home's own wins over the checkout's.
  write("schema.toml", "[hand]\ndescription = \"Hands\"\n");
  const Json served = Json::parse(whole().body);
  EXPECT_FALSE(served.contains("agent"));
  EXPECT_EQ(served["hand"]["description"], "Hands");
}

}  // namespace
}  // namespace corvexa::api::routes
