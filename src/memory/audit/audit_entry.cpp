#include "memory/audit/audit_entry.h"

#include <array>
#include <fmt/format.h>

#include "core/digest.h"
#include "core/text.h"

namespace corvexa::memory {

namespace {

constexpr std::array<std::string_view, 22> kActionNames = {
    "ToolInvoke",   "CapabilityCheck", "RadurSpawn",         "RadurKill",   "RadurMessage",     "MemoryAccess",
    "FileAccess",   "NetworkAccess",   "ShellExec",          "AuthAttempt", "WireConnect",      "ConfigChange",
    "DreamConsolidation", "UserLogin", "RoleChange",         "PermissionDenied", "BudgetExceeded", "RetentionTrim",
    "A2aDiscovered", "A2aTrusted",     "ChainReanchored",    "McpConnect",
};

constexpr char kSeparator = '\x1F';

std::string_view raw_bytes(const core::Uuid& id) {
  const auto& bytes = id.bytes();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The optional items both forms share.
void add_context_items(core::Sha256& sha, const AuditFields& f) {
  if (f.user_id) {
    sha.update(std::string_view("\x1Fuser_id="));
    sha.update(raw_bytes(*f.user_id));
  }
  if (f.channel) {
    sha.update(std::string_view("\x1F" "channel="));
    sha.update(*f.channel);
  }
}

void labelled(core::Sha256& sha, std::string_view label, std::string_view value) {
  sha.update(std::string_view(&kSeparator, 1));
  sha.update(label);
  sha.update(value);
}

}  // namespace

std::string_view audit_action_name(AuditAction action) { return kActionNames[static_cast<std::size_t>(action)]; }

std::string UnknownAuditAction::display() const { return "unknown audit action " + core::quote_escaped(text_); }

std::expected<AuditAction, UnknownAuditAction> parse_audit_action(std::string_view text) {
  for (std::size_t i = 0; i < kActionNames.size(); ++i) {
    if (kActionNames[i] == text) return static_cast<AuditAction>(i);
  }
  return std::unexpected(UnknownAuditAction(std::string(text)));
}

AuditFields AuditFields::of(const AuditEntry& e) {
  return {e.seq,     e.timestamp, e.radur_id, e.action, e.detail, e.outcome, e.user_id ? &*e.user_id : nullptr,
          e.channel ? &*e.channel : nullptr, e.prev_hash};
}

std::string compute_entry_hash(const AuditFields& f) {
  core::Sha256 sha;
  labelled(sha, "seq=", std::to_string(f.seq));
  labelled(sha, "timestamp=", f.timestamp);
  labelled(sha, "radur_id=", f.radur_id);
  labelled(sha, "action=", audit_action_name(f.action));
  labelled(sha, "detail=", f.detail);
  labelled(sha, "outcome=", f.outcome);
  add_context_items(sha, f);
  labelled(sha, "prev_hash=", f.prev_hash);
  return sha.hex_digest();
}

std::string compute_legacy_entry_hash(const AuditFields& f) {
  core::Sha256 sha;
  sha.update(std::to_string(f.seq));
  sha.update(f.timestamp);
  sha.update(f.radur_id);
  sha.update(audit_action_name(f.action));
  sha.update(f.detail);
  sha.update(f.outcome);
  add_context_items(sha, f);
  sha.update(f.prev_hash);
  return sha.hex_digest();
}

AuditEntry build_entry(std::uint64_t seq, std::string timestamp, std::string radur_id, AuditAction action,
                       std::string detail, std::string outcome, std::optional<core::Uuid> user_id,
                       std::optional<std::string> channel, std::string prev_hash) {
  AuditEntry e{seq,     std::move(timestamp), std::move(radur_id), action, std::move(detail), std::move(outcome),
               user_id, std::move(channel),   std::move(prev_hash), {}};
  e.hash = compute_entry_hash(AuditFields::of(e));
  return e;
}

std::expected<std::string, std::string> check_run(std::span<const AuditEntry> run, std::string_view base) {
  std::string expected(base);
  for (const auto& e : run) {
    if (e.prev_hash != expected) {
      return std::unexpected(
          fmt::format("chain break at seq {}: expected prev_hash {} but found {}", e.seq, expected, e.prev_hash));
    }
    const auto fields = AuditFields::of(e);
    if (auto current = compute_entry_hash(fields); current != e.hash) {
      if (compute_legacy_entry_hash(fields) != e.hash) {
        return std::unexpected(fmt::format("hash mismatch at seq {}: expected {} but found {}", e.seq, current, e.hash));
      }
    }
    expected = e.hash;
  }
  return expected;
}

}  // namespace corvexa::memory
