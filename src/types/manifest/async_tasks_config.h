#pragma once

#include <cstdint>
#include <optional>

#include "core/serde/describe.h"

namespace corvexa::types {

// An agent's settings for its asynchronous tasks (the manifest key
// `async_tasks`, always present). The record only carries them; how the
// kernel's task tracking applies them is its own. A plain value.
struct AsyncTasksConfig {
  // The default time-out of the agent's asynchronous tasks; unset: none.
  std::optional<std::uint64_t> default_timeout_secs;
  // Whether a task that times out is notified. True unless set otherwise.
  bool notify_on_timeout = true;

  friend bool operator==(const AsyncTasksConfig&, const AsyncTasksConfig&) = default;
};

// Both keys always written: an unset time-out as null (nil) in JSON and
// MessagePack, left out of TOML.
constexpr auto serde_describe(serde::Tag<AsyncTasksConfig>) {
  using serde::field;
  return serde::record<AsyncTasksConfig>("AsyncTasksConfig",
                                         field("default_timeout_secs", &AsyncTasksConfig::default_timeout_secs),
                                         field("notify_on_timeout", &AsyncTasksConfig::notify_on_timeout))
      .defaults_from_record();
}

// An agent's override of the daemon-wide trajectory export switch (the
// manifest key `rl_export`, always present). Set, it decides for the agent in
// both directions; unset, the global `[rl_export]` switch decides. The export
// target always comes from the global section. A plain value.
struct RlExportOverride {
  std::optional<bool> enabled;

  friend bool operator==(const RlExportOverride&, const RlExportOverride&) = default;
};

// "enabled" only when set: an unset override is an empty table.
constexpr auto serde_describe(serde::Tag<RlExportOverride>) {
  return serde::record<RlExportOverride>("RlExportOverride",
                                         serde::field("enabled", &RlExportOverride::enabled).omit_if_none());
}

}  // namespace corvexa::types
