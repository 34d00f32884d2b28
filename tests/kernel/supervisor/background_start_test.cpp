/*
 * Exercises the start-up of background tasks from a fixed table of names. A test binds bodies to
 * names, calls `start` with a `KernelConfig`, and compares the returned names with those that
 * should have been spawned on the `Supervisor`, while a `LogCapture` shows the lines written on
 * the way. A name is spawned only if it has a body and both the configuration and its own
 * condition allow it. The functions that derive periods, providers and agent lists are called
 * directly, and the last fixture runs the session prune against an opened memory store.
 */
#include "kernel/supervisor/background_start.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/turn_fixture.h"

namespace corvexa::kernel::supervisor {
namespace {

using namespace std::chrono_literals;

// Binds every task of the table to a body that returns at once.
void bind_all(BackgroundStart& start) {
  // A failed `ASSERT_TRUE` returns from this helper only, so the calling test would go on with the
  // remaining names unbound.
  for (std::string_view name : start.names()) ASSERT_TRUE(start.bind(name, [](std::stop_token) {}));
}

// The comparison covers both the set of names and their order, so a task added to the table or
// moved within it has to be added or moved here too.
TEST(BackgroundStart, TheTableHoldsEveryNamedTaskInStartOrder) {
  core::ShutdownSignal signal;
  Supervisor supervisor(signal);
  BackgroundStart start(supervisor);
  // Only tasks that exist: the ones not built yet have no slot.
  const std::vector<std::string_view> expected{
      "background_agents_staggered_start", "heartbeat_monitor",     "inbox_watcher",
      "local_provider_probe",              "metering_cleanup",      "db_retention_sweep",
      "task_queue_ttl_sweep",              "audit_log_pruner",      "audit_retention_trim",
      "session_retention_cleanup",         "upload_cleanup",        "memory_consolidation",
      "memory_decay",                      "gc_sweep",              "docker_pool_reaper",
      "cron_scheduler"};
  EXPECT_EQ(start.names(), expected);
  // A name outside the table is refused with false rather than added, so the caller can notice a
  // misspelt name.
  EXPECT_FALSE(start.bind("no_such_task", [](std::stop_token) {}));
}

// The tasks are bound in another order than the table's: `session_retention_cleanup` comes before
// `inbox_watcher` and `metering_cleanup`. The result must still follow the table, which shows that
// the order of the `bind` calls has no influence.
TEST(BackgroundStart, OnlyBoundTasksWhoseConditionsHoldAreSpawnedInOrder) {
  core::ShutdownSignal signal;
  Supervisor supervisor(signal);
  BackgroundStart start(supervisor);
  std::atomic<int> metering_ticks{0};
  ASSERT_TRUE(start.bind("heartbeat_monitor", [](std::stop_token) {}));
  ASSERT_TRUE(start.bind("session_retention_cleanup", [](std::stop_token) {}));
  // The last argument is a condition of the binding itself. It answers false, so the task is left
  // out although it has a body.
  ASSERT_TRUE(start.bind("inbox_watcher", [](std::stop_token) {}, [] { return false; }));
  ASSERT_TRUE(start.bind_periodic("metering_cleanup", [&metering_ticks] { ++metering_ticks; }));
  ASSERT_TRUE(start.bind("gc_sweep", [](std::stop_token) {}));

  types::KernelConfig config;
  config.session.retention_days = 30;  // without cleanup hours: no retention task
  config.session.cleanup_interval_hours = 0;
  // Five tasks are bound and three remain: `inbox_watcher` falls to its own condition,
  // `session_retention_cleanup` to the zero cleanup interval.
  EXPECT_EQ(start.start(config), (std::vector<std::string>{"heartbeat_monitor", "metering_cleanup", "gc_sweep"}));
  EXPECT_TRUE(supervisor.stop_all().not_stopped.empty());
  EXPECT_EQ(metering_ticks.load(), 0);  // first run one period after the start
}

struct ConditionCase {
  const char* name;
  // A plain function pointer, so the lambdas in the case table cannot capture anything.
  void (*configure)(types::KernelConfig&);
  // Compared as a whole with what `start` returns, so several names would have to stand in table
  // order.
  std::vector<std::string> spawned;  // of the tasks below
};

// Only the three names in `checked` get a body. Tasks the default configuration would also allow
// therefore cannot show up in the result.
TEST(BackgroundStart, TheConfigurationDecidesTheConditionalTasks) {
  const std::vector<std::string> checked{"session_retention_cleanup", "memory_consolidation", "memory_decay"};
  const ConditionCase cases[] = {
      {"defaults", [](types::KernelConfig&) {}, {"memory_consolidation"}},
      {"peer network with a secret: no task of its own yet",
       [](types::KernelConfig& c) {
         c.network_enabled = true;
         c.network.shared_secret = "s3cret";
         // Consolidation is on by default, as the first case shows. Zero hours switches it off, so
         // that the expected list holds only what the case is about.
         c.memory.consolidation_interval_hours = 0;
       },
       {}},
      {"retention days without cleanup hours",
       [](types::KernelConfig& c) {
         c.session.retention_days = 30;
         c.session.cleanup_interval_hours = 0;
         c.memory.consolidation_interval_hours = 0;
       },
       {}},
      {"max sessions with cleanup hours",
       [](types::KernelConfig& c) {
         // The cleanup interval keeps its default here. The limit on sessions is thus enough to
         // start the cleanup, without any retention days being set.
         c.session.max_sessions_per_radur = 5;
         c.memory.consolidation_interval_hours = 0;
       },
       {"session_retention_cleanup"}},
      {"decay on",
       [](types::KernelConfig& c) {
         c.memory.decay.enabled = true;
         c.memory.consolidation_interval_hours = 0;
       },
       {"memory_decay"}},
      {"decay on with a zero interval",
       [](types::KernelConfig& c) {
         c.memory.decay.enabled = true;
         // A zero interval keeps the task from starting even though `enabled` is true.
         c.memory.decay.decay_interval_hours = 0;
         c.memory.consolidation_interval_hours = 0;
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::ShutdownSignal signal;
    Supervisor supervisor(signal);
    BackgroundStart start(supervisor);
    for (const auto& name : checked) ASSERT_TRUE(start.bind_periodic(name, [] {}));
    types::KernelConfig config;
    c.configure(config);
    EXPECT_EQ(start.start(config), c.spawned);
  }
}

TEST(BackgroundStart, TheAuditSectionDecidesTheTwoRetentionTasksAndTheirLines) {
  struct Case {
    const char* name;
    // An empty optional leaves the configuration's default in place, while 0 is written as a
    // value. The first case relies on this to show the default of 90 days, the second to switch
    // the pruner off with 0 days.
    std::optional<std::uint64_t> retention_days;
    std::optional<std::uint64_t> trim_interval_secs;
    std::vector<std::string> spawned;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"defaults", {}, {}, {"audit_log_pruner"}, {"Audit log pruning scheduled daily (retention_days=90)"}},
      {"unlimited days, trim every minute", 0, 60, {"audit_retention_trim"},
       {"Audit retention trim scheduled every 60s (per-action policy: 1 rules, max_in_memory=None)"}},
      {"trim interval 0", 30, 0, {"audit_log_pruner"}, {"Audit log pruning scheduled daily (retention_days=30)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture capture;
    core::ShutdownSignal signal;
    Supervisor supervisor(signal);
    BackgroundStart start(supervisor);
    ASSERT_TRUE(start.bind_periodic("audit_log_pruner", [] {}));
    ASSERT_TRUE(start.bind_periodic("audit_retention_trim", [] {}));
    types::KernelConfig config;
    if (c.retention_days) config.audit.retention_days = static_cast<std::uint32_t>(*c.retention_days);
    if (c.trim_interval_secs) {
      config.audit.retention.trim_interval_secs = *c.trim_interval_secs;
      // This single rule is the "1 rules" of the expected line. It is also set in the case with
      // trim interval 0, where no trim task starts, so a rule alone does not start one.
      config.audit.retention.retention_days_by_action = {{"ToolInvoke", 30}};
    }
    EXPECT_EQ(start.start(config), c.spawned);
    supervisor.stop_all();
    for (const auto& line : c.lines) EXPECT_EQ(capture.count(line), 1u) << capture.text();
  }
  types::AuditRetentionConfig huge;
  // As a signed 64-bit count of seconds this value would wrap to -1, so the period has to be
  // capped before the conversion.
  huge.trim_interval_secs = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(audit_trim_period(huge), std::chrono::seconds(kMaxTaskPeriodSecs));
}

TEST(BackgroundStart, StartLinesFollowTheTableAndThePeerNetworkLineNeedsOnlyTheFlag) {
  testing::LogCapture capture;
  core::ShutdownSignal signal;
  Supervisor supervisor(signal);
  BackgroundStart start(supervisor);
  bind_all(start);
  types::KernelConfig config;
  // The flag alone is set and no secret is given, yet the line about the peer network is expected.
  config.network_enabled = true;
  // Zero is not taken as "off": the monitor runs with an interval of 1s, and one warning names the
  // invalid value.
  config.heartbeat.check_interval_secs = 0;
  (void)start.start(config);
  supervisor.stop_all();

  const std::string log = capture.text();
  // These are offsets into one captured text, so comparing them gives the order in which the lines
  // were written.
  const auto heartbeat = log.find("Heartbeat monitor started (interval: 1s)");
  const auto upload = log.find("Image upload cleanup scheduled every 1 hour (TTL=24h)");
  const auto gc = log.find("In-memory GC sweep scheduled every 5 minutes");
  const auto network = log.find("KTW network enabled — peer discovery will use shared_secret from config");
  ASSERT_NE(heartbeat, std::string::npos) << log;
  EXPECT_LT(heartbeat, upload);
  EXPECT_LT(upload, gc);
  EXPECT_LT(gc, network);
  EXPECT_EQ(capture.count("[heartbeat] check_interval_secs = 0 is invalid"), 1u) << log;
  // The text breaks off after the comma: the memory days are held to 30 and the rest of the line
  // is left open.
  EXPECT_EQ(capture.count("DB retention sweep scheduled daily (memory=30d, "), 1u) << log;
}

TEST(BackgroundStart, AStepRunsInItsPlaceWhetherOrNotItsTaskIsBound) {
  core::ShutdownSignal signal;
  Supervisor supervisor(signal);
  BackgroundStart start(supervisor);
  std::vector<std::string> steps;
  // No task is bound in this test, so the step cannot depend on one being spawned. `steps` is read
  // without a lock right after `start`, which requires the step to have finished inside that call.
  ASSERT_TRUE(start.run_after("session_retention_cleanup", [&steps] { steps.push_back("prune"); }));
  EXPECT_FALSE(start.run_after("no_such_task", [] {}));
  (void)start.start(types::KernelConfig{});
  EXPECT_EQ(steps, std::vector<std::string>{"prune"});
  EXPECT_TRUE(supervisor.stop_all().not_stopped.empty());
}

TEST(BackgroundStart, DerivedValues) {
  types::HeartbeatTomlConfig heartbeat;
  heartbeat.check_interval_secs = 7;
  EXPECT_EQ(heartbeat_interval_secs(heartbeat), 7u);

  // The values 0 and 1 both give 60s, and from 2 on the number is used as it is, so 1 and 2 are
  // the two sides of the limit.
  EXPECT_EQ(local_probe_period(0), 60s);
  EXPECT_EQ(local_probe_period(1), 60s);
  EXPECT_EQ(local_probe_period(2), 2s);

  types::KernelConfig config;
  // Names are lowercased and duplicates merged: "Ollama" and "ollama" become one entry, and with
  // "LMStudio" three configured providers give two to probe.
  config.default_model.provider = "Ollama";
  config.fallback_providers.resize(2);
  config.fallback_providers[0].provider = "ollama";
  config.fallback_providers[1].provider = "LMStudio";
  EXPECT_EQ(probed_providers(config), (std::set<std::string>{"lmstudio", "ollama"}));
}

TEST(BackgroundStart, TheStaggeredStartTakesEnabledAgentsThatAreNotReactiveInListOrder) {
  std::vector<types::RadurEntry> registered(4);
  registered[0].name = "reactive";  // the default schedule
  registered[1].name = "periodic";
  registered[1].manifest.schedule.value = types::ScheduleMode::Periodic{"every 5m"};
  registered[2].name = "disabled";
  registered[2].manifest.schedule.value = types::ScheduleMode::Continuous{};
  // The continuous schedule would qualify, so the `enabled` flag is the only reason this agent is
  // left out.
  registered[2].manifest.enabled = false;
  registered[3].name = "continuous";
  registered[3].manifest.schedule.value = types::ScheduleMode::Continuous{};
  const auto agents = staggered_agents(registered);
  ASSERT_EQ(agents.size(), 2u);
  EXPECT_EQ(agents[0].name, "periodic");
  EXPECT_EQ(agents[0].id, registered[1].id);
  EXPECT_EQ(agents[1].name, "continuous");
}

TEST(BackgroundStart, StaggeredStartPausesAfterTheSecondAgentAndLogsTheCount) {
  testing::LogCapture capture;
  std::vector<StaggeredAgent> agents(3);
  for (std::size_t i = 0; i < agents.size(); ++i) agents[i].name = "agent" + std::to_string(i);
  std::vector<std::string> order;
  std::stop_source stop;
  EXPECT_EQ(run_staggered_start(agents, [&order](const StaggeredAgent& a) { order.push_back(a.name); },
                                stop.get_token(), 1ms),
            3u);
  EXPECT_EQ(order, (std::vector<std::string>{"agent0", "agent1", "agent2"}));
  EXPECT_NE(capture.text().find("Started 3 background agent loop(s) (staggered)"), std::string::npos);

  // Shutdown during a pause ends the walk.
  order.clear();
  // With pauses of an hour the test ends quickly only if there is none after the first agent and
  // the stop cuts short the one after the second. The callback starts agent0, then agent1, where
  // it requests the stop, and agent2 is never reached. The list had to be cleared first because
  // the stop depends on its size being 2.
  EXPECT_EQ(run_staggered_start(
                agents,
                [&](const StaggeredAgent& a) {
                  order.push_back(a.name);
                  if (order.size() == 2) stop.request_stop();
                },
                stop.get_token(), 1h),
            2u);
}

}  // namespace
}  // namespace corvexa::kernel::supervisor

namespace corvexa::kernel::supervisor {
namespace {

class StartupPruneTest : public testing::TurnTest<> {
 protected:
  // A fatal failure inside `open_memory` returns only from that function. The wrapper makes it
  // fatal for `SetUp` as well, so no test body runs without a store.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(open_memory()); }
};

TEST_F(StartupPruneTest, RemovesEachAgentsExcessSessionsAndCompactsOnlyWhenSomethingWent) {
  testing::LogCapture capture;
  const auto agent = types::RadurId::random();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(memory_->create_session(agent).has_value());

  types::SessionConfig off;
  // The default configuration sets no limit, so all three sessions stay.
  EXPECT_EQ(startup_session_prune(*memory_, off), 0u);

  types::SessionConfig keep_two;
  keep_two.max_sessions_per_radur = 2;
  keep_two.cleanup_interval_hours = 0;  // no periodic task: the start-up prune still runs
  // Three sessions with a limit of two leave one to remove. The second call finds two and removes
  // none, which shows that the prune can be repeated.
  EXPECT_EQ(startup_session_prune(*memory_, keep_two), 1u);
  EXPECT_EQ(startup_session_prune(*memory_, keep_two), 0u);
  EXPECT_EQ(memory_->count_sessions().value(), 2u);

  const std::string log = capture.text();
  // The capture spans all three prune calls. One occurrence of each line means that the two calls
  // that removed nothing wrote neither.
  EXPECT_EQ(capture.count("Startup session prune: removed 1 session(s)"), 1u) << log;
  EXPECT_EQ(capture.count("Running VACUUM after session prune"), 1u) << log;
}

}  // namespace
}  // namespace corvexa::kernel::supervisor
