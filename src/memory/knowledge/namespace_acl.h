#pragma once

// The per-user memory namespace guard: asked before every memory read, write
// and delete made on a user's behalf, and the redaction of PII from what that
// user may not see.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "types/memory/memory.h"
#include "types/policy/user_policy.h"

namespace corvexa::memory {

// A refused memory operation, carrying its one English text.
struct NamespaceGate {
  std::string reason;

  static NamespaceGate deny(std::string reason) { return NamespaceGate{std::move(reason)}; }
  const std::string& display() const { return reason; }
  friend bool operator==(const NamespaceGate&, const NamespaceGate&) = default;
};

// What replaces PII, and the metadata keys the redaction reads and sets.
inline constexpr std::string_view kPiiRedactionMarker = "[REDACTED:PII]";
inline constexpr std::string_view kTaintLabelsKey = "taint_labels";
inline constexpr std::string_view kRedactedKey = "redacted";

// One user's memory rules. The checks are pure functions of the rules and the
// namespace text; an immutable value, shared or copied freely and used from
// any thread.
class MemoryNamespaceGuard {
 public:
  explicit MemoryNamespaceGuard(types::UserMemoryAccess access) : access_(std::move(access)) {}

  // Refused for a namespace with a ".." step, or one that no readable pattern
  // matches (tried in order): "memory namespace '{ns}' is not readable for the
  // current user".
  std::expected<void, NamespaceGate> check_read(std::string_view name_space) const;
  // The same over the writable patterns ("... is not writable ...").
  std::expected<void, NamespaceGate> check_write(std::string_view name_space) const;
  // Deletion needs `delete_allowed` ("memory delete is not permitted for the
  // current user") and then write access to the namespace.
  std::expected<void, NamespaceGate> check_delete(std::string_view name_space) const;

  // Without `pii_access`: an item tagged "pii" in its "taint_labels" (a text,
  // or a list holding one, any ASCII case) has its whole content replaced by
  // the marker; any other item has the PII its text holds replaced. Changed
  // items get "redacted": true; others are left untouched. With `pii_access`
  // nothing changes.
  void redact_all(std::span<types::MemoryItem> items) const;

  const types::UserMemoryAccess& access() const { return access_; }

 private:
  types::UserMemoryAccess access_;
};

}  // namespace corvexa::memory
