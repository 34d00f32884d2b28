/*
 * Decides, before a route reads a request's body, whether that body is acceptable in size, type
 * and JSON shape, and settles the language of the answer. The refusal functions share one
 * convention: a response means stop and send it, nothing means go on. Two of them also mark the
 * connection for closing when the body was not completely read. The only state that outlives a
 * call is the permit count in UploadPermits, which the upload guard takes from and its caller must
 * refill. The JSON guard first measures a body in one pass and then compares the result with fixed
 * bounds.
 */
#include "api/middleware/request_guards.h"

#include <algorithm>
#include <string>
#include <vector>

#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "types/l10n/accept_language.h"

namespace corvexa::api {

std::string_view choose_language(std::optional<std::string_view> accept_language) {
  return types::l10n::language_from_accept_language(accept_language);
}

Middleware accept_language_layer() {
  return [](HttpRequest& request, const Next& next) {
    const std::string_view language = choose_language(request.headers.get("accept-language"));
    // Stored before the rest of the stack runs, so handlers and inner layers can already word
    // their errors in it.
    request.language = std::string(language);
    HttpResponse response = next(request);
    response.headers.set("content-language", language);
    return response;
  };
}

// A body passes only when it is completely read, within `limit`, and not declared larger; a size
// equal to `limit` still passes. An incomplete body is refused even when no length was declared.
std::optional<HttpResponse> body_limit_refusal(const HttpRequest& request, std::size_t limit) {
  const bool declared_over = request.declared_length && *request.declared_length > limit;
  if (!declared_over && request.body_state == BodyState::Complete && request.body.size() <= limit) return std::nullopt;
  HttpResponse response = make_response(413, "length limit exceeded", "text/plain; charset=utf-8");
  // The body was not read (or not wholly): the connection cannot go on.
  response.close_connection = request.body_state != BodyState::Complete;
  return response;
}

// Each round tries to swap the count it saw for one less. A failed swap reloads `free`, so the
// loop tests the current count again and stops at zero; an unconditional subtraction could wrap
// the unsigned count.
bool UploadPermits::try_take() {
  std::size_t free = free_.load();
  while (free > 0) {
    if (free_.compare_exchange_weak(free, free - 1)) return true;
  }
  return false;
}

// Must follow each successful try_take exactly once: nothing caps the count, so an extra call
// would enlarge the pool.
void UploadPermits::give_back() { free_.fetch_add(1); }

// After a refusal the caller holds no permit and must not give one back; after an empty result it
// holds one and must return it on every path, failures included. The size test looks at the
// declared length alone.
std::optional<HttpResponse> upload_guard_refusal(const HttpRequest& request, UploadPermits& permits,
                                                 std::size_t max_bytes) {
  if (!permits.try_take()) {
    core::log::event(core::log::Level::Warn, "rejecting upload: max_concurrent_uploads reached",
                     {{"path", request.path}});
    HttpResponse refused = make_response(
        429, dump_json(Json{{"error", "too many concurrent uploads in flight"}, {"code", "upload_concurrency_limit"}}),
        "application/json");
    refused.close_connection = request.body_state != BodyState::Complete;
    return refused;
  }
  if (request.declared_length && *request.declared_length > max_bytes) {
    // The permit was taken above, and the caller will not return it after a refusal.
    permits.give_back();
    core::log::event(core::log::Level::Warn, "rejecting upload larger than max_upload_size_bytes",
                     {{"declared_bytes", *request.declared_length},
                      {"max_upload_size_bytes", max_bytes},
                      {"path", request.path}});
    HttpResponse refused = make_response(413,
                                         dump_json(Json{{"error", "upload exceeds max_upload_size_bytes"},
                                                        {"max_upload_size_bytes", max_bytes},
                                                        {"declared_bytes", *request.declared_length}}),
                                         "application/json");
    refused.close_connection = request.body_state != BodyState::Complete;
    return refused;
  }
  return std::nullopt;
}

std::optional<JsonShape> json_shape(std::string_view text) {
  // The scan relies on this check: in valid JSON a colon or closing bracket outside a string
  // always has an open container, so back() and pop_back() never meet an empty vector.
  if (!is_json_text(text)) return std::nullopt;
  // Valid JSON: brackets outside strings give the nesting, and each member of
  // an object has exactly one colon at the object's own level. A container
  // opened at nesting n sits at depth n; its elements at n + 1.
  JsonShape shape;
  std::vector<std::size_t> members;  // one count per open container
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      shape.depth = std::max(shape.depth, members.size());
    } else if (c == '[' || c == '{') {
      shape.depth = std::max(shape.depth, members.size());
      members.push_back(0);
      const std::size_t next = text.find_first_not_of(" \t\r\n", i + 1);
      const char close = c == '[' ? ']' : '}';
      // Numbers, true, false and null trigger no branch of their own, so a container's first
      // non-space character shows whether it has elements one level down. Thus [] has depth 0,
      // [[]] depth 1 and [[1]] depth 2.
      if (next != std::string_view::npos && text[next] != close) shape.depth = std::max(shape.depth, members.size());
    } else if (c == ':') {
      ++members.back();
    } else if (c == ']' || c == '}') {
      // An array's count stays 0 and so never affects the maximum. For {"a":[1,{}]} the result is
      // depth 2 and widest object 1.
      shape.widest_object = std::max(shape.widest_object, members.back());
      members.pop_back();
    }
  }
  return shape;
}

std::optional<HttpResponse> json_depth_refusal(const HttpRequest& request) {
  if (!is_json_content_type(request.headers.get("content-type"))) return std::nullopt;
  if (request.body_state != BodyState::Complete || request.body.size() > kJsonDepthGuardMaxBytes) {
    return make_response(413, dump_json(Json{{"error", "request body too large for JSON depth guard"}}),
                         "application/json");
  }
  const auto shape = json_shape(request.body);
  // Text that is not valid JSON gets no answer here; rejecting it is left to whatever reads the
  // body.
  if (!shape) return std::nullopt;
  return json_bounds_refusal(*shape);
}

std::optional<HttpResponse> json_bounds_refusal(const JsonShape& shape) {
  // Both bounds are inclusive: 33 nested arrays with an empty innermost one have depth 32 and
  // pass, while a number inside the innermost makes 33 and is refused.
  if (shape.depth > kMaxJsonDepth) {
    return to_response(ApiErrorResponse::make(
        400, "validation_error", "JSON nesting depth exceeds maximum of " + std::to_string(kMaxJsonDepth)));
  }
  if (shape.widest_object > kMaxJsonObjectMembers) {
    return to_response(ApiErrorResponse::make(
        400, "validation_error",
        "A JSON object in the body has more than " + std::to_string(kMaxJsonObjectMembers) + " members"));
  }
  return std::nullopt;
}

}  // namespace corvexa::api

namespace corvexa::api {

namespace {

// The media types a page may send in a cross-origin request without a CORS
// preflight (the Fetch standard's CORS-safelisted Content-Type values). No
// Content-Type at all is as easy: a Blob body without a type sends none.
bool page_may_send_without_preflight(std::optional<std::string_view> content_type) {
  if (!content_type) return true;
  const std::string type = core::ascii_lower(*content_type);
  // Parameters and case do not matter: "Text/Plain; charset=utf-8" becomes "text/plain". The view
  // points into `type`, which must outlive it.
  const std::string_view essence = core::trim_white_space(std::string_view(type).substr(0, type.find(';')));
  return essence == "text/plain" || essence == "application/x-www-form-urlencoded" ||
         essence == "multipart/form-data";
}

HttpResponse raw_body_media_type_refusal() {
  return to_response(ApiErrorResponse::make(
      415, "unsupported_media_type",
      "Raw request bodies need a Content-Type other than text/plain, application/x-www-form-urlencoded and "
      "multipart/form-data (such as application/octet-stream), or an X-Filename header"));
}

}  // namespace

std::optional<HttpResponse> body_rule_refusal(const HttpRequest& request, BodyRule rule) {
  if (request.method == "GET" || request.method == "HEAD" || request.method == "OPTIONS") return std::nullopt;
  const auto type = request.headers.get("content-type");
  switch (rule) {
    case BodyRule::Json:
      // A Content-Type sent with an empty body is still checked, so a bodiless POST labelled
      // text/plain gets the 415.
      if ((type || !request.body.empty()) && !is_json_content_type(type)) return json_media_type_refusal();
      return std::nullopt;
    case BodyRule::JsonRequired:
      return json_body_refusal(request);
    case BodyRule::Raw:
      // The file name header alone is enough: an upload that carries it passes with any
      // Content-Type, or none.
      if (page_may_send_without_preflight(type) && !request.headers.contains(kUploadFilenameHeader)) {
        return raw_body_media_type_refusal();
      }
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace corvexa::api
