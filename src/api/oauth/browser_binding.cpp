#include "api/oauth/browser_binding.h"

#include "api/oauth/state_token.h"
#include "core/digest.h"
#include "core/text.h"

namespace corvexa::api {

namespace {

// Lax: the provider sends the browser back with a top-level GET, which
// carries Lax cookies; "/api" covers the callback under "/api/v1" too.
constexpr std::string_view kAttributes = "Path=/api; HttpOnly; SameSite=Lax";

std::string binding_value(std::string_view nonce) {
  return core::hmac_sha256_hex(state_signing_key(), "sso-browser-binding:" + std::string(nonce));
}

}  // namespace

std::string sso_binding_cookie(std::string_view nonce) {
  return std::string(kSsoBindingCookie) + "=" + binding_value(nonce) + "; " + std::string(kAttributes) +
         "; Max-Age=" + std::to_string(kStateTokenLifetimeSecs);
}

std::string sso_binding_cookie_clear() {
  return std::string(kSsoBindingCookie) + "=; " + std::string(kAttributes) + "; Max-Age=0";
}

bool sso_binding_matches(const HttpRequest& request, std::string_view nonce) {
  const auto header = request.headers.get("cookie");
  if (!header || !is_visible_ascii(*header)) return false;
  const std::string expected = binding_value(nonce);
  const std::string prefix = std::string(kSsoBindingCookie) + "=";
  bool matched = false;
  std::string_view rest = *header;
  while (true) {
    const std::size_t end = rest.find(';');
    const std::string_view item = core::trim_white_space(rest.substr(0, end));
    // Every cookie of the name is looked at: an older binding of another
    // login in the same browser does not hide this one's.
    if (item.starts_with(prefix) && core::constant_time_equals(item.substr(prefix.size()), expected)) matched = true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return matched;
}

}  // namespace corvexa::api
