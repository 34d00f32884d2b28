#pragma once

// The `[auto_reply]` section: whether the kernel's auto-reply engine answers
// inbound channel messages on its own, its concurrency and time-out limits,
// and the patterns that silence it for a message. The engine is built from
// the boot-time copy (kernel/send/auto_reply.h); a changed section takes
// effect after a restart. The configuration root still keeps the section as
// written; auto_reply_config_of reads this record from it.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/serde/describe.h"
#include "types/config/pending_sections.h"

namespace corvexa::types {

// A plain value inside the configuration snapshot.
struct AutoReplyConfig {
  bool enabled = false;
  std::uint64_t max_concurrent = 3;
  std::uint64_t timeout_secs = 120;
  // Replaced whole when given: a list in the file is never merged with
  // these.
  std::vector<std::string> suppress_patterns{"/stop", "/pause"};

  friend bool operator==(const AutoReplyConfig&, const AutoReplyConfig&) = default;
};

// Every key optional; every key is written.
constexpr auto serde_describe(serde::Tag<AutoReplyConfig>) {
  using serde::field;
  using R = AutoReplyConfig;
  return serde::record<R>("AutoReplyConfig",
                          field("enabled", &R::enabled).describe("Enable auto-reply engine. Default: false."),
                          field("max_concurrent", &R::max_concurrent).describe("Max concurrent auto-reply tasks. Default: 3."),
                          field("timeout_secs", &R::timeout_secs)
                              .describe("Default timeout per reply in seconds. Default: 120."),
                          field("suppress_patterns", &R::suppress_patterns)
                              .describe("Patterns that suppress auto-reply (e.g., \"/stop\", \"/pause\")."))
      .defaults_from_record();
}

// The record read from the section as written, or the reader's error text
// (a key of the wrong kind, a negative count). Unknown keys are skipped.
std::expected<AutoReplyConfig, std::string> auto_reply_config_of(const pending::AutoReplyConfig& raw);

}  // namespace corvexa::types
