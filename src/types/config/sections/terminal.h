#pragma once

// The `[terminal]` section: whether the web terminal exists, which origins
// and clients may open it, and its tmux multi-window mode.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/serde/describe.h"

namespace corvexa::types {

// A plain value inside the configuration snapshot.
struct TerminalConfig {
  bool enabled = true;
  std::vector<std::string> allowed_origins;  // "*" alone is the wildcard
  bool allow_remote = false;
  bool require_proxy_headers = false;  // also read as `trust_proxy_headers`
  bool allow_unauthenticated_remote = false;
  bool tmux_enabled = true;
  std::uint32_t max_windows = 16;
  std::optional<std::string> tmux_binary_path;  // none: looked up through PATH

  friend bool operator==(const TerminalConfig&, const TerminalConfig&) = default;
};

// Every key optional; `tmux_binary_path` is null in JSON and left out of
// TOML when unset; the former name is read, never written.
constexpr auto serde_describe(serde::Tag<TerminalConfig>) {
  using serde::field;
  using R = TerminalConfig;
  return serde::record<R>("TerminalConfig", field("enabled", &R::enabled),
                          field("allowed_origins", &R::allowed_origins), field("allow_remote", &R::allow_remote),
                          field("require_proxy_headers", &R::require_proxy_headers).alias("trust_proxy_headers"),
                          field("allow_unauthenticated_remote", &R::allow_unauthenticated_remote),
                          field("tmux_enabled", &R::tmux_enabled), field("max_windows", &R::max_windows),
                          field("tmux_binary_path", &R::tmux_binary_path))
      .defaults_from_record();
}

}  // namespace corvexa::types
