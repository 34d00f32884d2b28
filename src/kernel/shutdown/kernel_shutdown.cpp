// The kernel's orderly stop. Every step runs even when an earlier one
// failed: a failure is logged (and, for the agents, counted) and the next
// step follows. Steps of services the kernel does not hold yet (browser
// sessions) keep their place in the order as empty steps, so the order stays
// visible where they will be filled in.

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "kernel/mcp/mcp_subsystem.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/workflow/workflow_engine.h"
#include "runtime/tools/process/process_tools.h"

namespace corvexa::kernel {

namespace {

using core::log::Level;

// A passive checkpoint folds the write-ahead log back into the database
// without waiting for readers, so the next start opens a short log.
void checkpoint_database(const memory::MemorySubstrate& memory) {
  auto connection = memory.pool()->get();
  if (!connection) {
    core::log::event(Level::Warn, "WAL checkpoint failed: " + connection.error().display());
    return;
  }
  if (auto done = (*connection)->execute_batch("PRAGMA wal_checkpoint(PASSIVE);"); !done) {
    core::log::event(Level::Warn, "WAL checkpoint failed: " + done.error().display());
  }
}

struct SuspendCounts {
  std::uint64_t total_agents = 0;
  std::uint64_t state_failures = 0;
  std::uint64_t save_failures = 0;
};

// Records every agent as suspended, in the registry and in its stored row,
// so the next boot knows the stop was clean. One agent's failure does not
// keep the next one from being saved.
SuspendCounts suspend_and_save_agents(RadurRegistry& registry, const RadurStore& store) {
  SuspendCounts counts;
  for (const auto& entry : registry.list()) {
    ++counts.total_agents;
    const std::string radur_id = entry->id.to_string();
    if (!registry.set_state(entry->id, types::RadurState::Suspended)) {
      ++counts.state_failures;
      core::log::event(Level::Error,
                       "failed to set agent state to Suspended on shutdown: agent " + radur_id + " not found",
                       {{"radur_id", radur_id}});
    }
    const auto current = registry.get(entry->id);
    if (!current) continue;
    if (auto saved = store.save_radur(*current); !saved) {
      ++counts.save_failures;
      core::log::event(Level::Error, "failed to persist agent state on shutdown: " + saved.error().display(),
                       {{"radur_id", radur_id}});
    }
  }
  return counts;
}

}  // namespace

void CorvexaKernel::stop_turns() {
  shutdown_.request();
  workflows_->stop_accepting();
  running_.stop_all();
}

void CorvexaKernel::shutdown() {
  std::call_once(shutdown_once_, [this] {
    core::log::event(Level::Info, "Shutting down Corvexa kernel...");

    // Tell the rest of the daemon first, while everything still runs. Only
    // the bus hears it: triggers reacting to it would start turns that are
    // stopped a moment later. The source is a fresh identifier, since no
    // agent sends it.
    types::SystemPayload stopping;
    stopping.kind = types::SystemPayload::Kind::KernelStopping;
    event_bus().publish_sync(types::Event::make(types::RadurId::random(), types::EventTarget::system(), stopping));

    // From here on sends are refused, and every wait on the shutdown signal
    // (turns, supervised tasks, stream fan-out) ends.
    shutdown_.request();
    // Runs whose turns are stopped below stay as they stand, to be paused
    // for a resume once their threads have ended.
    workflows_->stop_accepting();
    // Work waiting for a command lane gives up; permits held stay valid.
    command_queue_->close();

    // Running turns: abort them, then wait for the turn threads.
    running_.stop_all();
    std::vector<TurnThread> threads;
    {
      std::lock_guard guard(threads_mutex_);
      threads.swap(turn_threads_);
    }
    for (auto& t : threads) {
      // A turn thread that drops the last handle of the kernel runs this
      // sequence itself; it cannot wait for its own end.
      if (t.thread.get_id() == std::this_thread::get_id()) t.thread.detach();
    }
    threads.clear();  // joins the rest

    // Background loops ended at the shutdown signal; their ticks in flight
    // are stopped with them. Wait for both.
    executor_.stop_all();

    // Supervised tasks: each gets the grace period to end.
    supervisor_.stop_all();
    // MCP servers: every stdio child goes with its connection.
    mcp_->close_all();

    // Outside resources: browser sessions (none are held yet), then the
    // agents' background processes. Nothing to release: no log line.
    if (const std::size_t killed = processes_->kill_all(); killed > 0) {
      core::log::event(Level::Info, "Closed browser sessions and killed managed processes for shutdown",
                       {{"killed", killed}});
    }

    // In-flight workflow runs are paused, so a restart finds them resumable
    // instead of running for ever.
    workflows_->drain_on_shutdown();

    if (memory_) checkpoint_database(*memory_);

    const SuspendCounts counts = suspend_and_save_agents(registry_, store_);
    if (counts.state_failures != 0 || counts.save_failures != 0) {
      core::log::event(Level::Error,
                       "Kernel shutdown completed with persistence errors — some agents may resume in stale state on "
                       "next boot. Inspect data/agents.* before restarting.",
                       {{"total_agents", counts.total_agents},
                        {"state_failures", counts.state_failures},
                        {"save_failures", counts.save_failures}});
    }
    core::log::event(Level::Info,
                     "Corvexa kernel shut down (" + std::to_string(registry_.list().size()) + " agents preserved)");
  });
}

}  // namespace corvexa::kernel
