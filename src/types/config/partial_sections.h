#pragma once

// Sections of config.toml whose full record is not built yet, with the keys
// that the configuration checks (clamping, warnings) read typed. Every other
// key is kept as read and written back unchanged. A typed key whose default
// belongs to the section's own record is optional here: absent stays absent,
// and the checks leave it alone.

#include <cstdint>
#include <optional>
#include <string>

#include "core/serde/describe.h"
#include "core/serde/ordered_map.h"
#include "core/serde/value.h"
#include "types/config/sections/web.h"

namespace corvexa::types {

// `[browser]`.
struct BrowserConfig {
  std::optional<std::uint64_t> timeout_secs;
  std::optional<std::uint64_t> max_sessions;
  serde::OrderedMap<serde::Value> other;
  friend bool operator==(const BrowserConfig&, const BrowserConfig&) = default;
};

// `[triggers]`.
struct TriggersConfig {
  std::optional<std::uint64_t> max_per_event;
  std::optional<std::uint64_t> max_depth;
  std::optional<std::uint64_t> max_workflow_secs;
  // Seconds between two fires of a trigger without its own cooldown.
  std::optional<std::uint64_t> cooldown_secs;
  serde::OrderedMap<serde::Value> other;
  friend bool operator==(const TriggersConfig&, const TriggersConfig&) = default;
};

// `[network]`: the peer network; `shared_secret` is empty when unset.
struct NetworkConfig {
  std::string shared_secret;
  serde::OrderedMap<serde::Value> other;
  friend bool operator==(const NetworkConfig&, const NetworkConfig&) = default;
};

// `[tts]`: `output_format` is the audio format speech is converted to.
struct TtsConfig {
  std::optional<std::string> output_format;
  serde::OrderedMap<serde::Value> other;
  friend bool operator==(const TtsConfig&, const TtsConfig&) = default;
};

// Declarations: typed keys first, left out when absent or empty, then the
// kept keys.
namespace partial_detail {
template <class R, class... Fs>
constexpr auto section(std::string_view name, Fs... fields) {
  return serde::record<R>(name, fields..., serde::catch_all(&R::other)).defaults_from_record();
}
}  // namespace partial_detail

constexpr auto serde_describe(serde::Tag<BrowserConfig>) {
  using serde::field;
  using R = BrowserConfig;
  return partial_detail::section<R>("BrowserConfig", field("timeout_secs", &R::timeout_secs).omit_if_none(),
                                    field("max_sessions", &R::max_sessions).omit_if_none());
}
constexpr auto serde_describe(serde::Tag<TriggersConfig>) {
  using serde::field;
  using R = TriggersConfig;
  return partial_detail::section<R>("TriggersConfig", field("max_per_event", &R::max_per_event).omit_if_none(),
                                    field("max_depth", &R::max_depth).omit_if_none(),
                                    field("max_workflow_secs", &R::max_workflow_secs).omit_if_none(),
                                    field("cooldown_secs", &R::cooldown_secs).omit_if_none());
}
constexpr auto serde_describe(serde::Tag<NetworkConfig>) {
  using R = NetworkConfig;
  return partial_detail::section<R>("NetworkConfig", serde::field("shared_secret", &R::shared_secret).omit_if_empty());
}
constexpr auto serde_describe(serde::Tag<TtsConfig>) {
  using R = TtsConfig;
  return partial_detail::section<R>("TtsConfig", serde::field("output_format", &R::output_format).omit_if_none());
}

}  // namespace corvexa::types
