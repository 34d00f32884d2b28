#pragma once

// The naming rules of the agents' key-value memory: which keys and peer ids
// are refused, which namespace a call without an agent id works in, and
// which stored keys a caller (an agent, or a peer speaking to it) gets to
// see. Pure functions; any thread may call them.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "types/error.h"
#include "types/identity/ids.h"

namespace corvexa::kernel {

// The deprecated shared namespace 00000000-0000-0000-0000-000000000001: a
// call that names no agent works in it, and an agent's own read that finds
// nothing falls back to it.
types::RadurId shared_memory_namespace();

// The reserved beginning of every key stored for a peer ("peer:<escaped
// peer id>:<key>").
inline constexpr std::string_view kPeerKeyPrefix = "peer:";

// InvalidInput "memory key must not be empty".
std::expected<void, types::CorvexaError> reject_empty_key(std::string_view key);
// InvalidInput "memory key '{key}' must not start with reserved 'peer:'
// prefix" for a key beginning with the five bytes "peer:".
std::expected<void, types::CorvexaError> reject_peer_prefix_in_key(std::string_view key);
// InvalidInput "peer_id must not be empty (ambiguous with global scope)" for
// a present, empty peer id.
std::expected<void, types::CorvexaError> reject_bad_peer_id(const std::optional<std::string>& peer_id);
// The agent id of a UUID text: InvalidInput "radur_id must be a valid UUID
// string, got empty string", or "invalid radur_id '{text}': {parser error}".
std::expected<types::RadurId, types::CorvexaError> require_radur_uuid(std::string_view radur_id);
// The namespace of a call: the shared one without an agent id, else the
// agent's (require_radur_uuid).
std::expected<types::RadurId, types::CorvexaError> resolve_radur_id(const std::optional<std::string>& radur_id);
// A stored key as the caller sees it, or none when it is hidden from them:
// without a peer every key not beginning "peer:" as it is; with a peer only
// the keys stored under that peer's prefix, the prefix removed, and only
// when scoping the rest again gives back exactly the stored key.
std::optional<std::string> peer_visible_key(std::string_view stored_key, const std::optional<std::string>& peer_id);

}  // namespace corvexa::kernel
