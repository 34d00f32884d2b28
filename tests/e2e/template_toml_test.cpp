// An agent type written and read as raw TOML through the built daemon: the
// raw editor sends the manifest under a TOML media type (a text/plain body
// is one any page could send cross-site unasked, so it is refused), and the
// stored text comes back as plain text.

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "e2e/agent_daemon.h"

namespace corvexa::testing {
namespace {

class DaemonTemplateToml : public AgentDaemonTest {
 protected:
  void SetUp() override { start_with(agent_manifest("scribe")); }

  WireResponse send(std::string_view method, const std::string& path, std::string_view body,
                    std::string_view type = "application/toml") {
    const auto answers = http_exchange(port_, body_request(method, path, type, body));
    return answers.empty() ? WireResponse{} : answers[0];
  }
};

TEST_F(DaemonTemplateToml, ARawManifestBecomesAnAgentTypeAndIsReadBack) {
  EXPECT_EQ(send("POST", "/api/templates/drafter/toml", "description = \"x\"\n", "text/plain").status, 415u);
  const WireResponse created = send("POST", "/api/templates/drafter/toml", "description = \"Drafts letters\"\n");
  ASSERT_EQ(created.status, 201u) << created.body;
  const Json detail = Json::parse(created.body);
  EXPECT_EQ(detail["name"], "drafter");
  EXPECT_EQ(detail["source"], "radur-type");

  const WireResponse text = http_get(port_, "/api/v1/templates/drafter/toml");
  ASSERT_EQ(text.status, 200u);
  EXPECT_EQ(text.body, detail["manifest_toml"]);
  EXPECT_TRUE(text.header("content-type").value_or("").starts_with("text/plain"));

  const WireResponse again = send("POST", "/api/templates/drafter/toml", "description = \"x\"\n");
  EXPECT_EQ(again.status, 409u);
  EXPECT_EQ(Json::parse(again.body)["code"], "template_exists");
  const WireResponse missing = send("PUT", "/api/templates/nobody/toml", "description = \"x\"\n");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(http_get(port_, "/api/templates/nobody/toml").body, "Template 'nobody' not found");
}

}  // namespace
}  // namespace corvexa::testing
