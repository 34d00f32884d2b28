#pragma once

// The `[audit]` section: how long the audit trail keeps its entries and
// where its external anchor file lives. Plain values.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/serde/describe.h"

namespace corvexa::types {

// `[audit.retention]`: the per-action trim of the audit window.
struct AuditRetentionConfig {
  std::optional<std::uint64_t> trim_interval_secs;           // none or 0: no trim task
  std::map<std::string, std::uint32_t> retention_days_by_action;  // action name to days
  std::optional<std::uint64_t> max_in_memory_entries;        // none or 0: no cap

  friend bool operator==(const AuditRetentionConfig&, const AuditRetentionConfig&) = default;
};

struct AuditConfig {
  std::uint32_t retention_days = 90;  // 0: unlimited
  std::optional<std::string> anchor_path;
  AuditRetentionConfig retention;

  // The anchor file: an absolute `anchor_path` as it stands, a relative one
  // under `data_dir`, else "audit.anchor" in `data_dir`.
  std::filesystem::path anchor_file(const std::filesystem::path& data_dir) const;

  friend bool operator==(const AuditConfig&, const AuditConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<AuditRetentionConfig>) {
  using serde::field;
  using R = AuditRetentionConfig;
  return serde::record<R>("AuditRetentionConfig", field("trim_interval_secs", &R::trim_interval_secs).omit_if_none(),
                          field("retention_days_by_action", &R::retention_days_by_action),
                          field("max_in_memory_entries", &R::max_in_memory_entries).omit_if_none())
      .defaults_from_record();
}

constexpr auto serde_describe(serde::Tag<AuditConfig>) {
  using serde::field;
  using R = AuditConfig;
  return serde::record<R>("AuditConfig", field("retention_days", &R::retention_days),
                          field("anchor_path", &R::anchor_path).omit_if_none(), field("retention", &R::retention))
      .defaults_from_record();
}

}  // namespace corvexa::types
