#pragma once

// The kernel's event group: the event bus, the trigger engine, the agent
// scheduler's token ledger, the record of handed-out task wakes and the
// workflow runner that triggered workflow runs go through. Built once with
// the kernel; the kernel's event operations (kernel/events/kernel_events.cpp)
// use it.
//
// Threading: the members guard themselves; `wakes` and `workflow_runner`
// are guarded by `mutex`.

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "core/time.h"
#include "kernel/events/event_bus.h"
#include "kernel/events/trigger_engine.h"
#include "kernel/metering/radur_scheduler.h"

namespace corvexa::kernel {

// The publish depth of the current thread's chain of triggered events: none
// outside a publish and outside a dispatch task. Each trigger dispatch runs
// one level deeper than the event that fired it.
extern thread_local std::optional<std::uint32_t> t_publish_depth;
inline constexpr std::uint32_t kDefaultTriggerMaxDepth = 5;

// What the kernel keeps of the wakes handed to one agent for posted tasks.
struct TaskWakeRecord {
  std::set<std::string> woken_task_ids;
  std::uint32_t wake_streak = 0;
  core::Timestamp last_wake_at{};
};

// Runs one workflow with `input`: the run's id text, or the error's text.
// Set by whoever holds a workflow engine; without one a triggered workflow
// run fails with "workflow engine not available".
using WorkflowRunner = std::function<std::expected<std::string, std::string>(const std::string& workflow, std::string input)>;

struct EventSubsystem {
  EventSubsystem(std::uint64_t cooldown_secs, std::uint64_t max_per_event, const std::filesystem::path& data_dir)
      : triggers(cooldown_secs, max_per_event, data_dir) {}

  EventBus bus;
  TriggerEngine triggers;
  std::shared_ptr<RadurScheduler> scheduler = std::make_shared<RadurScheduler>();

  std::mutex mutex;
  std::unordered_map<types::RadurId, TaskWakeRecord> wakes;  // guarded by mutex
  WorkflowRunner workflow_runner;                            // guarded by mutex
};

}  // namespace corvexa::kernel
