#pragma once

// One dashboard session and the table of them, as the authentication layer,
// the sign-in routes and "sessions.json" share them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/serde/describe.h"

namespace corvexa::api {

// One dashboard login session as "sessions.json" keeps it.
struct SessionToken {
  std::string token;
  std::int64_t created_at = 0;  // Unix seconds
  std::optional<std::string> user_name;
  std::optional<std::string> user_role;
};

constexpr auto serde_describe(core::serde::Tag<SessionToken>) {
  using core::serde::field;
  return core::serde::record<SessionToken>("SessionToken", field("token", &SessionToken::token),
                                           field("created_at", &SessionToken::created_at),
                                           field("user_name", &SessionToken::user_name).omit_if_none(),
                                           field("user_role", &SessionToken::user_role).omit_if_none());
}

// Session key ("$sha256$" + hex digest of the token) to session.
using SessionTable = std::map<std::string, SessionToken>;

// A dashboard session lives this long.
inline constexpr std::int64_t kSessionLifetimeSecs = 2592000;
inline constexpr std::string_view kSessionKeyPrefix = "$sha256$";

}  // namespace corvexa::api
