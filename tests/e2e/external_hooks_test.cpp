// The operator's hook commands in the built daemon: a HOOK.yaml under the
// home's hooks folder runs its program when the daemon starts, when an
// agent is spawned, around a blocking turn and each step of its loop, and
// when a session is reset, each time with the event's name and its JSON
// description.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/fs.h"
#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

// Each run leaves "<event>.json" (the event's data) in the hook's folder,
// written whole through a rename so a reader never sees half of it.
constexpr std::string_view kRecorderHook =
    "name: recorder\n"
    "description: keeps the last data of each event\n"
    "events: [\"*\"]\n"
    "command: /bin/sh\n"
    "args:\n"
    "  - -c\n"
    "  - 'printf \"%s\" \"$HOOK_EVENT_DATA\" > \"$HOOK_EVENT.tmp\" && mv \"$HOOK_EVENT.tmp\" \"$HOOK_EVENT.json\"'\n";

class DaemonExternalHooks : public AgentDaemonTest {
 protected:
  void SetUp() override {
    write_file(hook_dir() / "HOOK.yaml", kRecorderHook);
    start_with(agent_manifest("keeper"));
  }

  std::filesystem::path hook_dir() const { return home_.path() / "hooks" / "recorder"; }

  // The data of the event's last run; null when no run wrote it within a
  // minute (hooks run detached, so the test waits for their files).
  Json wait_for_event(std::string_view event) {
    const auto path = hook_dir() / (std::string(event) + ".json");
    for (int i = 0; i < 600; ++i) {
      std::error_code ec;
      if (std::filesystem::exists(path, ec)) {
        if (auto text = core::read_file(path)) return Json::parse(*text, nullptr, false);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
  }

  WireResponse post(const std::string& path, const Json& body = Json::object()) {
    const auto answers = http_exchange(port_, post_request(path, "application/json", body.dump()));
    return answers.empty() ? WireResponse{} : answers[0];
  }
};

TEST_F(DaemonExternalHooks, StartupSpawnTurnAndResetEachRunTheHookWithTheirData) {
  const Json startup = wait_for_event("gateway:startup");
  ASSERT_TRUE(startup.is_object()) << startup;
  EXPECT_TRUE(startup["version"].is_string()) << startup;

  // The fixture spawned the agent before the daemon started.
  const Json spawned = wait_for_event("session:start");
  ASSERT_TRUE(spawned.is_object()) << spawned;
  EXPECT_EQ(spawned["radur_id"], radur_) << spawned;
  std::filesystem::remove(hook_dir() / "session:start.json");

  provider_.enqueue_chat("Bergen is wet.");
  const std::string question = "Tell me about Bergen.";
  ASSERT_EQ(post("/api/agents/" + radur_ + "/message", Json{{"message", question}}).status, 200u);
  const Json started = wait_for_event("radur:start");
  ASSERT_TRUE(started.is_object()) << started;
  EXPECT_EQ(started["radur_id"], radur_);
  EXPECT_EQ(started["radur_name"], "keeper");
  EXPECT_EQ(started["message_preview"], question);
  const Json ended = wait_for_event("radur:end");
  ASSERT_TRUE(ended.is_object()) << ended;
  EXPECT_EQ(ended["success"], true) << ended;
  EXPECT_EQ(ended["session_id"], started["session_id"]) << ended;
  EXPECT_TRUE(ended["input_tokens"].is_number()) << ended;
  EXPECT_TRUE(ended["output_tokens"].is_number()) << ended;
  // The turn's one loop iteration reported its step.
  const Json step = wait_for_event("radur:step");
  ASSERT_TRUE(step.is_object()) << step;
  EXPECT_EQ(step["radur_id"], radur_) << step;
  EXPECT_EQ(step["step"], 0) << step;

  ASSERT_EQ(post("/api/agents/" + radur_ + "/session/reset").status, 200u);
  for (const std::string_view event : {"session:end", "session:reset", "session:start"}) {
    const Json data = wait_for_event(event);
    ASSERT_TRUE(data.is_object()) << event << " " << data;
    EXPECT_EQ(data["radur_id"], radur_) << event;
    EXPECT_TRUE(data["session_id"].is_string()) << event;
  }
}

}  // namespace
}  // namespace corvexa::testing
