#pragma once

// Principals: who owns an artifact such as a workflow or a cron job, a user or
// a group. A principal carries no name: its id is derived from the name
// (version-5 UUID), so the same name always gives the same principal.
//
// Everything here is pure and may run on any thread, except that
// warn_once_unowned keeps one process-wide latch (thread-safe).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/serde/describe.h"
#include "core/uuid.h"

namespace corvexa::types {

enum class PrincipalKind : std::uint8_t { User, Group };

constexpr auto serde_describe(serde::Tag<PrincipalKind>) {
  return serde::enumeration<PrincipalKind>("PrincipalKind",
                                           {{PrincipalKind::User, "user"}, {PrincipalKind::Group, "group"}});
}

// The ASCII text "CXAG_GROUP_NS_5" followed by one byte of value 1: the
// namespace of group ids (user ids are UserId::from_name).
inline constexpr core::Uuid kGroupNamespace{core::Uuid::Bytes{'C', 'X', 'A', 'G', '_', 'G', 'R', 'O', 'U', 'P',
                                                              '_', 'N', 'S', '_', '5', 0x01}};

// Why a principal spec could not be read.
struct PrincipalSpecError {
  enum class Kind : std::uint8_t { Empty, UnknownKind };
  Kind kind = Kind::Empty;
  std::string kind_word;  // the word found before the colon (UnknownKind)

  // "principal spec is empty", or "unknown principal kind `{word}`: expected
  // `user:<name>` or `group:<name>`".
  std::string display() const;
  friend bool operator==(const PrincipalSpecError&, const PrincipalSpecError&) = default;
};

struct Principal {
  PrincipalKind kind = PrincipalKind::User;
  core::Uuid id;

  static Principal user(std::string_view name);
  static Principal group(std::string_view name);

  // Reads the operator's form: "user:<name>", "group:<name>" or a bare name
  // (a user). Kind word and name are trimmed of white space; the name is
  // hashed byte for byte, without case folding, and may hold further colons.
  static std::expected<Principal, PrincipalSpecError> from_spec(std::string_view spec);

  // The canonical text: "user:" or "group:" and the hyphenated id.
  std::string canonical() const;

  friend bool operator==(const Principal&, const Principal&) = default;
};

// JSON and TOML: an object {"kind", "id"}, both required, other keys ignored;
// a string in its place fails to read.
constexpr auto serde_describe(serde::Tag<Principal>) {
  using serde::field;
  return serde::record<Principal>("Principal", field("kind", &Principal::kind), field("id", &Principal::id))
      .named_only_form();
}

inline constexpr std::string_view kInvalidOwnerWarning =
    "`owner` in radur.toml is not a valid principal spec (expected `user:<name>` or `group:<name>`); falling back "
    "to `default_owner`";

// On whose behalf a turn acts, first match wins: the authenticated caller (as
// a user); the manifest's `owner` spec (a bad one logs kInvalidOwnerWarning
// with `manifest_owner` and `error` on every call, and is skipped); the
// configured default owner, which may be absent. Never fails.
std::optional<Principal> resolve_acting_principal(const std::optional<core::Uuid>& caller_user_id,
                                                  const std::optional<std::string>& manifest_owner,
                                                  const std::optional<Principal>& default_owner);

// Logs, on its first call in the process only, the warning that an artifact
// (`artifact_kind`, such as "workflow" or "cron job") was created without an
// owner. Concurrent first calls write exactly one warning.
void warn_once_unowned(std::string_view artifact_kind);

}  // namespace corvexa::types
