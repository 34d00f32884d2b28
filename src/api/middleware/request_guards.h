#pragma once

// Per-request guards: the language of error texts, the request-body limits,
// the content-type rule of each route's body and the JSON nesting-depth
// guard. Stateless.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "api/middleware/pipeline.h"

namespace corvexa::api {

// The deepest a JSON request body may nest (the whole document is depth 0).
inline constexpr std::size_t kMaxJsonDepth = 32;
// The most of a JSON body the depth guard reads.
inline constexpr std::size_t kJsonDepthGuardMaxBytes = 8388608;
// The agent-to-agent routes' and the channel webhooks' own body limit.
inline constexpr std::size_t kA2aBodyLimit = 1048576;
// The inbound hooks' body limit when `webhook_triggers` does not set one.
inline constexpr std::size_t kDefaultHookPayloadBytes = 65536;

// "ru" or "en" from an Accept-Language value: the error texts' own reading
// of the header (types/l10n), so the answer's language and its texts agree.
std::string_view choose_language(std::optional<std::string_view> accept_language);

// Sets the request language and answers "content-language".
Middleware accept_language_layer();

// The 413 "length limit exceeded" answer when the request's body is, or is
// declared to be, larger than `limit`; nothing otherwise.
std::optional<HttpResponse> body_limit_refusal(const HttpRequest& request, std::size_t limit);

// A pool of upload permits shared by both upload routes. Safe from any
// thread.
class UploadPermits {
 public:
  explicit UploadPermits(std::size_t permits) : free_(permits) {}
  // Takes a permit without waiting; false when none is free.
  bool try_take();
  void give_back();

 private:
  std::atomic<std::size_t> free_;
};

// The upload guards, in their order: the concurrency guard (429
// "too many concurrent uploads in flight" when no permit is free) and the
// size guard (413 when the declared length exceeds `max_bytes`). On success
// the caller holds a permit until `give_back`.
std::optional<HttpResponse> upload_guard_refusal(const HttpRequest& request, UploadPermits& permits,
                                                 std::size_t max_bytes);

// What a route reads from a state-changing request's body. Browsers send
// form posts and simple fetches (text/plain, form types, no type at all)
// cross-origin without asking first; a route only reads a body whose type
// such a page cannot send unasked.
enum class BodyRule : std::uint8_t {
  Json,          // a JSON body when one is sent; no body and no Content-Type is fine
  JsonRequired,  // a JSON body must be sent (/api/shutdown)
  Raw,           // raw bytes (uploads): a Content-Type outside the form and text types, or X-Filename
};

// The header that names an uploaded file; a page of another site cannot send
// it without a CORS preflight.
inline constexpr std::string_view kUploadFilenameHeader = "x-filename";

// The 415 answer (or, for JsonRequired, the 400 of a body that is not JSON)
// when a state-changing request's body does not follow `rule`; nothing for
// GET, HEAD and OPTIONS or a body that follows it.
std::optional<HttpResponse> body_rule_refusal(const HttpRequest& request, BodyRule rule);

// The most members one object of a JSON request body may hold. No record a
// route reads declares more than a few dozen fields and no map a body carries
// comes near this, so a wider object is mostly keys the route would skip.
inline constexpr std::size_t kMaxJsonObjectMembers = 4096;

// What the body guard measures of a JSON text.
struct JsonShape {
  std::size_t depth = 0;           // the deepest value (0 for a scalar document)
  std::size_t widest_object = 0;   // the most members of any one object
};

// The shape of a syntactically valid JSON text, or nothing when the text is
// not JSON. One pass without recursion: any nesting is measured in linear
// time.
std::optional<JsonShape> json_shape(std::string_view text);

// The 400 "validation_error" of a JSON body of `shape` that nests deeper than
// kMaxJsonDepth or holds an object of more than kMaxJsonObjectMembers
// members; nothing for a body within both.
std::optional<HttpResponse> json_bounds_refusal(const JsonShape& shape);

// The body guard's answer for a request whose JSON body is past the bounds
// (json_bounds_refusal); nothing for any other request. A body is JSON here
// exactly when the route's body rule reads it as JSON (is_json_content_type),
// so no JSON body passes unmeasured. The route readers of json_body.h apply
// the same bounds themselves.
std::optional<HttpResponse> json_depth_refusal(const HttpRequest& request);

}  // namespace corvexa::api
