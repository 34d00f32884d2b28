#include "types/identity/ids.h"

#include <fmt/core.h>

#include "core/serde/codec.h"
#include "core/text.h"

namespace corvexa::types {
namespace {

constexpr std::string_view kRadurNamePrefix = "radur:";

// The version-5 UUID of the pieces joined without separators.
template <class... Pieces>
core::Uuid derive(const core::Uuid& name_space, const Pieces&... pieces) {
  std::string name;
  (name.append(pieces), ...);
  return core::Uuid::new_v5(name_space, name);
}

}  // namespace

RadurId RadurId::from_name(std::string_view name) {
  return RadurId(derive(kRadurNamespace, kRadurNamePrefix, name));
}

RadurId RadurId::from_hand_radur(std::string_view hand_id, std::string_view role,
                                 const std::optional<core::Uuid>& instance) {
  if (!instance) return RadurId(derive(kRadurNamespace, hand_id, ":", role));
  return RadurId(derive(kRadurNamespace, hand_id, ":", role, ":", instance->to_string()));
}

std::string RadurId::debug() const { return fmt::format("RadurId({})", to_string()); }

SessionId SessionId::for_channel(const RadurId& agent, std::string_view channel) {
  return SessionId(derive(kSessionNamespace, agent.to_string(), ":", core::to_lower(channel)));
}

SessionId SessionId::for_sender_scope(const RadurId& agent, std::string_view channel,
                                      std::optional<std::string_view> sender) {
  const std::optional<std::string> scope = compose_sender_scope(channel, sender);
  return for_channel(agent, scope ? std::string_view(*scope) : channel);
}

SessionId SessionId::for_cron_fire(const RadurId& agent, std::string_view scope) {
  return SessionId(derive(kCronFireNamespace, agent.to_string(), ":", core::to_lower(scope)));
}

SessionId SessionId::for_trigger_fire(const RadurId& agent, const core::Uuid& key, core::Timestamp fired_at) {
  return SessionId(derive(kTriggerFireNamespace, agent.to_string(), ":", key.to_string(), ":",
                          core::format_rfc3339_nanos(fired_at)));
}

SessionId SessionId::for_trigger_key_fire(const RadurId& agent, std::string_view key, core::Timestamp fired_at) {
  return SessionId(derive(kTriggerKeyFireNamespace, agent.to_string(), ":", core::to_lower(key), ":",
                          core::format_rfc3339_nanos(fired_at)));
}

UserId UserId::from_name(std::string_view name) { return UserId(core::Uuid::new_v5(kUserNamespace, name)); }

std::optional<std::string> compose_sender_scope(std::string_view channel, std::optional<std::string_view> sender) {
  if (channel.empty()) return std::nullopt;
  if (sender && !sender->empty()) return fmt::format("{}:{}", channel, *sender);
  return std::string(channel);
}

std::optional<std::string> derived_filter_user_id(std::optional<std::string_view> user) {
  if (!user) return std::nullopt;
  return UserId::from_name(*user).to_string();
}

std::string avatar_id(std::string_view name) { return UserId::from_name(name).to_string(); }

std::expected<void, CorvexaError> validate_radur_name(std::string_view name) {
  if (!name.starts_with(kReservedRadurNamePrefix)) return {};
  return std::unexpected(CorvexaError::invalid_input(fmt::format(
      "Radur name {} uses reserved namespace '_operator:' (operator-node synthetic names — see #4980)",
      core::quote_escaped(name))));
}

}  // namespace corvexa::types

namespace corvexa::core::serde::detail {

bool read_uuid_identifier(const Value& v, core::Uuid& out, ReadContext& ctx) {
  if (ctx.source() == Source::MessagePack) {
    if (v.kind() != Kind::Binary) return ctx.invalid_type(v, "16 bytes");
    const std::string& bytes = v.as_string();
    core::Uuid::Bytes raw;
    if (bytes.size() != raw.size()) return ctx.invalid_length(v, bytes.size(), "16 bytes");
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(bytes[i]);
    out = core::Uuid(raw);
    return true;
  }
  std::string_view text;
  if (!read_text(v, text, ctx)) return false;
  auto parsed = core::Uuid::parse(text);
  if (!parsed) return ctx.custom(v, parsed.error().display());
  out = *parsed;
  return true;
}

void write_uuid_identifier(const core::Uuid& id, Sink& sink) {
  if (!sink.prefers_binary()) return sink.string(id.to_string());
  const auto& bytes = id.bytes();
  sink.binary(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace corvexa::core::serde::detail
