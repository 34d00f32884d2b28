#pragma once

// Binds a sign-in to the browser that started it. The login redirect sets a
// short-lived cookie holding a MAC of the login's nonce; the browser
// callback accepts a state only together with that cookie. So a state token
// (with the attacker's code) planted in somebody else's browser cannot sign
// that browser in to the attacker's account, and a state that leaked out of
// the browser cannot be used from anywhere else.

#include <optional>
#include <string>
#include <string_view>

#include "api/http/message.h"

namespace corvexa::api {

inline constexpr std::string_view kSsoBindingCookie = "corvexa_sso_binding";

// The Set-Cookie value that binds the login of `nonce` to this browser for
// the state token's lifetime.
std::string sso_binding_cookie(std::string_view nonce);
// The Set-Cookie value that removes the binding.
std::string sso_binding_cookie_clear();
// Whether `request` carries the binding cookie of `nonce`.
bool sso_binding_matches(const HttpRequest& request, std::string_view nonce);

}  // namespace corvexa::api
