// The named background tasks as the running kernel starts them, on a task
// clock the test moves: each runs once when its time comes and leaves its
// effect behind.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "kernel/kernel_fixture.h"
#include "kernel/manual_task_clock.h"
#include "kernel/supervisor/background_start.h"
#include "memory/session/session.h"
#include "support/log_capture.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

namespace fs = std::filesystem;
namespace supervisor = kernel::supervisor;
using namespace std::chrono_literals;

class BackgroundTasksTest : public KernelTest {
 protected:
  // Boots on a home whose catalogue lists `providers` (TOML texts by file
  // name) and whose configuration is `config`, then starts the background
  // tasks on the test clock.
  void start(const std::string& config, const std::vector<std::pair<std::string, std::string>>& providers = {}) {
    for (const auto& [file, text] : providers) write_file(home_ / "providers" / file, text);
    boot_kernel(config);
    kernel_->supervisor().set_clock(clock_);
    kernel_->start_background_agents();
  }

  bool session_exists(const types::SessionId& id) {
    return kernel_->memory_substrate()->get_session(id).value_or(std::nullopt).has_value();
  }

  void sql(const std::string& statement) {
    auto connection = kernel_->memory_substrate()->pool()->get();
    ASSERT_TRUE(connection);
    ASSERT_TRUE((*connection)->execute_batch(statement)) << statement;
  }

  std::shared_ptr<ManualTaskClock> clock_ = std::make_shared<ManualTaskClock>();
};

std::string local_provider(std::string_view id, const std::string& base_url) {
  return "[provider]\nid = \"" + std::string(id) + "\"\nbase_url = \"" + base_url + "\"\nkey_required = false\n";
}

TEST_F(BackgroundTasksTest, AtStartTheSweepTheInboxAndTheLocalProbeRunOnce) {
  FakeOpenAiServer ollama;
  ollama.enqueue_json(Json{{"models", Json::array({Json{{"name", "llama3:8b"}}, Json{{"size", 1}}})}});
  std::string dead_url;
  {
    FakeOpenAiServer gone;  // its port is closed once it is destroyed
    dead_url = gone.base_url();
  }
  spawn("helper");
  auto orphan = memory::Session::create(types::RadurId::random());
  ASSERT_TRUE(kernel_->memory_substrate()->save_session(orphan));
  const fs::path note = home_ / "inbox" / "note.txt";
  write_file(note, "radur: helper\nSummarise the plan.");
  fs::last_write_time(note, fs::file_time_type::clock::now() - 1h);
  server_.enqueue_chat("Summary done.");

  LogCapture log;
  start("[inbox]\nenabled = true\n",
        {{"ollama.toml", local_provider("ollama", ollama.base_url())}, {"vllm.toml", local_provider("vllm", dead_url)}});
  auto& tasks = kernel_->supervisor();
  ASSERT_TRUE(ticked(tasks, supervisor::kGcSweep, 1));
  ASSERT_TRUE(ticked(tasks, supervisor::kInboxWatcher, 1));
  ASSERT_TRUE(ticked(tasks, supervisor::kLocalProviderProbe, 1));

  // The sweep removed the session of an agent that does not exist.
  EXPECT_FALSE(session_exists(orphan.id));

  // The inbox file became the helper's turn and left the inbox.
  ASSERT_TRUE(server_.wait_for_requests(1, 30s));
  EXPECT_NE(server_.requests()[0].body.find("[INBOX FILE: note.txt]"), std::string::npos);
  for (int i = 0; i < 3000 && fs::exists(note); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(fs::exists(note));
  EXPECT_FALSE(fs::is_empty(home_ / "inbox" / "processed"));

  // The probe asked the Ollama server for its tags and recorded both answers.
  ASSERT_EQ(ollama.requests().size(), 1u);
  EXPECT_EQ(ollama.requests()[0].path, "/api/tags");
  const auto catalog = kernel_->model_catalog();
  ASSERT_NE(catalog->get_provider("ollama"), nullptr);
  EXPECT_EQ(catalog->get_provider("ollama")->auth_status, types::AuthStatus::NotRequired);
  EXPECT_EQ(catalog->get_provider("ollama")->available_models, std::vector<std::string>{"llama3:8b"});
  EXPECT_NE(catalog->find_model("llama3:8b"), nullptr);
  EXPECT_EQ(catalog->get_provider("vllm")->auth_status, types::AuthStatus::LocalOffline);
  EXPECT_EQ(log.count("Local provider online provider=ollama models=1"), 1u) << log.text();
}

TEST_F(BackgroundTasksTest, PeriodicTasksRunOnceTheirPeriodHasPassedOnTheClock) {
  start("[session]\nretention_days = 1\ncleanup_interval_hours = 1\n"
        "[heartbeat]\ncheck_interval_secs = 30\ndefault_timeout_secs = 60\n");
  auto& tasks = kernel_->supervisor();
  const auto live = spawn("keeper");
  auto stale = memory::Session::create(live);
  ASSERT_TRUE(kernel_->memory_substrate()->save_session(stale));
  sql("UPDATE sessions SET updated_at = '2000-01-01T00:00:00Z' WHERE id = '" + stale.id.to_string() + "'");
  // A running agent with a schedule of its own, silent for a day.
  types::RadurEntry silent;
  silent.id = types::RadurId::random();
  silent.name = silent.manifest.name = "sleeper";
  silent.manifest.schedule = types::ScheduleMode{types::ScheduleMode::Periodic{"every 1h"}};
  silent.state = types::RadurState::Running;
  silent.has_processed_message = true;
  silent.last_active = core::now_utc() - 24h;
  ASSERT_TRUE(kernel_->radur_registry().register_entry(silent));

  LogCapture log;
  EXPECT_EQ(tasks.tick_count(supervisor::kSessionRetentionCleanup), 0u);
  EXPECT_TRUE(session_exists(stale.id));

  clock_->advance(30s);
  ASSERT_TRUE(ticked(tasks, supervisor::kHeartbeatMonitor, 1));
  EXPECT_EQ(log.count("Radur is unresponsive radur=sleeper"), 1u) << log.text();
  EXPECT_TRUE(session_exists(stale.id));

  clock_->advance(1h);
  ASSERT_TRUE(ticked(tasks, supervisor::kSessionRetentionCleanup, 1));
  EXPECT_FALSE(session_exists(stale.id));
  // The heartbeat caught up on the hour's checks and reported the episode once.
  ASSERT_TRUE(ticked(tasks, supervisor::kHeartbeatMonitor, 121));
  EXPECT_EQ(log.count("Radur is unresponsive radur=sleeper"), 1u);
}

TEST_F(BackgroundTasksTest, TheStartUpPruneKeepsEachAgentsNewestSessionsBeforeAnyTaskRuns) {
  const auto agent = spawn("keeper");
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(kernel_->memory_substrate()->save_session(memory::Session::create(agent)));
  LogCapture log;
  start("[session]\nmax_sessions_per_radur = 1\n");
  EXPECT_EQ(log.count("Startup session prune: removed 2 session(s)"), 1u) << log.text();
  EXPECT_EQ(kernel_->supervisor().tick_count(supervisor::kSessionRetentionCleanup), 0u);
}

}  // namespace
}  // namespace corvexa::testing
