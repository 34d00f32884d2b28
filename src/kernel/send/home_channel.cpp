// Where an agent "lives": the first `[[sidecar_channels]]` entry that names
// it as its agent. Turns no chat message started (a finished asynchronous
// task waking the agent) run under that channel so that their answer can go
// back to it, while staying in the agent's own session.

#include "kernel/corvexa_kernel.h"

namespace corvexa::kernel {

namespace {

// The text under `key` of a channel entry; none when absent or not a text.
std::optional<std::string> text_field(const types::pending::SidecarChannelConfig& channel, std::string_view key) {
  const auto* value = channel.find(key);
  if (value == nullptr || value->kind() != core::serde::Kind::String) return std::nullopt;
  return value->as_string();
}

// The entry's agent name: `radur`, or the older key `default_radur`.
std::optional<std::string> channel_radur(const types::pending::SidecarChannelConfig& channel) {
  if (auto radur = text_field(channel, "radur")) return radur;
  return text_field(channel, "default_radur");
}

// The first entry whose agent is `name`, compared byte for byte.
const types::pending::SidecarChannelConfig* home_entry(const types::KernelConfig& config, std::string_view name) {
  for (const auto& channel : config.sidecar_channels) {
    if (channel_radur(channel) == name) return &channel;
  }
  return nullptr;
}

}  // namespace

std::optional<SenderContext> CorvexaKernel::resolve_radur_home_channel(const types::RadurId& radur) {
  const auto entry = registry_.get(radur);
  if (!entry) return std::nullopt;
  const auto config = config_snapshot();
  const auto* home = home_entry(*config, entry->name);
  if (home == nullptr) return std::nullopt;
  SenderContext sender;
  sender.channel = text_field(*home, "channel_type").value_or(text_field(*home, "name").value_or(""));
  sender.keep_radur_session = true;
  return sender;
}

std::optional<std::string> CorvexaKernel::resolve_radur_default_conversation(const types::RadurId& radur) {
  const auto entry = registry_.get(radur);
  if (!entry) return std::nullopt;
  const auto config = config_snapshot();
  const auto* home = home_entry(*config, entry->name);
  if (home == nullptr) return std::nullopt;
  auto conversation = text_field(*home, "default_conversation");
  if (!conversation || conversation->empty()) return std::nullopt;
  return conversation;
}

}  // namespace corvexa::kernel
