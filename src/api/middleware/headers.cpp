/*
 * Provides two independent layers around the inner chain. The security layer acts only on the way
 * out, setting its fixed headers on whatever answer came back. The version layer acts on both
 * sides: it may answer 406 from the Accept header without calling the chain, and otherwise stamps
 * the served version on the result.
 */
#include "api/middleware/headers.h"

#include <string>

#include "api/auth/sign_in_page.h"
#include "core/json.h"
#include "core/text.h"

namespace corvexa::api {

namespace {

// The policy is split inside its script-src directive so that the sign-in page's script source can
// be inserted there. The trailing space here and the leading semicolon of the tail are the
// separators around it.
constexpr std::string_view kPolicyHead = "default-src 'self'; script-src 'self' ";
constexpr std::string_view kPolicyTail =
    "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "connect-src 'self' ws://localhost:* ws://127.0.0.1:* wss://localhost:* wss://127.0.0.1:*; "
    "font-src 'self'; media-src 'self' blob:; frame-src 'self' blob:; object-src 'none'; base-uri 'self'; "
    "form-action 'self'";

// In the order they are set; an empty value stands for the policy.
constexpr std::pair<std::string_view, std::string_view> kSecurityHeaders[] = {
    {"x-content-type-options", "nosniff"},
    {"x-frame-options", "DENY"},
    {"x-xss-protection", "1; mode=block"},
    {"content-security-policy", ""},
    {"referrer-policy", "strict-origin-when-cross-origin"},
    {"cache-control", "no-store, no-cache, must-revalidate"},
    {"strict-transport-security", "max-age=63072000; includeSubDomains"},
};

constexpr std::string_view kVendorPrefix = "application/vnd.corvexa.";

// Compares the whole segment after "/api/": "/api/v1/x" and "/api/v1" match, "/api/v10/x" does
// not.
bool path_carries_version(std::string_view path) {
  if (!path.starts_with("/api/")) return false;
  std::string_view rest = path.substr(5);
  rest = rest.substr(0, rest.find('/'));
  return rest == kApiVersion;
}

}  // namespace

std::string_view content_security_policy() {
  // Built once on the first call, with thread-safe initialisation. The returned view stays valid
  // because the string is static.
  static const std::string policy =
      std::string(kPolicyHead) + std::string(sign_in_page_script_source()) + std::string(kPolicyTail);
  return policy;
}

Middleware security_headers_layer() {
  return [](HttpRequest& request, const Next& next) {
    HttpResponse response = next(request);
    // Runs after next, so refusals made by inner layers carry these headers as well.
    for (const auto& [name, value] : kSecurityHeaders) {
      response.headers.set(name, value.empty() ? content_security_policy() : value);
    }
    return response;
  };
}

// For "text/html, application/vnd.corvexa.v2+json;q=0.9" the first range lacks the prefix; the
// second loses its parameters, leaves "v2+json" after the prefix and yields "v2". An empty version
// or a suffix other than "json" moves on to the next range. The result views the text passed in,
// so it must not outlive it.
std::optional<std::string_view> requested_version_from_accept_header(std::string_view accept) {
  while (true) {
    const std::size_t comma = accept.find(',');
    std::string_view piece = core::trim_white_space(accept.substr(0, comma));
    piece = core::trim_white_space(piece.substr(0, piece.find(';')));
    if (piece.starts_with(kVendorPrefix)) {
      const std::string_view rest = piece.substr(kVendorPrefix.size());
      const std::size_t plus = rest.rfind('+');
      if (plus != std::string_view::npos && plus > 0 && rest.substr(plus + 1) == "json") return rest.substr(0, plus);
    }
    if (comma == std::string_view::npos) return std::nullopt;
    accept.remove_prefix(comma + 1);
  }
}

Middleware api_version_layer() {
  return [](HttpRequest& request, const Next& next) {
    const auto accept = request.headers.get("accept");
    // A version in the path wins: the Accept header is then not consulted. An Accept header that
    // is not visible ASCII is ignored rather than refused.
    if (accept && is_visible_ascii(*accept) && !path_carries_version(request.path)) {
      if (const auto wanted = requested_version_from_accept_header(*accept); wanted && *wanted != kApiVersion) {
        const Json body = {{"error", "Unsupported API version: " + std::string(*wanted)},
                           {"available", Json::array({kApiVersion})}};
        return make_response(406, dump_json(body), "application/json");
      }
    }
    HttpResponse response = next(request);
    response.headers.set("x-api-version", kApiVersion);
    return response;
  };
}

}  // namespace corvexa::api
