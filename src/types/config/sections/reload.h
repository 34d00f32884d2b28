#pragma once

// The `[reload]` section: whether a reload asked for while the daemon runs
// may change the running daemon, and the debounce window of the watcher of
// config.toml. The mode that counts is the running configuration's, never
// the one of the file being read. A plain value.

#include <cstdint>

#include "core/serde/describe.h"

namespace corvexa::types {

// Off and Restart read, check and plan a reload but apply nothing; Hot and
// Hybrid apply what can change live and report the rest as needing a
// restart.
enum class ReloadMode : std::uint8_t { Off, Restart, Hot, Hybrid };

struct ReloadConfig {
  ReloadMode mode = ReloadMode::Hybrid;
  std::uint64_t debounce_ms = 500;

  // Whether a reload in this mode may change the running daemon.
  bool applies_changes() const { return mode == ReloadMode::Hot || mode == ReloadMode::Hybrid; }

  friend bool operator==(const ReloadConfig&, const ReloadConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<ReloadMode>) {
  return serde::enumeration<ReloadMode>("ReloadMode", {{ReloadMode::Off, "off"},
                                                       {ReloadMode::Restart, "restart"},
                                                       {ReloadMode::Hot, "hot"},
                                                       {ReloadMode::Hybrid, "hybrid"}});
}

constexpr auto serde_describe(serde::Tag<ReloadConfig>) {
  using serde::field;
  using R = ReloadConfig;
  return serde::record<R>("ReloadConfig", field("mode", &R::mode), field("debounce_ms", &R::debounce_ms))
      .defaults_from_record()
      .surplus_fewer_in_array();
}

}  // namespace corvexa::types
