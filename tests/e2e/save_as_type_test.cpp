// Saving a live agent as a reusable agent type through the built daemon: the
// type is the agent's manifest detached from its workspace and its hand,
// marked with where it came from, and the refusals name what is wrong with
// the request before anything is written.

#include <gtest/gtest.h>

#include <string>

#include "core/fs.h"
#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"
#include "types/manifest/forms/radur_manifest_toml.h"

namespace corvexa::testing {
namespace {

class SaveAsAgentType : public AgentDaemonTest {
 protected:
  void SetUp() override {
    types::RadurManifest scribe = agent_manifest("scribe");
    scribe.description = "Writes things down";
    // A "hand:" tag would mark the agent hand-spawned at spawn; the other
    // system tags only tie it to a hand instance.
    scribe.tags = {"keep", "hand_instance:7", "hand_role:lead", "also-kept"};
    scribe.metadata["hand_allowed_env"] = Json::array({"HOME"});
    scribe.metadata["colour"] = Json("blue");
    std::vector<types::RadurManifest> agents;
    agents.push_back(std::move(scribe));
    agents.push_back(agent_manifest("critic"));
    start_with_agents(std::move(agents));
  }

  WireResponse save(const std::string& radur, const std::string& body) {
    const auto answers = http_exchange(
        port_, post_request("/api/agents/" + radur + "/save-as-agent-type", "application/json", body));
    return answers.empty() ? WireResponse{} : answers[0];
  }

  WireResponse save_named(const std::string& name) { return save(radur_, Json{{"template_name", name}}.dump()); }

  std::filesystem::path type_file(std::string_view name) const {
    return home_.path() / "radur-types" / (std::string(name) + ".toml");
  }
};

TEST_F(SaveAsAgentType, TheTypeIsADetachedCopyOfTheAgent) {
  const WireResponse saved = save_named("  note-taker\t");
  ASSERT_EQ(saved.status, 201u) << saved.body;
  EXPECT_EQ(saved.body, R"({"name":"note-taker","description":"Writes things down"})");

  const auto text = core::read_file(type_file("note-taker"));
  ASSERT_TRUE(text);
  const auto manifest = types::manifest_from_toml_text(*text);
  ASSERT_TRUE(manifest) << *text;
  EXPECT_EQ(manifest->name, "note-taker");
  EXPECT_EQ(manifest->description, "Writes things down");
  EXPECT_EQ(manifest->model.system_prompt, "Be brief.");
  EXPECT_TRUE(manifest->enabled);
  EXPECT_FALSE(manifest->is_hand);
  EXPECT_FALSE(manifest->workspace.has_value()) << *text;
  EXPECT_EQ(manifest->tags, (std::vector<std::string>{"keep", "also-kept"}));
  EXPECT_FALSE(manifest->metadata.contains("hand_allowed_env"));
  EXPECT_EQ(manifest->metadata.at("colour"), Json("blue"));
  EXPECT_EQ(manifest->metadata.at("saved_from_radur"), Json("scribe"));

  // The live agent is left as it was.
  const WireResponse live = http_get(port_, "/api/agents/" + radur_ + "/manifest");
  ASSERT_EQ(live.status, 200u);
  EXPECT_NE(live.body.find("hand_role:lead"), std::string::npos) << live.body;

  // The agent type is served like any other.
  EXPECT_EQ(http_get(port_, "/api/templates/note-taker/toml").status, 200u);
}

TEST_F(SaveAsAgentType, RefusalsNameWhatIsWrongAndWriteNothing) {
  ASSERT_EQ(save_named("first-copy").status, 201u);
  // Live workspace agents of these names, the source agent's own among them.
  for (const char* name : {"scribe", "critic"}) {
    write_file(home_.path() / "workspaces" / "agents" / name / "radur.toml", "name = \"" + std::string(name) + "\"\n");
  }
  struct Case {
    const char* what;
    std::string radur;
    std::string body;
    unsigned status;
    std::string code;  // empty: the body reader's own refusal
  };
  const std::string sixty_four(64, 'a');
  const Case cases[] = {
      {"empty name", radur_, R"({"template_name":""})", 400, "template_invalid_name"},
      {"spaces only", radur_, R"({"template_name":"   "})", 400, "template_invalid_name"},
      {"slash", radur_, R"({"template_name":"../x"})", 400, "template_invalid_name"},
      {"dot", radur_, R"({"template_name":"a.b"})", 400, "template_invalid_name"},
      {"65 characters", radur_, Json{{"template_name", sixty_four + "a"}}.dump(), 400, "template_invalid_name"},
      {"saved before", radur_, R"({"template_name":"first-copy"})", 409, "template_exists"},
      {"another live agent's name", radur_, R"({"template_name":"critic"})", 409, "template_name_taken"},
      {"malformed id", "not-a-uuid", R"({"template_name":"x1"})", 400, "invalid_radur_id"},
      {"unknown agent", "00000000-0000-4000-8000-000000000000", R"({"template_name":"x2"})", 404, "radur_not_found"},
      {"no name", radur_, R"({})", 422, ""},
  };
  for (const Case& c : cases) {
    const WireResponse answer = save(c.radur, c.body);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    if (!c.code.empty()) {
      EXPECT_EQ(Json::parse(answer.body, nullptr, false).value("code", ""), c.code) << c.what << ": " << answer.body;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(type_file("critic")));
  EXPECT_FALSE(std::filesystem::exists(type_file("x2")));

  // 64 characters pass, and so does the agent's own name although its live
  // workspace holds a manifest of that name.
  EXPECT_EQ(save_named(sixty_four).status, 201u);
  EXPECT_EQ(save_named("scribe").status, 201u);
}

}  // namespace
}  // namespace corvexa::testing
