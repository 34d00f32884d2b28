#pragma once

// Sections that switch and bound facilities agents use: `[prompt_intelligence]`
// (prompt versioning and experiments), `[canvas]` (sanitised HTML panels) and
// `[task_board]` (the shared task queue's sweeper and wakes). Plain values.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/serde/describe.h"

namespace corvexa::types {

struct PromptIntelligenceConfig {
  bool enabled = false;
  bool hash_prompts = true;  // kept for old files; the hash is always computed
  std::uint32_t max_versions_per_radur = 50;

  friend bool operator==(const PromptIntelligenceConfig&, const PromptIntelligenceConfig&) = default;
};

struct CanvasConfig {
  bool enabled = false;  // false: `canvas_present` is offered to no agent
  std::size_t max_html_bytes = 524288;
  std::vector<std::string> allowed_tags;  // empty: every safe tag

  friend bool operator==(const CanvasConfig&, const CanvasConfig&) = default;
};

// Every field is read live by its consumer.
struct TaskBoardConfig {
  std::uint64_t claim_ttl_secs = 600;  // 0: no global claim clock
  std::uint64_t sweep_interval_secs = 30;
  std::uint32_t max_retries = 0;  // 0: no limit
  bool assignee_wake = true;
  std::uint64_t pending_grace_secs = 60;  // 0: no reconcile wakes
  std::uint64_t wake_backoff_max_secs = 900;

  friend bool operator==(const TaskBoardConfig&, const TaskBoardConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<PromptIntelligenceConfig>) {
  using serde::field;
  using R = PromptIntelligenceConfig;
  return serde::record<R>("PromptIntelligenceConfig", field("enabled", &R::enabled),
                          field("hash_prompts", &R::hash_prompts),
                          field("max_versions_per_radur", &R::max_versions_per_radur))
      .defaults_from_record()
      .surplus_fewer_in_array();
}

constexpr auto serde_describe(serde::Tag<CanvasConfig>) {
  using serde::field;
  using R = CanvasConfig;
  return serde::record<R>("CanvasConfig", field("enabled", &R::enabled),
                          field("max_html_bytes", &R::max_html_bytes).expect_as("usize"),
                          field("allowed_tags", &R::allowed_tags))
      .defaults_from_record()
      .surplus_fewer_in_array();
}

constexpr auto serde_describe(serde::Tag<TaskBoardConfig>) {
  using serde::field;
  using R = TaskBoardConfig;
  return serde::record<R>("TaskBoardConfig", field("claim_ttl_secs", &R::claim_ttl_secs),
                          field("sweep_interval_secs", &R::sweep_interval_secs), field("max_retries", &R::max_retries),
                          field("assignee_wake", &R::assignee_wake), field("pending_grace_secs", &R::pending_grace_secs),
                          field("wake_backoff_max_secs", &R::wake_backoff_max_secs))
      .defaults_from_record()
      .surplus_fewer_in_array();
}

}  // namespace corvexa::types
