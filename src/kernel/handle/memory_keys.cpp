#include "kernel/handle/memory_keys.h"

#include "kernel/send/manifest_helpers.h"

namespace corvexa::kernel {

using types::CorvexaError;

types::RadurId shared_memory_namespace() {
  // All bytes zero but the last.
  static const types::RadurId shared = *types::RadurId::parse("00000000-0000-0000-0000-000000000001");
  return shared;
}

std::expected<void, CorvexaError> reject_empty_key(std::string_view key) {
  if (key.empty()) return std::unexpected(CorvexaError::invalid_input("memory key must not be empty"));
  return {};
}

std::expected<void, CorvexaError> reject_peer_prefix_in_key(std::string_view key) {
  if (key.starts_with(kPeerKeyPrefix)) {
    return std::unexpected(CorvexaError::invalid_input("memory key '" + std::string(key) +
                                                       "' must not start with reserved 'peer:' prefix"));
  }
  return {};
}

std::expected<void, CorvexaError> reject_bad_peer_id(const std::optional<std::string>& peer_id) {
  if (peer_id && peer_id->empty()) {
    return std::unexpected(CorvexaError::invalid_input("peer_id must not be empty (ambiguous with global scope)"));
  }
  return {};
}

std::expected<types::RadurId, CorvexaError> require_radur_uuid(std::string_view radur_id) {
  if (radur_id.empty()) {
    return std::unexpected(CorvexaError::invalid_input("radur_id must be a valid UUID string, got empty string"));
  }
  auto id = types::RadurId::parse(radur_id);
  if (!id) {
    return std::unexpected(CorvexaError::invalid_input("invalid radur_id '" + std::string(radur_id) +
                                                       "': " + id.error().display()));
  }
  return *id;
}

std::expected<types::RadurId, CorvexaError> resolve_radur_id(const std::optional<std::string>& radur_id) {
  if (!radur_id) return shared_memory_namespace();
  return require_radur_uuid(*radur_id);
}

std::optional<std::string> peer_visible_key(std::string_view stored_key, const std::optional<std::string>& peer_id) {
  if (!peer_id) {
    if (stored_key.starts_with(kPeerKeyPrefix)) return std::nullopt;
    return std::string(stored_key);
  }
  const std::string prefix = std::string(kPeerKeyPrefix) + escape_peer_id(*peer_id) + ":";
  if (!stored_key.starts_with(prefix)) return std::nullopt;
  std::string rest(stored_key.substr(prefix.size()));
  auto again = peer_scoped_key(rest, peer_id);
  if (!again || *again != stored_key) return std::nullopt;
  return rest;
}

}  // namespace corvexa::kernel
