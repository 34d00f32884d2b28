#pragma once

// One link of the hash-chained audit trail: the record, the closed list of
// audited action kinds, the exact bytes each entry's hash covers, and the
// walk that checks a run of stored entries. Plain values and pure functions;
// any thread may use them.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/uuid.h"

namespace corvexa::memory {

// The kind of an audited action, stored as its position in this list.
enum class AuditAction : std::uint8_t {
  ToolInvoke,
  CapabilityCheck,
  RadurSpawn,
  RadurKill,
  RadurMessage,
  MemoryAccess,
  FileAccess,
  NetworkAccess,
  ShellExec,
  AuthAttempt,
  WireConnect,
  ConfigChange,
  DreamConsolidation,
  UserLogin,
  RoleChange,
  PermissionDenied,
  BudgetExceeded,
  RetentionTrim,
  A2aDiscovered,
  A2aTrusted,
  ChainReanchored,
  McpConnect,
};

// The action's name ("ToolInvoke", ...): its display, database and hashed form.
std::string_view audit_action_name(AuditAction action);

// A text that names no action.
class UnknownAuditAction {
 public:
  explicit UnknownAuditAction(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  // "unknown audit action " and the text quoted with escapes.
  std::string display() const;

 private:
  std::string text_;
};

// Exact, case-sensitive match against the 22 names.
std::expected<AuditAction, UnknownAuditAction> parse_audit_action(std::string_view text);

// 64 "0" characters: the previous hash of the first entry ever written.
inline constexpr std::string_view kGenesisHash = "0000000000000000000000000000000000000000000000000000000000000000";

struct AuditEntry {
  std::uint64_t seq = 0;       // 0 for the first entry ever, then +1 each
  std::string timestamp;       // RFC 3339, UTC written "+00:00"
  std::string radur_id;        // an agent id, or "system" and the like
  AuditAction action = AuditAction::ToolInvoke;
  std::string detail;
  std::string outcome;
  std::optional<core::Uuid> user_id;
  std::optional<std::string> channel;
  std::string prev_hash;  // hash of the entry before, or kGenesisHash
  std::string hash;       // SHA-256 over the fields above, 64 lower-case hex digits

  friend bool operator==(const AuditEntry&, const AuditEntry&) = default;
};

// The fields an entry's hash covers, borrowed from the caller.
struct AuditFields {
  std::uint64_t seq = 0;
  std::string_view timestamp;
  std::string_view radur_id;
  AuditAction action = AuditAction::ToolInvoke;
  std::string_view detail;
  std::string_view outcome;
  const core::Uuid* user_id = nullptr;
  const std::string* channel = nullptr;
  std::string_view prev_hash;

  static AuditFields of(const AuditEntry& entry);
};

// The hash every entry is written with: each field behind the byte 0x1F and
// its label ("seq=", "timestamp=", ...); an absent user id or channel leaves
// out its item; the user id enters as its 16 raw bytes.
std::string compute_entry_hash(const AuditFields& fields);
// The older form some stored entries carry: the same values without
// separators and labels (except the user id and channel items). Only used to
// check stored entries.
std::string compute_legacy_entry_hash(const AuditFields& fields);

// The finished entry of those values, its hash computed.
AuditEntry build_entry(std::uint64_t seq, std::string timestamp, std::string radur_id, AuditAction action,
                       std::string detail, std::string outcome, std::optional<core::Uuid> user_id,
                       std::optional<std::string> channel, std::string prev_hash);

// Checks `run` (ascending seq) from `base`, the hash expected of its first
// entry's prev_hash. Answers the run's tip (the base for an empty run), or the
// first fault: "chain break at seq {}: expected prev_hash {} but found {}" or
// "hash mismatch at seq {}: expected {} but found {}". An entry passes when
// either the current or the legacy hash matches.
std::expected<std::string, std::string> check_run(std::span<const AuditEntry> run, std::string_view base);

}  // namespace corvexa::memory
