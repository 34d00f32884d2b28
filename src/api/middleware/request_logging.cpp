/*
 * Wraps the rest of the stack to give each request an id, time it, log it and count it in the
 * metrics. The id goes into the log line, the "x-request-id" header and, for JSON errors, the
 * body, so the three can be matched. Metric labels are reduced to a bounded set of methods and to
 * paths with ids replaced, so that callers cannot create endless series. The route must already be
 * matched when the layer runs, or the request is counted under the unmatched label.
 */
#include "api/middleware/request_logging.h"

#include <algorithm>
#include <array>
#include <vector>

#include "api/http/error_body.h"
#include "core/json.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/uuid.h"

namespace corvexa::api {

namespace {

using core::log::Level;

constexpr std::array<std::string_view, 10> kKnownMethods = {"GET",     "POST",  "PUT",   "DELETE", "HEAD",
                                                            "OPTIONS", "CONNECT", "PATCH", "TRACE",  "QUERY"};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A text of 36 characters must have hyphens at 8, 13, 18 and 23 and hex digits elsewhere; 36 plain
// hex digits do not count. Any other length from 8 to 64 must be all hex, so "12345678" is an id
// and "1234567" is not.
bool looks_like_id(std::string_view s) {
  if (s.size() == 36) {
    constexpr std::array<std::size_t, 4> hyphens = {8, 13, 18, 23};
    for (std::size_t i = 0; i < s.size(); ++i) {
      const bool hyphen = std::find(hyphens.begin(), hyphens.end(), i) != hyphens.end();
      if (hyphen ? s[i] != '-' : !is_hex(s[i])) return false;
    }
    return true;
  }
  return s.size() >= 8 && s.size() <= 64 && std::all_of(s.begin(), s.end(), is_hex);
}

Level level_for(unsigned status, std::string_view method, std::string_view path) {
  if (status >= 500) return Level::Error;
  // A 401 on "/api/metrics" is logged at Debug; other 4xx answers are warnings.
  if (status >= 400) return status == 401 && path == "/api/metrics" ? Level::Debug : Level::Warn;
  return method == "GET" ? Level::Debug : Level::Info;
}

bool declares_json(const HttpResponse& response) {
  const auto type = response.headers.get("content-type");
  // The prefix test accepts parameters, as in "application/json; charset=utf-8", but not types
  // such as "application/problem+json".
  return type && is_visible_ascii(*type) && type->starts_with("application/json");
}

}  // namespace

// The match is case-sensitive, so "get" becomes "OTHER". The result points to static text and
// outlives the request.
std::string_view method_label(std::string_view method) {
  for (const std::string_view known : kKnownMethods) {
    if (known == method) return known;
  }
  return "OTHER";
}

// Replaces an id only when it follows a naming segment: "/api/agents/0123abcd/run" becomes
// "/api/agents/{id}/run", while "/api/deadbeef" stays, because "api" is structural. Template text
// such as "{id}" is not hex and passes unchanged.
std::string normalize_path_label(std::string_view label) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = label.find('/', start);
    segments.push_back(label.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < segments.size();) {
    if (i > 0) out += '/';
    const std::string_view segment = segments[i];
    out += segment;
    const bool structural = segment.empty() || segment == "api" || segment == "a2a" || segment == "v1" ||
                            segment == "v2";
    if (!structural && i + 1 < segments.size() && looks_like_id(segments[i + 1])) {
      out += "/{id}";
      // Steps over the id as well, since its placeholder is already written.
      i += 2;
    } else {
      i += 1;
    }
  }
  return out;
}

void record_http_request(std::string_view route_label, std::string_view method, unsigned status,
                         std::chrono::nanoseconds elapsed) {
  const std::string path = normalize_path_label(route_label);
  const std::string method_text(method_label(method));
  core::metrics::increment_counter(kRequestsTotal,
                                   {{"method", method_text}, {"path", path}, {"status", std::to_string(status)}});
  // The duration carries no status label, unlike the counter, and is recorded in seconds.
  core::metrics::observe(kRequestDuration, {{"method", method_text}, {"path", path}},
                         std::chrono::duration<double>(elapsed).count());
}

void normalize_json_error_body(HttpResponse& response, std::string_view request_id) {
  if (!declares_json(response)) return;
  if (response.body.size() > kMaxErrorBodyBytes) {
    // An oversized JSON error is sent with an empty body rather than parsed.
    response.body.clear();
    return;
  }
  // The body was written by our own handlers, but keep the reader bounded all
  // the same: an unparsable or too-deep body passes as it is.
  Json body = Json::parse(response.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("error")) return;
  const std::string code(default_error_code_for_status(response.status));
  bool changed = false;
  if (!body.contains("request_id")) {
    body["request_id"] = request_id;
    changed = true;
  }
  if (!body.contains("code")) {
    body["code"] = code;
    // "type" is filled in only together with a missing "code": {"error":"Rate limit exceeded"}
    // gains "request_id", "code" and "type", but a body with its own "code" gets no "type".
    if (!body.contains("type")) body["type"] = code;
    changed = true;
  }
  // An "error" that is an object gets its own id and code; the code comes from the status, even
  // when the outer body has a different one. A plain string is left alone.
  if (Json& error = body["error"]; error.is_object()) {
    if (!error.contains("request_id")) {
      error["request_id"] = request_id;
      changed = true;
    }
    if (!error.contains("code")) {
      error["code"] = code;
      changed = true;
    }
  }
  // An unchanged body keeps its original bytes instead of being written out again.
  if (changed) response.body = dump_json(body);
}

Middleware request_logging_layer() {
  return [](HttpRequest& request, const Next& next) {
    const std::string request_id = core::Uuid::new_v4().to_string();
    // Copied before the call because inner layers receive the request by mutable reference and may
    // change it.
    const std::string method = request.method;
    const std::string path = request.path;
    const auto started = std::chrono::steady_clock::now();
    const std::optional<std::string> route = request.matched_route;

    HttpResponse response = next(request);

    const auto elapsed = std::chrono::steady_clock::now() - started;
    const auto latency_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    core::log::event(level_for(response.status, method, path), "API request",
                     {{"request_id", request_id},
                      {"method", method},
                      {"path", path},
                      {"status", response.status},
                      {"latency_ms", latency_ms},
                      {"radur_id", response.radur_id.value_or("")},
                      {"session_id", response.session_id.value_or("")}});
    // Uses the route template, not the raw path, so unknown paths share one label.
    record_http_request(route ? std::string_view(*route) : kUnmatchedRoute, method, response.status, elapsed);
    response.headers.set("x-request-id", request_id);
    if (response.status >= 400) normalize_json_error_body(response, request_id);
    return response;
  };
}

}  // namespace corvexa::api
