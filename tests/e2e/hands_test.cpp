// Hands through the built daemon: a home holding a hand folder and a saved
// hand state brings the instance and its role agents back at boot (the
// agents marked as a hand's, and a hand-tagged agent no instance owns
// dropped) with the triggers of its earlier agent ids re-pointed, the
// hand-runtime-config routes answer their
// failure table, and a role's runtime override reaches the live agent, the
// state file and the next daemon.

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "core/fs.h"
#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"
#include "types/identity/ids.h"

namespace corvexa::testing {
namespace {

constexpr std::string_view kInstance = "6f1c2a3e-9b7d-4c21-8a55-0d4e3f2b1a90";
// The lead's id in the previous run: not the one the restore derives.
constexpr std::string_view kOldLead = "0b8e7f3a-1c2d-4e5f-9a6b-7c8d9e0f1a2b";
constexpr std::string_view kLeadTrigger = "2d4f6a8c-0e1b-4d3f-8a5c-7e9b1d3f5a7c";
constexpr std::string_view kOtherTrigger = "3e5a7c9e-1f2b-4c4d-9b6e-8f0a2c4e6b8d";
constexpr std::string_view kOtherOwner = "4f6b8d0f-2a3c-4d5e-8c7f-9a1b3d5f7c9e";

class DaemonHands : public AgentDaemonTest {
 protected:
  void SetUp() override {
    const auto hand = home_.path() / "hands" / "scout";
    // The lead in the manifest layout, the helper in the older flat one.
    write_file(hand / "HAND.toml", R"(id = "scout"
name = "Scout"
description = "Looks around"
category = "productivity"
tools = ["file_read"]

[[settings]]
key = "depth"
default = "shallow"

[[settings]]
key = "tone"
default = "plain"

[agents.lead]
coordinator = true
name = "lead"
description = "Leads the search"

[agents.lead.model]
provider = "fake-local"
model = "gpt-4o"
base_url = ")" + provider_.base_url() + R"("
system_prompt = "Lead."

[agents.helper]
name = "helper"
description = "Helps"
provider = "fake-local"
model = "gpt-4o"
base_url = ")" + provider_.base_url() + R"("
max_tokens = 512
)");
    write_file(hand / "SKILL.md", "Search wide before deep.");
    write_file(home_.path() / "data" / "hand_state.json",
               Json{{"version", 5},
                    {"instances",
                     Json::array({{{"hand_id", "scout"},
                                   {"instance_id", kInstance},
                                   {"config", {{"depth", "deep"}}},
                                   {"radur_ids", {{"lead", kOldLead}}},
                                   {"coordinator_role", "lead"},
                                   {"status", "Active"},
                                   {"activated_at", "2025-03-01T09:30:00Z"},
                                   {"updated_at", "2025-03-01T09:30:00Z"}}})}}
                   .dump(2));
    // A trigger the lead owned under its previous id, and an ordinary
    // trigger of an agent that never was a hand's.
    const auto trigger = [](std::string_view id, std::string_view owner, std::string_view prompt) {
      return Json{{"id", id},           {"radur_id", owner},   {"pattern", "all"},
                  {"prompt_template", prompt}, {"enabled", true}, {"created_at", "2025-03-01T09:30:00Z"},
                  {"fire_count", 0},    {"max_fires", 0},      {"target_radur", nullptr},
                  {"cooldown_secs", nullptr}, {"session_mode", nullptr}, {"last_fired_at", nullptr}};
    };
    write_file(home_.path() / "data" / "trigger_jobs.json",
               Json::array({trigger(kLeadTrigger, kOldLead, "lead: {{event}}"),
                            trigger(kOtherTrigger, kOtherOwner, "other: {{event}}")})
                   .dump(2));
    // An agent tagged as a hand's that no saved instance owns.
    types::RadurManifest ghost = agent_manifest("ghost");
    ghost.tags = {"hand:gone", "hand_role:main"};
    std::vector<types::RadurManifest> agents;
    agents.push_back(agent_manifest("worker"));
    agents.push_back(std::move(ghost));
    start_with_agents(std::move(agents));
  }

  static std::string role_id(std::string_view role) {
    return types::RadurId::from_hand_radur("scout", role, core::Uuid::parse(kInstance).value()).to_string();
  }

  WireResponse send(std::string_view method, const std::string& path, std::string_view body = "{}") {
    const auto answers = http_exchange(port_, body_request(method, path, "application/json", body));
    return answers.empty() ? WireResponse{} : answers[0];
  }

  Json agent(const std::string& id) {
    const auto answer = http_get(port_, "/api/agents/" + id);
    EXPECT_EQ(answer.status, 200u) << id << ": " << answer.body << "\n" << daemon_log();
    return answer.status == 200u ? Json::parse(answer.body) : Json::object();
  }

  std::string daemon_log() {
    std::string out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(home_.path() / "logs")) {
      if (auto t = core::read_file(e.path())) out += *t;
    }
    return out;
  }

  Json state_file() {
    auto text = core::read_file(home_.path() / "data" / "hand_state.json");
    EXPECT_TRUE(text.has_value());
    return text ? Json::parse(*text) : Json::object();
  }

  void restart() {
    ASSERT_TRUE(daemon_->stop(SIGTERM).has_value());
    daemon_ = std::make_unique<DaemonProcess>(CORVEXA_DAEMON_PATH, home_.path());
    const auto port = daemon_->wait_until_serving();
    ASSERT_TRUE(port) << daemon_->error_output();
    port_ = *port;
  }
};

TEST_F(DaemonHands, TheSavedInstanceComesBackWithItsRoleAgentsAcrossRestarts) {
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first boot" : "after a restart");
    Json lead = agent(role_id("lead"));
    EXPECT_EQ(lead["name"], "scout:lead");
    EXPECT_EQ(lead["is_hand"], true);
    Json helper = agent(role_id("helper"));
    EXPECT_EQ(helper["name"], "scout:helper");
    EXPECT_EQ(helper["is_hand"], true);
    EXPECT_EQ(helper["model"]["max_tokens"], 512);

    const Json saved = state_file();
    ASSERT_EQ(saved["instances"].size(), 1u) << saved.dump();
    const Json& instance = saved["instances"][0];
    EXPECT_EQ(instance["instance_id"], kInstance);
    EXPECT_EQ(instance["activated_at"], "2025-03-01T09:30:00Z");
    EXPECT_EQ(instance["coordinator_role"], "lead");
    // Saved settings stay; a setting the file lacked takes its default.
    EXPECT_EQ(instance["config"], Json({{"depth", "deep"}, {"tone", "plain"}}));
    EXPECT_EQ(instance["radur_ids"], Json({{"helper", role_id("helper")}, {"lead", role_id("lead")}}));
    // The lead's trigger follows it to its new id, in memory and in the
    // store the next daemon reads; the other agent's trigger stays its own.
    const auto triggers = http_get(port_, "/api/triggers");
    ASSERT_EQ(triggers.status, 200u) << triggers.body;
    std::map<std::string, std::string> owners;
    const Json listed = Json::parse(triggers.body);
    for (const auto& t : listed["triggers"]) owners[t["id"]] = t["radur_id"];
    EXPECT_EQ(owners[std::string(kLeadTrigger)], role_id("lead"));
    EXPECT_EQ(owners[std::string(kOtherTrigger)], kOtherOwner);
    const auto stored = core::read_file(home_.path() / "data" / "trigger_jobs.json");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->find(kOldLead), std::string::npos) << *stored;
    if (run == 0) restart();
  }
  // The ordinary agent is untouched by the hand's restore; the stored agent
  // tagged as a hand's is known as one, so no boot brings it back as an
  // ordinary agent, and as no instance owns it its row is gone.
  EXPECT_EQ(agent(radur_)["is_hand"], false);
  EXPECT_EQ(http_get(port_, "/api/agents/" + ids_[1]).status, 404u);
}

TEST_F(DaemonHands, TheRuntimeConfigRoutesAnswerTheirFailureTable) {
  const std::string lead = role_id("lead");
  struct Case {
    std::string_view method;
    std::string path;
    std::string_view body;
    unsigned status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"PATCH", "/api/agents/" + lead + "/hand-runtime-config", R"({"nope": 1})", 422, ""},
      {"PATCH", "/api/agents/not-a-uuid/hand-runtime-config", "{}", 400, "invalid agent id"},
      {"DELETE", "/api/agents/not-a-uuid/hand-runtime-config", "", 400, "invalid agent id"},
      {"PATCH", "/api/agents/" + std::string(kOldLead) + "/hand-runtime-config", "{}", 404, "radur not found"},
      {"DELETE", "/api/agents/" + std::string(kOldLead) + "/hand-runtime-config", "", 404, "radur not found"},
      {"PATCH", "/api/agents/" + radur_ + "/hand-runtime-config", "{}", 400, "radur is not managed by a hand"},
      {"DELETE", "/api/agents/" + radur_ + "/hand-runtime-config", "", 400, "radur is not managed by a hand"},
      {"PATCH", "/api/agents/" + lead + "/hand-runtime-config", "{}", 200, ""},
      {"DELETE", "/api/agents/" + lead + "/hand-runtime-config", "", 204, ""},
      {"DELETE", "/api/agents/" + lead + "/hand-runtime-config", "", 204, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + std::string(c.body));
    const WireResponse answer = send(c.method, c.path, c.body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (!c.error.empty()) {
      EXPECT_EQ(Json::parse(answer.body)["error"], c.error) << answer.body;
    }
    if (c.status == 200u) {
      EXPECT_EQ(Json::parse(answer.body), Json({{"status", "ok"}, {"radur_id", lead}}));
    }
    if (c.status == 204u) {
      EXPECT_TRUE(answer.body.empty()) << answer.body;
    }
  }
}

TEST_F(DaemonHands, AnOverrideReachesTheAgentTheStateFileAndTheNextDaemon) {
  const std::string lead = role_id("lead");
  const std::string path = "/api/agents/" + lead + "/hand-runtime-config";
  ASSERT_EQ(send("PATCH", path, R"({"model": "  gpt-x  ", "temperature": 5, "name": "ignored"})").status, 200u);
  // A later patch merges: the blank model keeps the stored one.
  ASSERT_EQ(send("PATCH", path, R"({"model": "   ", "max_tokens": 64, "base_url": "  "})").status, 200u);
  const Json expected = {{"model", "gpt-x"}, {"base_url", nullptr}, {"max_tokens", 64}, {"temperature", 5.0}};
  EXPECT_EQ(state_file()["instances"][0]["radur_runtime_overrides"], Json({{"lead", expected}}));

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "live" : "after a restart");
    Json live = agent(lead);
    EXPECT_EQ(live["name"], "scout:lead");
    EXPECT_EQ(live["model"]["model"], "gpt-x");
    EXPECT_EQ(live["model"]["max_tokens"], 64);
    EXPECT_EQ(live["model"]["temperature"], 5.0);
    if (run == 0) restart();
  }

  ASSERT_EQ(send("DELETE", path, "").status, 204u);
  EXPECT_FALSE(state_file()["instances"][0].contains("radur_runtime_overrides"));
  Json reset = agent(lead);
  EXPECT_EQ(reset["model"]["model"], "gpt-4o");
  EXPECT_EQ(reset["model"]["max_tokens"], nullptr);
  EXPECT_EQ(reset["model"]["temperature"], nullptr);
}

}  // namespace
}  // namespace corvexa::testing
