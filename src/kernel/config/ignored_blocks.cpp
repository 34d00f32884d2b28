#include "kernel/config/ignored_blocks.h"

#include <fmt/format.h>

#include "core/log.h"
#include "types/config/config_keys.h"

namespace corvexa::kernel {

void warn_ignored_blocks(const serde::Value& document, std::string_view when) {
  using core::log::Level;
  for (const auto& [radur, key] : types::detect_misplaced_per_radur_overrides(document)) {
    core::log::event(Level::Warn,
                     fmt::format("[agents.{0}.{1}] in config.toml is ignored{2}; per-agent overrides live in "
                                 "{{workspace}}/radur.toml's top-level [{1}] block (or the [agents.{0}] section of "
                                 "a HAND.toml), not in config.toml — see #5476",
                                 radur, key, when),
                     {{"radur", radur}, {"key", key}});
  }
  for (const std::string& channel : types::detect_legacy_channel_blocks(document)) {
    core::log::event(Level::Warn,
                     fmt::format("[channels.{}] in config.toml is ignored{}: in-process channels migrated to "
                                 "out-of-process sidecars. Re-add it under [[sidecar_channels]] (Dashboard → "
                                 "Channels → Add, or hand-edit config.toml) and install the sidecar SDK ('pip "
                                 "install corvexa-sdk') — see docs/architecture/sidecar-channels.md",
                                 channel, when),
                     {{"channel", channel}});
  }
}

}  // namespace corvexa::kernel
