// The kernel's side of the background work: a loop's tick reaching the agent
// through the send path, the named tasks of the background start, and the
// garbage-collection sweep.

#include <gtest/gtest.h>

#include <algorithm>

#include "kernel/background/background_lifecycle.h"
#include "kernel/background/docker_pool_reaper.h"
#include "kernel/background/proactive_triggers.h"
#include "kernel/events/trigger_engine.h"
#include "kernel/supervisor/background_start.h"
#include "kernel/kernel_fixture.h"
#include "memory/session/session.h"
#include "runtime/sandbox/container_pool.h"
#include "support/fake_docker.h"
#include "support/log_capture.h"

namespace corvexa::testing {
namespace {

using namespace std::chrono_literals;

class KernelBackgroundTest : public KernelTest {};

TEST_F(KernelBackgroundTest, ALoopTickReachesTheAgentAsAMessage) {
  const auto id = spawn();
  // The reply must be queued before the loop starts, since the first tick may call the provider at
  // once.
  server_.enqueue_chat("On it.");
  kernel_->start_background_for_radur(id, "helper", types::ScheduleMode{types::ScheduleMode::Continuous{1}});
  ASSERT_TRUE(server_.wait_for_requests(1, 30s));
  EXPECT_NE(server_.requests()[0].body.find("[AUTONOMOUS TICK] You are running in continuous mode."),
            std::string::npos);
  EXPECT_TRUE(kernel_->background_executor().has_loop(id));
  // The tick ran in the agent's session of the "autonomous" channel.
  const auto tick_session = types::SessionId::for_channel(id, "autonomous");
  // A failed read and a missing session both become an empty optional, so the wait below treats
  // them alike.
  const auto stored = [&] { return kernel_->memory_substrate()->get_session(tick_session).value_or(std::nullopt); };
  // The request reaching the server does not mean the turn has been stored, so the session is
  // polled for up to about 15 seconds (3000 x 5 ms).
  for (int i = 0; i < 3000 && !stored(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(stored());
  EXPECT_FALSE(stored()->messages.empty());

  // Shutdown ends the loop and waits for it.
  kernel_->shutdown();
  EXPECT_EQ(kernel_->background_executor().loop_count(), 0u);
}

TEST(ProactiveConditions, EachFormParsesToItsPatternOrToNothing) {
  using Kind = kernel::TriggerPattern::Kind;
  // Space around the condition and after the colon is dropped, and event names match in either
  // letter case; the event prefix itself must be lower case with no space before the colon. The
  // text after "memory:" keeps its case, because it is a pattern, and may be empty. An unknown
  // event or a missing colon gives no pattern; "all" is accepted as a bare word, but not with more
  // words after it.
  const struct {
    const char* condition;
    std::optional<kernel::TriggerPattern> pattern;
  } cases[] = {
      {"  ALL ", kernel::TriggerPattern{Kind::All, {}, std::nullopt}},
      {"event: System", kernel::TriggerPattern{Kind::System, {}, std::nullopt}},
      {"event:lifecycle", kernel::TriggerPattern{Kind::Lifecycle, {}, std::nullopt}},
      {"event:radur_spawned", kernel::TriggerPattern{Kind::RadurSpawned, "*", std::nullopt}},
      {"event:RADUR_TERMINATED", kernel::TriggerPattern{Kind::RadurTerminated, {}, std::nullopt}},
      {"event:memory_update", kernel::TriggerPattern{Kind::MemoryUpdate, {}, std::nullopt}},
      {"memory: User.*Pref", kernel::TriggerPattern{Kind::MemoryKeyPattern, "User.*Pref", std::nullopt}},
      {"memory:", kernel::TriggerPattern{Kind::MemoryKeyPattern, "", std::nullopt}},
      {"event:weather", std::nullopt},
      {"Event:system", std::nullopt},
      {"event :system", std::nullopt},
      {"memory", std::nullopt},
      {"all of them", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(kernel::parse_condition(c.condition), c.pattern) << c.condition;
}

// Three conditions given twice leave two triggers: the unreadable one is dropped, and the second
// start finds the others already there. Without that check, starting an agent again would multiply
// its alerts.
TEST_F(KernelBackgroundTest, AProactiveAgentsConditionsBecomeItsTriggersOnce) {
  const auto id = spawn();
  const types::ScheduleMode schedule{types::ScheduleMode::Proactive{{"event:lifecycle", "memory:todo.*", "nonsense"}}};
  kernel_->start_background_for_radur(id, "watcher", schedule);
  kernel_->start_background_for_radur(id, "watcher", schedule);
  const auto triggers = kernel_->trigger_engine().list_radur_triggers(id);
  ASSERT_EQ(triggers.size(), 2u);
  EXPECT_EQ(triggers[0].pattern.kind, kernel::TriggerPattern::Kind::Lifecycle);
  EXPECT_EQ(triggers[0].prompt_template,
            "[PROACTIVE ALERT] Condition 'event:lifecycle' matched: {{event}}. Review and take appropriate action. "
            "Radur: watcher");
  EXPECT_EQ(triggers[1].pattern.text, "todo.*");
  EXPECT_EQ(triggers[1].max_fires, 0u);
  // No loop runs: the triggers wake it.
  EXPECT_FALSE(kernel_->background_executor().has_loop(id));
  // They were saved with the engine.
  kernel::TriggerEngine reread(0, 1, kernel_->data_dir());
  // A second engine on the same data directory knows just what it loads from there, so this proves
  // the triggers were written and not merely held in memory.
  ASSERT_TRUE(reread.load());
  EXPECT_EQ(reread.list_radur_triggers(id).size(), 2u);
}

// Compares two routes to the same failure: send_message exposes the deferral in its error, and
// kernel_tick must return true exactly when such a deferral is there. A rate limit of 600 seconds
// gives 600000 ms and true; a 400 rejection carries none and gives false.
TEST_F(KernelBackgroundTest, ATickCountsAsRateLimitedExactlyWhenItsTurnCarriesADeferral) {
  struct Case {
    const char* name;
    std::function<void(FakeOpenAiServer&)> provider;
    std::optional<std::chrono::milliseconds> defer;  // of the turn's error; none: not rate-limited
  };
  const Case cases[] = {
      // A wait longer than the retry budget ends the retries at once and
      // becomes the deferral.
      {"rate limited", [](FakeOpenAiServer& s) { s.enqueue_rate_limited_run(8, "600"); }, 600000ms},
      {"rejected request",
       [](FakeOpenAiServer& s) { s.enqueue_provider_error(400, "bad request", "invalid_request_error"); },
       std::nullopt},
  };
  // Each agent talks to a provider of its own: a failure opens that
  // provider's circuit, and the next call would meet the circuit instead.
  std::vector<std::unique_ptr<FakeOpenAiServer>> providers;
  // Scripts a server first and then spawns an agent bound to it. The vector holds pointers, so
  // growing it does not move a server already in use, and the servers live until the test ends.
  const auto agent_failing_as = [&](const Case& c, const std::string& name) {
    providers.push_back(std::make_unique<FakeOpenAiServer>());
    c.provider(*providers.back());
    auto id = kernel_->spawn_radur(fake_agent_manifest(name, *providers.back()));
    EXPECT_TRUE(id) << id.error().display();
    return id ? *id : types::RadurId::random();
  };
  int n = 0;
  for (const auto& c : cases) {
    auto sent = kernel_->send_message(agent_failing_as(c, "sender-" + std::to_string(n)), "Hi");
    ASSERT_FALSE(sent) << c.name;
    EXPECT_EQ(sent.error().rate_limit_defer(), c.defer) << c.name << ": " << sent.error().display();
    // The counter moves on here, after both names have used it: sender-0 and ticker-0, then
    // sender-1 and ticker-1.
    const auto ticking = agent_failing_as(c, "ticker-" + std::to_string(n++));
    EXPECT_EQ(kernel::background::kernel_tick(kernel_, ticking, "tick", {}), c.defer.has_value()) << c.name;
  }
}

TEST_F(KernelBackgroundTest, BackgroundStartSpawnsTheSweepAndTheStaggeredStartWhenAnAgentHasALoop) {
  auto names = kernel_->start_background_agents();
  EXPECT_NE(std::ranges::find(names, kernel::supervisor::kGcSweep), names.end());
  for (const auto task : {kernel::supervisor::kHeartbeatMonitor, kernel::supervisor::kMeteringCleanup,
                          kernel::supervisor::kDbRetentionSweep, kernel::supervisor::kTaskQueueTtlSweep,
                          kernel::supervisor::kMemoryConsolidation}) {
    EXPECT_NE(std::ranges::find(names, task), names.end()) << task;
  }
  EXPECT_EQ(std::ranges::find(names, kernel::supervisor::kStaggeredStart), names.end());
  // The audit trail is pruned daily by default; its trim needs an interval.
  EXPECT_NE(std::ranges::find(names, kernel::supervisor::kAuditLogPruner), names.end());
  EXPECT_EQ(std::ranges::find(names, kernel::supervisor::kAuditRetentionTrim), names.end());

  auto looping = manifest("looper");
  looping.schedule = types::ScheduleMode{types::ScheduleMode::Periodic{"every 1h"}};
  const auto id = kernel_->spawn_radur(looping);
  ASSERT_TRUE(id);
  boot_kernel();  // a fresh kernel finds the agent registered
  names = kernel_->start_background_agents();
  EXPECT_NE(std::ranges::find(names, kernel::supervisor::kStaggeredStart), names.end());
  const auto started = [&] { return kernel_->background_executor().has_loop(*id); };
  // The loop may start after the call has returned, so it is polled for up to about 15 seconds.
  for (int i = 0; i < 3000 && !started(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(started());
}

TEST_F(KernelBackgroundTest, TheContainerReaperRunsOnlyWithTheSandboxEnabledAndDrainsThePoolAtShutdown) {
  const auto plain = kernel_->start_background_agents();
  EXPECT_EQ(std::ranges::find(plain, kernel::kDockerPoolReaper), plain.end());

  // Created before the boot, so that docker commands this kernel issues are recorded and can be
  // read back below.
  FakeDocker docker;
  boot_kernel("[docker]\nenabled = true\n");
  // The pool does not belong to the kernel alone, so it can be filled before the reaper starts and
  // still be examined after the kernel is gone.
  const auto& pool = runtime::sandbox::global_container_pool();
  pool->release({"c-pooled", "a", core::now_utc()}, {"/w", runtime::sandbox::PoolOwner::radur("a"), 7}, "a");
  const auto names = kernel_->start_background_agents();
  EXPECT_NE(std::ranges::find(names, kernel::kDockerPoolReaper), names.end());
  kernel_->shutdown();
  kernel_.reset();
  EXPECT_EQ(pool->size(), 0u);
  EXPECT_EQ(docker.calls_of("rm"), (std::vector<std::vector<std::string>>{{"rm", "-f", "c-pooled"}}));
}

TEST_F(KernelBackgroundTest, SweepDropsTheSessionsOfAgentsNoLongerRegistered) {
  const auto live = spawn();
  auto& sessions = kernel_->memory_substrate()->sessions();
  auto kept = memory::Session::create(live);
  auto orphan = memory::Session::create(types::RadurId::random());
  ASSERT_TRUE(sessions.save_session(kept));
  ASSERT_TRUE(sessions.save_session(orphan));

  LogCapture log;
  // At least one, since the sweep's total covers other kinds of leftovers too. The zero of the
  // second pass then shows that the first left nothing to count.
  EXPECT_GE(kernel_->gc_sweep(), 1u);
  EXPECT_TRUE(sessions.get_session(kept.id).value_or(std::nullopt).has_value());
  EXPECT_FALSE(sessions.get_session(orphan.id).value_or(std::nullopt).has_value());
  const std::string text = log.text();
  EXPECT_NE(text.find("Cleaned up orphan sessions"), std::string::npos);
  EXPECT_NE(text.find("GC sweep completed"), std::string::npos);

  // Nothing left to remove: the pass is silent.
  EXPECT_EQ(kernel_->gc_sweep(), 0u);
  EXPECT_EQ(log.count("GC sweep completed"), 1u);
}

TEST_F(KernelBackgroundTest, SweepAbortsTheListedTurnsOfAgentsGoneAndKeepsTheLiveOnes) {
  const auto live = spawn();
  auto& turns = kernel_->running_turns();
  kernel::RunningTurn gone_turn{"turn-gone", {}, {}, {}};
  // Taken before the move below, because gone_turn's contents cannot be relied on afterwards. The
  // copy shares its stop state with the listed turn, so it shows the abort even though the entry
  // itself is removed.
  const auto gone_abort = gone_turn.abort;
  turns.insert(kernel::RunningTurns::key_of(types::RadurId::random(), types::SessionId::random()), std::move(gone_turn));
  const auto live_key = kernel::RunningTurns::key_of(live, types::SessionId::random());
  turns.insert(live_key, kernel::RunningTurn{"turn-live", {}, {}, {}});
  EXPECT_EQ(kernel_->gc_sweep(), 1u);
  EXPECT_TRUE(gone_abort.stop_requested());
  EXPECT_EQ(turns.size(), 1u);
  // The count alone would not tell which of the two turns was dropped.
  EXPECT_EQ(turns.turn_id(live_key), "turn-live");
}

TEST_F(KernelBackgroundTest, SweepDropsTheHandlesOfEndedWatcherTasksOnly) {
  const auto live = spawn();
  kernel::WatcherTask ended, running;
  kernel_->register_radur_watcher(live, ended);
  kernel_->register_radur_watcher(live, running);
  // Marked after registering: the registered handle shares its state with this one, so the sweep
  // sees the change.
  ended.mark_finished();
  const std::size_t before = kernel_->gc_sweep();
  EXPECT_GE(before, 1u);
  EXPECT_EQ(kernel_->radur_watchers().running(live), 1u);
  EXPECT_FALSE(running.abort_requested());
  // The ended handle is gone: a second pass finds nothing of it.
  running.mark_finished();
  // Exactly one: had the first pass left the ended handle behind, this pass would count two.
  EXPECT_EQ(kernel_->gc_sweep(), 1u);
}

TEST_F(KernelBackgroundTest, SweepDropsIdleLocksOfAgentsGoneButKeepsHeldOnes) {
  const auto live = spawn();
  const auto gone = types::RadurId::random();
  // This second reference is what keeps the lock from being idle. Were its entry dropped, a later
  // caller would get a different lock and could run beside the waiter.
  auto held = kernel_->turn_locks().radur_lock(gone);  // a waiter holds this handle
  // The handles returned by these three calls are discarded at once, so their locks are idle. The
  // live agent's lock is kept all the same because its agent is registered, which leaves two to be
  // counted below.
  kernel_->turn_locks().radur_lock(types::RadurId::random());
  kernel_->turn_locks().radur_lock(live);
  kernel_->turn_locks().session_lock(types::SessionId::random());
  // The idle lock of the agent gone and the idle session lock.
  EXPECT_EQ(kernel_->gc_sweep(), 2u);
  EXPECT_EQ(kernel_->turn_locks().radur_lock(gone), held);
}

TEST_F(KernelBackgroundTest, SweepDropsTheTracesOfAgentsGoneAndKeepsTheNewestFifteen) {
  const auto live = spawn();
  // Ids are numbered from call-0 upward, oldest first, so those that remain show which end was
  // trimmed.
  auto traces_of = [](std::size_t count) {
    std::vector<types::DecisionTrace> list(count);
    for (std::size_t i = 0; i < count; ++i) list[i].tool_use_id = "call-" + std::to_string(i);
    return list;
  };
  const auto full = spawn("keeper");
  kernel_->turn_traces().record(live, traces_of(16));
  // Exactly at the limit, so nothing is trimmed, while the list of sixteen loses call-0.
  kernel_->turn_traces().record(full, traces_of(15));
  kernel_->turn_traces().record(types::RadurId::random(), traces_of(3));
  EXPECT_EQ(kernel_->gc_sweep(), 1u);  // the gone agent's list; trimming is not counted
  const auto kept = kernel_->turn_traces().of(live);
  ASSERT_EQ(kept.size(), 15u);
  EXPECT_EQ(kept.front().tool_use_id, "call-1");  // the oldest went
  EXPECT_EQ(kept.back().tool_use_id, "call-15");
  EXPECT_EQ(kernel_->turn_traces().of(full).size(), 15u);
}

}  // namespace
}  // namespace corvexa::testing
