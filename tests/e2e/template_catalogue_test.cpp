// The agent-type catalogue through the built daemon: a type made with the
// flat editor is listed, edited, carries its history, comes back from an
// earlier version and goes away with its history; the tool profiles answer
// under both mount points.

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "e2e/agent_daemon.h"

namespace corvexa::testing {
namespace {

class DaemonTemplateCatalogue : public AgentDaemonTest {
 protected:
  void SetUp() override { start_with(agent_manifest("scribe")); }

  WireResponse send(std::string_view method, const std::string& path, std::string_view body = "{}") {
    const auto answers = http_exchange(port_, body_request(method, path, "application/json", body));
    return answers.empty() ? WireResponse{} : answers[0];
  }
  static Json json(const WireResponse& answer) { return Json::parse(answer.body, nullptr, false); }
};

TEST_F(DaemonTemplateCatalogue, AFlatTypeIsListedEditedRestoredAndDeleted) {
  ASSERT_EQ(send("POST", "/api/templates", R"({"name":"drafter","description":"v1"})").status, 201u);
  const Json listing = json(http_get(port_, "/api/v1/templates"));
  bool listed = false;
  for (const auto& entry : listing["templates"]) listed = listed || entry["name"] == "drafter";
  EXPECT_TRUE(listed) << listing.dump();

  ASSERT_EQ(send("PUT", "/api/templates/drafter", R"({"description":"v2"})").status, 200u);
  const Json history = json(http_get(port_, "/api/templates/drafter/history"));
  ASSERT_EQ(history["versions"].size(), 2u) << history.dump();
  const std::string first = std::to_string(history["versions"][1]["id"].get<std::int64_t>());
  const WireResponse restored = send("POST", "/api/templates/drafter/history/" + first + "/restore", "");
  ASSERT_EQ(restored.status, 200u) << restored.body;
  EXPECT_EQ(json(http_get(port_, "/api/templates/drafter"))["spec"]["description"], "v1");

  EXPECT_EQ(send("DELETE", "/api/templates/drafter", "").status, 200u);
  EXPECT_EQ(http_get(port_, "/api/templates/drafter").status, 404u);
  EXPECT_EQ(http_get(port_, "/api/templates/drafter/history").status, 404u);

  EXPECT_EQ(json(http_get(port_, "/api/profiles")).size(), 6u);
  EXPECT_EQ(json(http_get(port_, "/api/v1/profiles/minimal"))["tools"], (Json{"file_read", "file_list"}));
}

}  // namespace
}  // namespace corvexa::testing
