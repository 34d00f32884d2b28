#pragma once

// Identifiers of agents, sessions and users, and the small rules that travel
// with them (reserved agent names, sender scopes, reserved sender metadata).
//
// Each identifier is one UUID: random (version 4) or derived from names
// (version 5) under a namespace of its own, so the same inputs give the same
// identifier on every run and machine. Stored data is keyed by the derived
// ids: the namespaces and name strings below must never change.
//
// Written forms: the hyphenated lower-case text in JSON and TOML (any standard
// UUID text is read), 16 raw bytes (bin) in MessagePack. Everything here is a
// plain value or a pure function, safe from any thread.

#include <array>
#include <compare>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/time.h"
#include "core/uuid.h"
#include "types/error.h"

namespace corvexa::core::serde {
class Value;
class ReadContext;
class Sink;
}  // namespace corvexa::core::serde

namespace corvexa::types {

// The namespaces of the derived identifiers.
inline constexpr core::Uuid kRadurNamespace{core::Uuid::Bytes{0x9b, 0x6a, 0xe3, 0x2d, 0x7a, 0x4f, 0x4c, 0x1e,
                                                              0x8d, 0x0f, 0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6}};
inline constexpr core::Uuid kSessionNamespace{core::Uuid::Bytes{0xa3, 0x4e, 0x7c, 0x01, 0x8f, 0x2b, 0x4d, 0x6a,
                                                                0x91, 0x5c, 0xd7, 0x3e, 0xf4, 0x0a, 0xb8, 0x52}};
inline constexpr core::Uuid kCronFireNamespace{core::Uuid::Bytes{0x7e, 0x91, 0x2c, 0x4f, 0xb5, 0xa3, 0x48, 0xd1,
                                                                 0xa0, 0x6c, 0xe2, 0x83, 0x1f, 0x57, 0xc4, 0x09}};
inline constexpr core::Uuid kTriggerFireNamespace{core::Uuid::Bytes{
    0xe1, 0xe3, 0x9b, 0x22, 0xc4, 0x16, 0x4e, 0x06, 0x93, 0xa5, 0x60, 0x65, 0x7b, 0x06, 0xe0, 0x03}};
inline constexpr core::Uuid kTriggerKeyFireNamespace{core::Uuid::Bytes{
    0x1c, 0xdd, 0x00, 0x42, 0x32, 0xfd, 0x4b, 0xac, 0x91, 0xb0, 0xb0, 0xee, 0xd5, 0xaf, 0x04, 0x04}};
// The ASCII text "CXAG_USER_NS_v5" followed by one byte of value 1.
inline constexpr core::Uuid kUserNamespace{core::Uuid::Bytes{'C', 'X', 'A', 'G', '_', 'U', 'S', 'E', 'R', '_',
                                                             'N', 'S', '_', 'v', '5', 0x01}};

// The prefix of the synthetic agent names of operator nodes.
inline constexpr std::string_view kReservedRadurNamePrefix = "_operator:";

// The metadata keys the kernel fills with the sender of each turn, in order.
inline constexpr std::array<std::string_view, 6> kReservedSenderMetadataKeys{
    "sender_user_id",     "sender_channel",      "sender_chat_id",
    "sender_chat_scope",  "sender_display_name", "sender_account_id",
};

// What the three identifier types share: one UUID, compared and hashed by its
// 16 bytes. `Self` makes each identifier a type of its own, so an agent id is
// never taken for a session id.
template <class Self>
class UuidIdentifier {
 public:
  // The nil UUID (what a reader starts from); use random() for a fresh id.
  constexpr UuidIdentifier() = default;
  constexpr explicit UuidIdentifier(const core::Uuid& uuid) : uuid_(uuid) {}

  // A random (version 4) identifier.
  static Self random() { return Self(core::Uuid::new_v4()); }
  // Any standard UUID text (32 digits, hyphenated, braced, "urn:uuid:"),
  // digits in either case; the error is the UUID parser's.
  static std::expected<Self, core::UuidError> parse(std::string_view text) {
    auto uuid = core::Uuid::parse(text);
    if (!uuid) return std::unexpected(uuid.error());
    return Self(*uuid);
  }

  const core::Uuid& uuid() const { return uuid_; }
  // The 36-character hyphenated lower-case form.
  std::string to_string() const { return uuid_.to_string(); }

  friend constexpr bool operator==(const UuidIdentifier&, const UuidIdentifier&) = default;
  friend constexpr auto operator<=>(const UuidIdentifier&, const UuidIdentifier&) = default;

 private:
  core::Uuid uuid_{};
};

// Hashes an identifier by its UUID (the std::hash of each identifier type).
struct UuidIdentifierHash {
  template <class Self>
  std::size_t operator()(const UuidIdentifier<Self>& id) const noexcept {
    return std::hash<core::Uuid>{}(id.uuid());
  }
};

// Identifies an agent.
class RadurId : public UuidIdentifier<RadurId> {
 public:
  using UuidIdentifier::UuidIdentifier;

  // The id of the agent spawned under `name`: "radur:" + name, unchanged.
  static RadurId from_name(std::string_view name);
  // The id of one agent role of a hand: hand id + ":" + role, then ":" and
  // the instance's text when an instance is given (no "radur:" prefix).
  static RadurId from_hand_radur(std::string_view hand_id, std::string_view role,
                                 const std::optional<core::Uuid>& instance);

  // The debugging form, "RadurId(<text form>)".
  std::string debug() const;
};

// Identifies a conversation session.
class SessionId : public UuidIdentifier<SessionId> {
 public:
  using UuidIdentifier::UuidIdentifier;

  // The agent's one session on `channel` ("webui", "cron", "radur_send:<key>"
  // ...): agent text + ":" + lower-cased channel, so channel names are
  // case-insensitive.
  static SessionId for_channel(const RadurId& agent, std::string_view channel);
  // The session of one sender on a channel: for_channel with the composed
  // sender scope (see compose_sender_scope); an empty channel ignores the
  // sender. The sender is lower-cased with the rest.
  static SessionId for_sender_scope(const RadurId& agent, std::string_view channel,
                                    std::optional<std::string_view> sender);
  // The fresh session of one cron-job fire: agent text + ":" + lower-cased
  // scope, where the scheduler passes "<job id>:<fire time>" with the time in
  // core::format_rfc3339_nanos form.
  static SessionId for_cron_fire(const RadurId& agent, std::string_view scope);
  // The fresh session of a trigger fire identified by a UUID: agent text +
  // ":" + key text + ":" + fire time (nine fraction digits). Nothing is
  // lower-cased.
  static SessionId for_trigger_fire(const RadurId& agent, const core::Uuid& key, core::Timestamp fired_at);
  // The same for a fire identified by a text key, which alone is lower-cased.
  static SessionId for_trigger_key_fire(const RadurId& agent, std::string_view key, core::Timestamp fired_at);
};

// Identifies a user: the value that reaches authorisation and audit entries.
class UserId : public UuidIdentifier<UserId> {
 public:
  using UuidIdentifier::UuidIdentifier;

  // The canonical id of a configured user name, hashed unchanged (no
  // trimming, no case folding: callers that trim do so first).
  static UserId from_name(std::string_view name);
};

// The sender scope of a turn: none for an empty channel; channel + ":" +
// sender for a non-empty sender; else the channel alone. The kernel stores it
// in the turn's metadata as "sender_chat_scope".
std::optional<std::string> compose_sender_scope(std::string_view channel, std::optional<std::string_view> sender);

// The text form of UserId::from_name of `user`, or nothing without a name
// (turns a user name into the id that audit entries carry).
std::optional<std::string> derived_filter_user_id(std::optional<std::string_view> user);

// The key of a user's avatar: the text form of UserId::from_name(name).
std::string avatar_id(std::string_view name);

// Refuses exactly the names that begin, byte for byte, with
// kReservedRadurNamePrefix (InvalidInput); every other name passes, the empty
// one included.
std::expected<void, CorvexaError> validate_radur_name(std::string_view name);

// Removes the reserved sender keys from a metadata map (text keys), whatever
// their values, so that neither a manifest nor a caller can forge the sender
// of a turn.
template <class Map>
void strip_reserved_sender_metadata(Map& metadata) {
  for (const std::string_view key : kReservedSenderMetadataKeys) metadata.erase(std::string(key));
}

}  // namespace corvexa::types

// The codec of the identifiers: text in JSON and TOML, a 16-byte bin in
// MessagePack (exactly 16 bytes are read there; a string is refused).
namespace corvexa::core::serde {

template <class T>
struct Codec;

namespace detail {
bool read_uuid_identifier(const Value& v, core::Uuid& out, ReadContext& ctx);
void write_uuid_identifier(const core::Uuid& id, Sink& sink);
}  // namespace detail

template <class T>
struct UuidIdentifierCodec {
  static bool read(const Value& v, T& out, ReadContext& ctx) {
    core::Uuid uuid;
    if (!detail::read_uuid_identifier(v, uuid, ctx)) return false;
    out = T(uuid);
    return true;
  }
  static void write(const T& v, Sink& sink) { detail::write_uuid_identifier(v.uuid(), sink); }
};

template <>
struct Codec<types::RadurId> : UuidIdentifierCodec<types::RadurId> {};
template <>
struct Codec<types::SessionId> : UuidIdentifierCodec<types::SessionId> {};
template <>
struct Codec<types::UserId> : UuidIdentifierCodec<types::UserId> {};

}  // namespace corvexa::core::serde

template <>
struct std::hash<corvexa::types::RadurId> : corvexa::types::UuidIdentifierHash {};
template <>
struct std::hash<corvexa::types::SessionId> : corvexa::types::UuidIdentifierHash {};
template <>
struct std::hash<corvexa::types::UserId> : corvexa::types::UuidIdentifierHash {};
