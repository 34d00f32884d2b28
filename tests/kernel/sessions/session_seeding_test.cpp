// What a session that starts afresh is seeded with, seen in the requests the
// fake provider receives: the configured context blocks and the agent's own
// (configuration's first within each position, conditions on the agent's
// tags), the reset prompt between the system and after-reset blocks, all at
// the head of the system prompt of every turn of that session; and the
// session start script, run directly with the agent and session ids.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/fs.h"
#include "core/json.h"
#include "kernel/kernel_fixture.h"
#include "kernel/sessions/session_ops.h"
#include "kernel/sessions/seeding_config.h"
#include "kernel/sessions/session_wipe.h"
#include "support/log_capture.h"

namespace corvexa::kernel {
namespace {

namespace fs = std::filesystem;
using testing::FakeOpenAiServer;

// How the agent's prompt begins, after whatever the session was seeded with.
constexpr std::string_view kAgentPrompt = "Be brief.";

class SessionSeedingTest : public testing::KernelTest {
 protected:
  types::RadurId spawn_seeded(const std::string& name, std::vector<std::string> tags) {
    auto m = manifest(name);
    m.tags = std::move(tags);
    m.context_injection.push_back({"own", "MANIFEST BLOCK", types::InjectionPosition::System, std::nullopt});
    auto id = kernel_->spawn_radur(std::move(m));
    EXPECT_TRUE(id) << id.error().display();
    return id ? *id : types::RadurId::random();
  }

  // The system prompt of one blocking turn of `radur` in `session`.
  std::string prompt_of_turn(const types::RadurId& radur, const types::SessionId& session) {
    SendOptions options;
    options.session_id = session;
    return system_text_of(blocking_turn_request(radur, "Hello", options));
  }

  types::SessionId current_session(const types::RadurId& radur) {
    const auto entry = kernel_->radur_registry().get(radur);
    EXPECT_TRUE(entry);
    return entry ? entry->session_id : types::SessionId::random();
  }
};

TEST_F(SessionSeedingTest, EveryFreshSessionCarriesItsSeededContextIntoEachTurn) {
  boot_kernel(std::string(kSeedingConfig));
  struct Case {
    std::string label;
    std::vector<std::string> tags;
    // Starts a fresh session of the agent and answers it.
    std::function<types::SessionId(const types::RadurId&)> start;
    std::string seeded;
  };
  const std::string all = "SYSTEM BLOCK\n\nMANIFEST BLOCK\n\nRESET PROMPT\n\nAFTER RESET\n\nVIP BLOCK\n\nBEFORE USER";
  const std::string untagged = "SYSTEM BLOCK\n\nMANIFEST BLOCK\n\nRESET PROMPT\n\nAFTER RESET\n\nBEFORE USER";
  const std::vector<Case> cases{
      {"the first session of a spawned agent", {"vip"},
       [this](const types::RadurId& id) { return current_session(id); }, all},
      {"a tag of another case does not match", {"VIP"},
       [this](const types::RadurId& id) { return current_session(id); }, untagged},
      {"a session created on request", {"vip"},
       [this](const types::RadurId& id) {
         auto made = create_radur_session(*kernel_, id, "second");
         EXPECT_TRUE(made) << made.error().display();
         return made ? made->id : types::SessionId::random();
       },
       all},
      {"a session reset after a conversation", {"vip"},
       [this](const types::RadurId& id) {
         const auto session = current_session(id);
         (void)prompt_of_turn(id, session);
         EXPECT_TRUE(wipe_sessions(*kernel_, id, session, true));
         return session;
       },
       all},
      {"a reset of all the agent's sessions", {"vip"},
       [this](const types::RadurId& id) {
         (void)prompt_of_turn(id, current_session(id));
         EXPECT_TRUE(wipe_sessions(*kernel_, id, std::nullopt, true));
         return current_session(id);
       },
       all},
      {"a cleared history", {"vip"},
       [this](const types::RadurId& id) {
         (void)prompt_of_turn(id, current_session(id));
         EXPECT_TRUE(clear_radur_history(*kernel_, id));
         return current_session(id);
       },
       all},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto id = spawn_seeded("seeded" + std::to_string(n++), c.tags);
    const auto session = c.start(id);
    const std::string expected = c.seeded + "\n\n" + std::string(kAgentPrompt);
    for (int turn = 0; turn < 2; ++turn) {
      const std::string prompt = prompt_of_turn(id, session);
      EXPECT_TRUE(prompt.starts_with(expected)) << "turn " << turn << ":\n" << prompt;
      EXPECT_EQ(prompt.find("NEVER SHOWN"), std::string::npos);
      EXPECT_EQ(prompt.find("RESET PROMPT"), prompt.rfind("RESET PROMPT")) << "seeded once";
    }
  }
}

TEST_F(SessionSeedingTest, AStreamedTurnCarriesTheSeededContextToo) {
  boot_kernel(std::string(kSeedingConfig));
  const auto id = spawn_seeded("streamer", {});
  ASSERT_TRUE(stream_turn(id, "Hello", "Hi."));
  const Json body = server_.requests().back().json();
  ASSERT_FALSE(body["messages"].empty());
  EXPECT_TRUE(body["messages"][0]["content"].get<std::string>().starts_with(
      "SYSTEM BLOCK\n\nMANIFEST BLOCK\n\nRESET PROMPT\n\nAFTER RESET\n\nBEFORE USER\n\n" + std::string(kAgentPrompt)))
      << body.dump();
}

TEST_F(SessionSeedingTest, WithNothingConfiguredThePromptIsTheAgentsOwn) {
  const auto id = spawn();
  EXPECT_TRUE(prompt_of_turn(id, current_session(id)).starts_with(std::string(kAgentPrompt) + "\n\n"));
}

// The script is started as a program, never through a shell: a name with
// shell syntax in it is just a name, and its two arguments arrive as they
// are. A script that fails or is missing is only logged.
TEST_F(SessionSeedingTest, TheStartScriptRunsDirectlyWithTheAgentAndSessionIds) {
  testing::TempDir scripts;
  const fs::path out = scripts.path() / "args.txt";
  struct Case {
    std::string label;
    std::string file_name;
    std::string body;  // empty: no file at all
    std::string logged;
  };
  const std::vector<Case> cases{
      {"a script that records its arguments", "start; touch pwned.sh",
       "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" \"$2\" > '" + out.string() + "'\n", ""},
      {"a script that fails", "fails.sh", "#!/bin/sh\nexit 3\n", "on_session_start_script exited with non-zero status"},
      {"a script that is not there", "missing.sh", "", "Failed to run on_session_start_script"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path script = scripts.path() / c.file_name;
    if (!c.body.empty()) {
      testing::write_file(script, c.body);
      fs::permissions(script, fs::perms::owner_all);
    }
    boot_kernel("[session]\nreset_prompt = \"RESET PROMPT\"\non_session_start_script = " +
                Json(script.string()).dump() + "\n");
    testing::LogCapture log(core::log::Level::Warn);
    const auto id = spawn("scripted" + std::to_string(n++));
    const auto session = current_session(id);
    EXPECT_TRUE(prompt_of_turn(id, session).starts_with("RESET PROMPT\n\n")) << "the session is seeded all the same";

    // The script runs beside the session's creation; wait for its trace.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto traced = [&] { return c.logged.empty() ? fs::exists(out) : log.count(c.logged) > 0; };
    while (!traced() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(traced());
    if (c.logged.empty()) {
      // The file may be seen before the script finished writing it.
      std::string written;
      while (std::chrono::steady_clock::now() < deadline) {
        written = core::read_file(out).value_or("");
        if (written.ends_with("\n") && std::count(written.begin(), written.end(), '\n') == 3) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_EQ(written, "2\n" + id.to_string() + "\n" + session.to_string() + "\n");
      EXPECT_FALSE(fs::exists(scripts.path() / "pwned.sh"));
      EXPECT_FALSE(fs::exists(home_.path() / "pwned.sh"));
    }
  }
}

}  // namespace
}  // namespace corvexa::kernel
