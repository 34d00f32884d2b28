/*
 * Checks how an agent's silence is judged and reported, using registry entries whose last activity
 * is set back from a fixed noon, so no test has to sleep. The first test asks check_agents for
 * bare verdicts; the next two drive HeartbeatMonitor, which remembers between ticks who is already
 * unresponsive, so its ticks must run in time order. Alerts and recoveries are read from captured
 * log lines. The last test resolves where an alert goes, without a monitor.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/time.h"
#include "kernel/background/heartbeat.h"
#include "support/log_capture.h"

namespace corvexa::kernel {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

// 2026-01-01 12:00 UTC.
const core::Timestamp kNoon = core::Timestamp(std::chrono::sys_days(std::chrono::year{2026} / 1 / 1)) + 12h;

// Describes an agent by the fields the heartbeat looks at. The defaults meet the conditions for
// being monitored (periodic, running, has handled a message), so a test names just the field it
// changes.
struct Agent {
  std::string name;
  types::ScheduleMode schedule = types::ScheduleMode{types::ScheduleMode::Periodic{"every 1h"}};
  types::RadurState state = types::RadurState::Running;
  bool processed = true;
  std::chrono::seconds silent{0};
  std::optional<types::AutonomousConfig> autonomous;
};

types::RadurId add(RadurRegistry& registry, const Agent& agent, core::Timestamp now = kNoon) {
  types::RadurEntry entry;
  entry.id = types::RadurId::random();
  entry.name = agent.name;
  entry.manifest.name = agent.name;
  entry.manifest.schedule = agent.schedule;
  entry.manifest.autonomous = agent.autonomous;
  entry.state = agent.state;
  entry.has_processed_message = agent.processed;
  entry.last_active = now - agent.silent;
  EXPECT_TRUE(registry.register_entry(entry));
  return entry.id;
}

types::AutonomousConfig autonomous(std::uint64_t interval, std::optional<std::uint32_t> timeout = std::nullopt) {
  types::AutonomousConfig section;
  section.heartbeat_interval_secs = interval;
  section.heartbeat_timeout_secs = timeout;
  return section;
}

// The limit is the agent's own timeout if set, else twice its interval, else the 60 given here,
// and silence must exceed it: 60s against 60 passes, 61s does not, and 21s against 2 x 10 does
// not. A zero interval gives a limit of zero. The expected list is in name order, not the order of
// registration.
TEST(Heartbeat, OnlyRunningScheduledAgentsThatHandledAMessageAreChecked) {
  RadurRegistry registry;
  add(registry, {.name = "reactive", .schedule = types::ScheduleMode{}, .silent = 500s});
  add(registry, {.name = "suspended", .state = types::RadurState::Suspended, .silent = 500s});
  add(registry, {.name = "idle", .processed = false, .silent = 500s});
  add(registry, {.name = "at-timeout", .silent = 60s});
  add(registry, {.name = "past-timeout", .silent = 61s});
  add(registry, {.name = "own-timeout", .silent = 61s, .autonomous = autonomous(30, 100)});
  add(registry, {.name = "twice-interval", .silent = 21s, .autonomous = autonomous(10)});
  add(registry, {.name = "zero-interval", .silent = 1s, .autonomous = autonomous(0)});
  std::vector<std::pair<std::string, bool>> seen;
  for (const auto& status : check_agents(registry, 60, kNoon)) seen.emplace_back(status.name, status.unresponsive);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"at-timeout", false},
                                                            {"own-timeout", false},
                                                            {"past-timeout", true},
                                                            {"twice-interval", true},
                                                            {"zero-interval", true}}));
}

TEST(Heartbeat, OneAlertPerEpisodeAndOneRecoveryLine) {
  RadurRegistry registry;
  const auto scout = add(registry, {.name = "scout", .silent = 95s});
  const types::KernelConfig config;
  HeartbeatMonitor monitor(60);
  LogCapture log;
  monitor.tick(registry, config, kNoon);
  monitor.tick(registry, config, kNoon + 30s);
  EXPECT_EQ(log.count("Radur is unresponsive"), 1u);
  EXPECT_EQ(heartbeat_alert_text("scout", 95), "Radur \"scout\" is unresponsive (inactive for 95s)");
  EXPECT_EQ(log.count("is unresponsive (inactive for 95s)"), 1u);
  EXPECT_TRUE(monitor.is_unresponsive(scout));

  // Activity at +40s makes the silence 10s at the next tick, under the limit of 60, so the episode
  // closes; the tick at +60s must not log the recovery again. At +200s the silence is 160s and a
  // second episode opens.
  registry.update(scout, [](types::RadurEntry& e) { e.last_active = kNoon + 40s; });
  monitor.tick(registry, config, kNoon + 50s);
  monitor.tick(registry, config, kNoon + 60s);
  EXPECT_EQ(log.count("Radur recovered from unresponsive state"), 1u);
  EXPECT_FALSE(monitor.is_unresponsive(scout));
  // Silent again: a new episode, a new alert.
  monitor.tick(registry, config, kNoon + 200s);
  EXPECT_EQ(log.count("Radur is unresponsive"), 2u);
}

// Both agents are 500s silent against a timeout of 10s, so the window alone decides who alerts.
// Noon lies inside 11:00-13:00; 13:00 itself is already outside, and the silence built up
// meanwhile counts at once.
TEST(Heartbeat, QuietHoursLeaveTheAgentAloneForTheTick) {
  RadurRegistry registry;
  auto section = autonomous(30, 10);
  section.quiet_hours = "11:00-13:00";
  const auto quiet = add(registry, {.name = "quiet", .silent = 500s, .autonomous = section});
  section.quiet_hours = "24:00-06:00";  // malformed: never quiet
  add(registry, {.name = "malformed", .silent = 500s, .autonomous = section});
  const types::KernelConfig config;
  HeartbeatMonitor monitor(60);
  LogCapture log;
  monitor.tick(registry, config, kNoon);
  EXPECT_FALSE(monitor.is_unresponsive(quiet));
  EXPECT_EQ(log.count("Radur is unresponsive"), 1u) << "only the malformed window alerts";
  monitor.tick(registry, config, kNoon + 1h);  // 13:00: the window has ended
  EXPECT_TRUE(monitor.is_unresponsive(quiet));
}

TEST(Heartbeat, TheAlertTargetComesFromTheSettingOrTheOwnersBinding) {
  types::KernelConfig config;
  types::UserConfig owner;
  owner.name = "root";
  owner.role = "owner";
  owner.channel_bindings["chat"] = " alice ";
  config.users.push_back(owner);
  struct Case {
    std::string_view setting;
    std::optional<types::AlertTarget> target;
    std::string_view warning;
  };
  // A bare channel name takes its recipient from the owner's binding, trimmed from " alice " to
  // "alice". A blank setting means no target and no warning.
  const Case cases[] = {
      {"mail:bob", types::AlertTarget{"mail", "bob"}, ""},
      {"chat", types::AlertTarget{"chat", "alice"}, ""},
      {"mail", std::nullopt, "names a channel with no recipient"},
      {":alice", std::nullopt, "names no channel"},
      {"   ", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    RadurRegistry registry;
    auto section = autonomous(30);
    section.heartbeat_channel = std::string(c.setting);
    const auto id = add(registry, {.name = "a", .autonomous = section});
    LogCapture log;
    EXPECT_EQ(heartbeat_alert_target(registry, config, id), c.target) << c.setting;
    // A case without a warning searches for the setting's name instead, so a log line that
    // mentions it fails the case.
    EXPECT_EQ(log.count(c.warning.empty() ? "heartbeat_channel" : c.warning), c.warning.empty() ? 0u : 1u)
        << c.setting;
  }
}

}  // namespace
}  // namespace corvexa::kernel
