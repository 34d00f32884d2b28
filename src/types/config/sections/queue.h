#pragma once

#include <cstddef>
#include <cstdint>

#include "core/serde/describe.h"

namespace corvexa::types {

// The `[queue.concurrency]` table: how many pieces of work run at once on each
// lane of the agent command queue. Zero lanes and a zero fire timeout are read
// as written; the configuration's bounds step raises them afterwards
// (`KernelConfig::clamp_bounds`).
struct QueueConcurrencyConfig {
  std::size_t main_lane = 3;          // user messages
  std::size_t cron_lane = 2;          // scheduled jobs
  std::size_t subagent_lane = 3;      // child agents
  std::size_t trigger_lane = 8;       // event-trigger dispatches, across all agents
  std::size_t default_per_radur = 1;  // per-agent cap when a manifest sets none
  std::uint64_t trigger_fire_timeout_secs = 300;

  // The bounds step of this block: each lane and the per-agent cap that is 0
  // becomes 1, a fire timeout of 0 becomes the default 300. Nothing has an
  // upper bound.
  void clamp_bounds();

  friend bool operator==(const QueueConcurrencyConfig&, const QueueConcurrencyConfig&) = default;
};

// The default fire timeout, which the bounds step puts in place of 0.
inline constexpr std::uint64_t kDefaultTriggerFireTimeoutSecs = 300;

constexpr auto serde_describe(serde::Tag<QueueConcurrencyConfig>) {
  using serde::field;
  using R = QueueConcurrencyConfig;
  return serde::record<R>(
             "QueueConcurrencyConfig",
             field("main_lane", &R::main_lane).expect_as("usize").describe("Main lane concurrent limit (user messages)."),
             field("cron_lane", &R::cron_lane).expect_as("usize").describe("Cron lane concurrent limit (scheduled jobs)."),
             field("subagent_lane", &R::subagent_lane)
                 .expect_as("usize")
                 .describe("Subagent lane concurrent limit (child agents)."),
             field("trigger_lane", &R::trigger_lane)
                 .expect_as("usize")
                 .describe("Trigger lane concurrent limit — global cap on event-trigger (`TaskPosted`, "
                           "`MessageReceived`, …) dispatches in flight at the same time, across all agents. Acquired "
                           "BEFORE the per-agent semaphore so a single hot agent cannot starve the kernel. Default "
                           "`8`. `0` is rewritten to `1` by validation. Held as a machine-word count, the type of "
                           "the lane permits."),
             field("default_per_radur", &R::default_per_radur)
                 .expect_as("usize")
                 .describe("Default per-agent invocation cap when an agent's manifest does not set "
                           "`max_concurrent_invocations`. `1` reproduces the legacy per-agent-mutex serialization "
                           "that pre-existed this knob — change deliberately. `0` is rewritten to `1` by validation. "
                           "Held as a machine-word count so that it feeds the same permit counters as the lanes."),
             field("trigger_fire_timeout_secs", &R::trigger_fire_timeout_secs)
                 .describe("Per-fire timeout (seconds) for trigger dispatches. Bounds the duration a single fire "
                           "holds its `Lane::Trigger` and per-agent permits, preventing one stuck LLM call from "
                           "starving every other agent's triggers kernel-wide (issue #3446). `0` is rewritten to the "
                           "default by validation."))
      .defaults_from_record()
      .surplus_fewer_in_array()
      .describe("Per-lane concurrency limits for the command queue.");
}

// The `[queue]` section: depth limits, time-to-live and retention of the
// task queue, and the lane limits. A missing `[queue.concurrency]` table
// takes the whole default lane block whatever the rest of `[queue]` says.
struct QueueConfig {
  std::uint32_t max_depth_per_radur = 0;  // 0 = unlimited
  std::uint32_t max_depth_global = 0;     // 0 = unlimited
  std::uint64_t task_ttl_secs = 3600;     // 0 = unlimited
  QueueConcurrencyConfig concurrency;
  std::uint64_t task_queue_retention_days = 7;  // 0 = never pruned

  friend bool operator==(const QueueConfig&, const QueueConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<QueueConfig>) {
  using serde::field;
  using R = QueueConfig;
  return serde::record<R>(
             "QueueConfig",
             field("max_depth_per_radur", &R::max_depth_per_radur).describe("Max queue depth per agent (0 = unlimited)."),
             field("max_depth_global", &R::max_depth_global).describe("Max queue depth globally (0 = unlimited)."),
             field("task_ttl_secs", &R::task_ttl_secs)
                 .describe("Task TTL in seconds (unprocessed tasks expire, 0 = unlimited)."),
             field("concurrency", &R::concurrency).describe("Per-lane concurrency limits."),
             field("task_queue_retention_days", &R::task_queue_retention_days)
                 .describe("How many days to keep `completed` / `failed` / `cancelled` rows in `task_queue` before "
                           "the periodic retention sweep hard-deletes them. Default: 7. Set to 0 to disable pruning "
                           "(queue grows forever — #3466)."))
      .defaults_from_record()
      .surplus_fewer_in_array()
      .describe("Message queue configuration.\n\nControls queue depth limits and task TTL for the agent command "
                "queue.");
}

}  // namespace corvexa::types
