// The built daemon's background work as a new user meets it: a file dropped
// into the inbox folder becomes a turn of the agent it names and then leaves
// the inbox, and a local model server in the catalogue is asked for its
// models as soon as the daemon is up.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class BackgroundWorkTest : public AgentDaemonTest {};

TEST_F(BackgroundWorkTest, AnInboxFileBecomesATurnAndALocalServerIsProbedAtStart) {
  FakeOpenAiServer ollama;
  ollama.enqueue_json(Json{{"models", Json::array({Json{{"name", "qwen2:7b"}}})}});
  write_file(home_ / "config.toml", "[inbox]\nenabled = true\npoll_interval_secs = 1\n");
  write_file(home_ / "providers" / "ollama.toml",
             "[provider]\nid = \"ollama\"\nbase_url = \"" + ollama.base_url() + "\"\nkey_required = false\n");
  const fs::path note = home_ / "inbox" / "todo.md";
  write_file(note, "radur: scribe\nWrite the weekly summary.");
  fs::last_write_time(note, fs::file_time_type::clock::now() - 1h);  // settled
  provider_.enqueue_chat("Summary written.");
  start_with(agent_manifest("scribe"));

  ASSERT_TRUE(provider_.wait_for_requests(1, 60s)) << daemon_->error_output();
  EXPECT_NE(provider_.requests()[0].body.find("[INBOX FILE: todo.md]"), std::string::npos);
  EXPECT_NE(provider_.requests()[0].body.find("Write the weekly summary."), std::string::npos);
  for (int i = 0; i < 6000 && fs::exists(note); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(fs::exists(note));
  bool processed = false;
  for (const auto& entry : fs::directory_iterator(home_ / "inbox" / "processed"))
    processed = processed || entry.path().filename().string().starts_with("todo_");
  EXPECT_TRUE(processed);

  ASSERT_TRUE(ollama.wait_for_requests(1, 60s));
  EXPECT_EQ(ollama.requests()[0].method, "GET");
  EXPECT_EQ(ollama.requests()[0].path, "/api/tags");
}

}  // namespace
}  // namespace corvexa::testing
