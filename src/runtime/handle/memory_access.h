#pragma once

// The role of the kernel that holds an agent's key-value memory and scopes a
// turn's memory to the user behind its sender. Key-value calls name the
// calling agent (none: the deprecated shared namespace) and, for a message
// from a chat peer, that peer, whose keys stay apart from everyone else's.
// The key-value defaults answer as a kernel without such a store would
// (Unavailable); the sender's rules decide and have no default.
// Threading: every operation may be called from any thread at once; the
// key-value operations block for their database work.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "memory/knowledge/namespace_acl.h"
#include "types/error.h"

namespace corvexa::runtime::handle {

class MemoryAccess {
 public:
  virtual ~MemoryAccess() = default;
  // Non-blocking; any thread. The memory rules of the user behind a
  // sender: none when no per-user restriction applies (no user accounts
  // configured, no sender, or a known user without memory rules); the
  // user's rules for a known user; rules that refuse every read and write
  // for a sender that names no configured user, or when the kernel cannot
  // be asked. Decides what a turn may see, so it has no default.
  virtual std::optional<memory::MemoryNamespaceGuard> memory_acl_for_sender(
      const std::optional<std::string>& sender_user_id, const std::optional<std::string>& sender_channel) = 0;

  // Blocking (database work); any thread but an I/O loop's.
  // Writes `value` under `key`. InvalidInput for an empty key, a key
  // beginning "peer:", an empty peer id, an agent id that is no UUID, or a
  // value over the size limit.
  virtual std::expected<void, types::CorvexaError> memory_store(std::string key, Json value,
                                                                const std::optional<std::string>& radur_id,
                                                                const std::optional<std::string>& peer_id) {
    (void)key, (void)value, (void)radur_id, (void)peer_id;
    return std::unexpected(unavailable());
  }
  // Blocking (database work); any thread but an I/O loop's.
  // The value under `key`, or none; the checks of memory_store.
  virtual std::expected<std::optional<Json>, types::CorvexaError> memory_recall(
      std::string_view key, const std::optional<std::string>& radur_id, const std::optional<std::string>& peer_id) {
    (void)key, (void)radur_id, (void)peer_id;
    return std::unexpected(unavailable());
  }
  // Blocking (database work); any thread but an I/O loop's.
  // Every key the caller sees, ascending.
  virtual std::expected<std::vector<std::string>, types::CorvexaError> memory_list(
      const std::optional<std::string>& radur_id, const std::optional<std::string>& peer_id) {
    (void)radur_id, (void)peer_id;
    return std::unexpected(unavailable());
  }
  // Blocking (database work); any thread but an I/O loop's.
  // At most `limit` keys the caller sees that begin with `prefix`, ascending.
  virtual std::expected<std::vector<std::string>, types::CorvexaError> memory_keys_with_prefix(
      std::string_view prefix, const std::optional<std::string>& radur_id, const std::optional<std::string>& peer_id,
      std::size_t limit) {
    (void)prefix, (void)radur_id, (void)peer_id, (void)limit;
    return std::unexpected(unavailable());
  }

 private:
  static types::CorvexaError unavailable() { return types::CorvexaError::unavailable("Key-value memory"); }
};

}  // namespace corvexa::runtime::handle
