/*
 * Builds a list of exact origins and wraps it in a layer that looks up each request's Origin
 * header in it. The lookup only decides whether the allow-origin header is sent: a request from an
 * unlisted origin still runs and gets its normal answer, which the browser then withholds from the
 * page.
 */
#include "api/middleware/cors.h"

#include <algorithm>

#include "core/log.h"

namespace corvexa::api {

namespace {

// The cast to unsigned matters: where char is signed, bytes from 0x80 up would be negative and
// count as control characters.
bool is_header_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

// A null origin means the request had none or it is not listed. Vary is stamped even then, because
// a cache must not reuse that answer for a listed origin.
void stamp(HttpResponse& response, const std::string* origin) {
  if (origin != nullptr) response.headers.set("access-control-allow-origin", *origin);
  if (auto vary = response.headers.get("vary")) {
    response.headers.set("vary", std::string(*vary) + ", " + std::string(kCorsVary));
  } else {
    response.headers.set("vary", kCorsVary);
  }
}

}  // namespace

CorsPolicy build_cors_policy(std::string_view listen_text, std::uint16_t port, const std::vector<std::string>& extra) {
  CorsPolicy policy;
  auto& list = policy.allowed_origins;
  const std::string port_text = std::to_string(port);
  list.push_back("http://" + std::string(listen_text));
  list.push_back("http://localhost:" + port_text);
  list.push_back("http://127.0.0.1:" + port_text);
  list.emplace_back(kWebViewOrigin);
  list.emplace_back(kWebViewHttpsOrigin);
  for (const std::string& entry : extra) {
    if (!is_header_value(entry) || entry == "*") {
      core::log::event(core::log::Level::Warn, "Invalid CORS origin in config, skipping: " + entry);
      continue;
    }
    list.push_back(entry);
  }
  return policy;
}

Middleware cors_layer(CorsPolicy policy) {
  return [policy = std::move(policy)](HttpRequest& request, const Next& next) {
    const std::string* allowed = nullptr;
    if (auto origin = request.headers.get("origin")) {
      const auto it = std::find(policy.allowed_origins.begin(), policy.allowed_origins.end(), *origin);
      // Points into the policy held by the layer itself, so it stays valid until the stamp after
      // next.
      if (it != policy.allowed_origins.end()) allowed = &*it;
    }
    if (request.method == "OPTIONS") {
      HttpResponse preflight;
      preflight.status = 200;
      preflight.headers.set("access-control-allow-methods", "*");
      preflight.headers.set("access-control-allow-headers", "*");
      stamp(preflight, allowed);
      return preflight;
    }
    HttpResponse response = next(request);
    stamp(response, allowed);
    return response;
  };
}

}  // namespace corvexa::api
