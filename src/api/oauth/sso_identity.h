#pragma once

// Who a verified single-sign-on identity is on this daemon, and how a
// finished sign-in is handed back: the completion page for the browser (its
// data in a JSON element, its logic in a separate script, so that a content
// security policy without inline scripts still lets it run) or a JSON record
// for programs.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http/message.h"
#include "api/oauth/oidc_records.h"
#include "types/config/users/users.h"

namespace corvexa::api {

// The lifetime a sign-in's session is announced with: the dashboard
// session's own.
inline constexpr std::int64_t kSsoSessionExpiresIn = 2'592'000;

struct SsoIdentity {
  std::string local_user;
  std::string role;
};

// The local user and role of `claims`: a user bound to the subject (binding
// "ostrel", else "oidc"), else one whose name matches the preferred user
// name or e-mail, or whose binding matches the e-mail (ASCII case folded);
// else, on an instance without users, "owner" for the operator
// (`dashboard_user`) or a listed subject, and on one with users "user" for
// a listed subject. Refusals: "empty sub", "identity is not registered on
// this instance". Pure.
std::expected<SsoIdentity, std::string> map_sso_identity(std::string_view dashboard_user,
                                                         const std::vector<types::UserConfig>& users,
                                                         const std::vector<std::string>& allowed_subs,
                                                         const IdTokenClaims& claims);

// The completion page that stores `session_token` for the dashboard and
// leaves for "/".
std::string sso_completion_page(std::string_view session_token);

// The script the completion page loads from "/api/auth/sso-complete.js".
std::string_view sso_completion_script();

}  // namespace corvexa::api
