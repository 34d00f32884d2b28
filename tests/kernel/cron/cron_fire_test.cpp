// The kernel side of a fire: a due agent-turn job runs one turn in the
// agent's cron session and delivers its reply; a suspended agent is skipped;
// the cron session is cut back to its cap before a persistent fire; and the
// pre-check script decides by its last line whether the agent wakes.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/fs.h"
#include "kernel/cron/cron_fire.h"
#include "kernel/cron/cron_script.h"
#include "kernel/kernel_fixture.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using types::CronAction;
using types::CronDeliveryTarget;
using types::CronJob;
using types::CronSchedule;

class CronFireTest : public KernelTest {
 protected:
  // A one-shot agent-turn job due one second from now, added to the store.
  types::CronJobId add_due_job(const types::RadurId& radur, std::vector<CronDeliveryTarget> targets = {},
                               std::string message = "Check the overnight alerts") {
    CronJob job;
    job.id = types::CronJobId::random();
    job.radur_id = radur;
    job.name = "morning check";
    job.schedule.value = CronSchedule::At{core::now_utc() + 1s};
    job.action.value = CronAction::RadurTurn{.message = std::move(message)};
    job.delivery_targets = std::move(targets);
    job.created_at = core::now_utc();
    auto id = kernel_->cron().add_job(job, true);
    EXPECT_TRUE(id) << id.error().display();
    std::this_thread::sleep_for(1100ms);
    return id ? *id : job.id;
  }

  bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 600; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return done();
  }
};

TEST_F(CronFireTest, ADueTurnRunsInTheCronSessionAndDeliversItsReply) {
  const auto radur = spawn();
  server_.enqueue_chat("All quiet.");
  server_.enqueue_chat("Title");
  const auto id = add_due_job(radur, {CronDeliveryTarget{CronDeliveryTarget::LocalFile{"reports/alerts.md", true}}});
  kernel::cron::fire_due_jobs(*kernel_);

  // A one-shot job leaves the store once its outcome is recorded.
  ASSERT_TRUE(wait_until([&] { return !kernel_->cron().get_job(id).has_value(); }));
  ASSERT_FALSE(server_.turn_requests().empty());
  EXPECT_EQ(last_user_text(server_.turn_requests()[0]).find("Check the overnight alerts") != std::string::npos, true);
  const auto session = kernel_->memory_substrate()->get_session(types::SessionId::for_channel(radur, "cron"));
  ASSERT_TRUE(session && *session);
  EXPECT_FALSE((*session)->messages.empty());
  const fs::path workspace = *kernel_->radur_registry().get(radur)->manifest.workspace;
  // The delivery appends to the file, so it may exist a moment before it holds the line.
  const auto delivered = [&] { return core::read_file(workspace / "reports" / "alerts.md").value_or(""); };
  ASSERT_TRUE(wait_until([&] { return !delivered().empty(); }));
  EXPECT_EQ(delivered(), "All quiet.\n");
}

// A job whose message begins with the silent marker runs on the text after
// it; its reply is still delivered, but leaves the cron session holding only
// the job's message and never reaches the canonical session.
TEST_F(CronFireTest, ASilentJobKeepsItsReplyOutOfTheHistory) {
  const auto radur = spawn();
  server_.enqueue_chat("Rotated the logs.");
  server_.enqueue_chat("Title");
  const auto id = add_due_job(radur, {CronDeliveryTarget{CronDeliveryTarget::LocalFile{"reports/logs.md", true}}},
                              "  [SILENT]   Rotate the logs  ");
  kernel::cron::fire_due_jobs(*kernel_);

  ASSERT_TRUE(wait_until([&] { return !kernel_->cron().get_job(id).has_value(); }));
  ASSERT_FALSE(server_.turn_requests().empty());
  const std::string asked = last_user_text(server_.turn_requests()[0]);
  EXPECT_NE(asked.find("Rotate the logs"), std::string::npos) << asked;
  EXPECT_EQ(asked.find("[SILENT]"), std::string::npos) << asked;
  const auto session = kernel_->memory_substrate()->get_session(types::SessionId::for_channel(radur, "cron"));
  ASSERT_TRUE(session && *session);
  ASSERT_FALSE((*session)->messages.empty());
  for (const auto& m : (*session)->messages) {
    EXPECT_NE(m.role, types::Role::Assistant) << m.content.text_content();
  }
  auto canonical = kernel_->memory_substrate()->canonical_context(radur, std::nullopt);
  ASSERT_TRUE(canonical) << canonical.error().display();
  EXPECT_TRUE(canonical->messages.empty());
  const fs::path workspace = *kernel_->radur_registry().get(radur)->manifest.workspace;
  const auto delivered = [&] { return core::read_file(workspace / "reports" / "logs.md").value_or(""); };
  ASSERT_TRUE(wait_until([&] { return !delivered().empty(); }));
  EXPECT_EQ(delivered(), "Rotated the logs.\n");
}

TEST_F(CronFireTest, ASuspendedAgentIsSkippedAndAOneShotJobRemoved) {
  const auto radur = spawn();
  (void)kernel_->radur_registry().set_state(radur, types::RadurState::Suspended);
  ASSERT_EQ(kernel_->radur_registry().get(radur)->state, types::RadurState::Suspended);
  const auto id = add_due_job(radur);
  kernel::cron::fire_due_jobs(*kernel_);
  EXPECT_FALSE(kernel_->cron().get_job(id).has_value());
  EXPECT_TRUE(server_.turn_requests().empty());
}

TEST_F(CronFireTest, ThePersistentCronSessionIsCutToItsMessageCap) {
  boot_kernel("cron_session_max_messages = 4\n");
  const auto radur = spawn();
  memory::Session session;
  session.id = types::SessionId::for_channel(radur, "cron");
  session.radur_id = radur;
  for (int i = 0; i < 10; ++i) session.push_message(types::Message::user("message " + std::to_string(i)));
  ASSERT_TRUE(kernel_->memory_substrate()->save_session(session));
  kernel::cron::cron_prune_session(*kernel_, radur, "job");
  const auto kept = kernel_->memory_substrate()->get_session(session.id);
  ASSERT_TRUE(kept && *kept);
  ASSERT_EQ((*kept)->messages.size(), 4u);
  EXPECT_EQ((*kept)->messages.front().content.text_content(), "message 6");
  EXPECT_EQ(kernel::cron::cron_session_size(*kernel_, radur).first, 4u);
}

TEST(CronScriptGate, OnlyAnObjectSayingFalseOnTheLastLineKeepsTheAgentAsleep) {
  const std::pair<std::string_view, bool> outputs[] = {
      {"{\"wakeRadur\": false}\n\n  \n", false},
      {"{\"wakeRadur\": false}\nmore text", true},
      {"{\"wakeRadur\": \"false\"}", true},
      {"[false]", true},
      {"", true},
      {"checked 3 queues\r\n{\"wakeRadur\": true, \"note\": 1}\r\n", true},
  };
  for (const auto& [output, wake] : outputs) EXPECT_EQ(kernel::cron::wake_decision(output), wake) << output;

  TempDir dir;
  auto script = [&](std::string name, std::string body) {
    const fs::path path = dir.path() / name;
    write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  };
  EXPECT_FALSE(kernel::cron::cron_script_wake_gate("j", script("quiet.sh", "echo '{\"wakeRadur\": false}'\n"), {}));
  EXPECT_TRUE(kernel::cron::cron_script_wake_gate("j", script("fails.sh", "echo '{\"wakeRadur\": false}'\nexit 1\n"), {}));
  EXPECT_TRUE(kernel::cron::cron_script_wake_gate("j", (dir.path() / "missing.sh").string(), {}));
  // Only PATH and HOME reach the script.
  ScopedEnv secret{{"CRON_GATE_SECRET", "x"}};
  EXPECT_FALSE(kernel::cron::cron_script_wake_gate(
      "j", script("env.sh", "if [ -z \"$CRON_GATE_SECRET\" ]; then echo '{\"wakeRadur\": false}'; fi\n"), dir.path()));
}

}  // namespace
}  // namespace corvexa::testing
