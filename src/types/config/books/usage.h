#pragma once

#include <cstdint>

#include "core/serde/describe.h"

namespace corvexa::types {

// The `[usage]` section: how many days of usage events the daily retention
// sweep keeps. It bounds every usage endpoint at once, since it prunes the
// underlying event table; 0 turns pruning off.
struct UsageConfig {
  std::uint32_t retention_days = 90;

  friend bool operator==(const UsageConfig&, const UsageConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<UsageConfig>) {
  using serde::field;
  return serde::record<UsageConfig>(
             "UsageConfig",
             field("retention_days", &UsageConfig::retention_days)
                 .describe("How many days of `usage_events` the daily retention sweep keeps. 0 disables pruning "
                           "entirely and the table grows without bound — only appropriate when an outside archival "
                           "job (for example a scheduled `GET /api/usage/export`) owns the rows' lifecycle."))
      .defaults_from_record()
      .surplus_fewer_in_array()
      .describe("Usage and metering retention configuration.\n\nThe daily sweep hard-deletes `usage_events` rows "
                "older than `retention_days`; because this is the retention of the underlying event table it "
                "bounds every `/api/usage` endpoint at once, not only the daily breakdown. Raising it grows the "
                "table roughly linearly with call volume, so a horizon of several years is a storage decision. "
                "Example: ```toml [usage] retention_days = 365 ```");
}

}  // namespace corvexa::types
