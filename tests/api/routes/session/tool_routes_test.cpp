// The tool list and the lookup of one tool by name.

#include <gtest/gtest.h>

#include "api/routes/session/tool_routes.h"
#include "api/server/app_state.h"
#include "core/json.h"
#include "runtime/tools/builtin/builtin_catalog.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::session;
namespace {

HttpRequest named(std::string name) {
  HttpRequest out;
  out.method = "GET";
  out.params = {{"name", std::move(name)}};
  return out;
}

TEST(ToolRoutes, ListHoldsTheBuiltInCatalogueInOrder) {
  const AppState state;
  const HttpResponse answer = list_tools(state, named(""));
  ASSERT_EQ(answer.status, 200u);
  const Json body = Json::parse(answer.body);
  const auto catalogue = runtime::tools::builtin::builtin_tool_definitions();
  ASSERT_EQ(body["total"], catalogue.size());
  ASSERT_EQ(body["tools"].size(), catalogue.size());
  EXPECT_EQ(body.begin().key(), "tools");
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    const Json& entry = body["tools"][i];
    EXPECT_EQ(entry["name"], catalogue[i].name);
    EXPECT_EQ(entry["input_schema"], catalogue[i].input_schema);
    EXPECT_EQ(entry["source"], "builtin");
    EXPECT_FALSE(entry.contains("mcp_server"));
  }
}

TEST(ToolRoutes, LookupMatchesTheExactName) {
  const AppState state;
  const std::string first = runtime::tools::builtin::builtin_tool_definitions().front().name;
  std::string upper = first;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string name;
    unsigned status;
  };
  const Case cases[] = {{first, 200}, {upper, 404}, {first + " ", 404}, {"no_such_tool", 404}};
  for (const auto& c : cases) {
    const HttpResponse answer = get_tool(state, named(c.name));
    ASSERT_EQ(answer.status, c.status) << c.name;
    const Json body = Json::parse(answer.body);
    if (c.status == 200) {
      std::vector<std::string> keys;
      for (const auto& [key, value] : body.items()) keys.push_back(key);
      EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "input_schema", "source"}));
      EXPECT_EQ(body["source"], "builtin");
    } else {
      EXPECT_EQ(body["error"]["message"], "Tool not found: " + c.name) << answer.body;
    }
  }
}

}  // namespace
}  // namespace corvexa::api::routes
