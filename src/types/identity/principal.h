#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/uuid.h"

namespace corvexa::types {

// The ASCII text "CXAG_GROUP_NS_5" followed by one byte of value 1.
inline constexpr core::Uuid kGroupNamespace{core::Uuid::Bytes{'C', 'X', 'A', 'G', '_', 'G', 'R', 'O', 'U', 'P', '_',
                                                              'N', 'S', '_', '5', 0x01}};

// The owner of an artifact: a user or a group, identified by the name-based
// UUID of its name (user or group namespace). A plain value.
struct Principal {
  enum class Kind : std::uint8_t { User, Group };
  Kind kind = Kind::User;
  core::Uuid id;

  static Principal user(std::string_view name);
  static Principal group(std::string_view name);

  // Reads "user:<name>", "group:<name>" or a bare user name, each part
  // trimmed. Errors: "principal spec is empty" (no spec, or no name after
  // the colon) and "unknown principal kind `{kind}`: expected `user:<name>`
  // or `group:<name>`".
  static std::expected<Principal, std::string> from_spec(std::string_view spec);

  friend bool operator==(const Principal&, const Principal&) = default;
};

}  // namespace corvexa::types
