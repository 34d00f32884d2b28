/*
 * Pairs devices with the daemon and manages them afterwards. One handler creates a short-lived
 * token wrapped in a deep link; another trades that token for a newly minted bearer, entering the
 * device in the kernel's pairing register and its hash in the shared credentials table. Those two
 * stores must agree, so completion updates both under the table's write lock and removal clears
 * the register first, then the table row. Rows are matched by a name built from a fixed prefix and
 * the device id. Each handler looks at the live configuration, so switching pairing off takes
 * effect on the next request.
 */
#include "api/routes/auth/pairing_routes.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "api/auth/credential_hash.h"
#include "api/auth/credential_tables.h"
#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/oauth/jwt_validation.h"
#include "api/routes/auth/sso_login_routes.h"
#include "core/http/proxied_client.h"
#include "core/json.h"
#include "core/log.h"
#include "core/random.h"
#include "core/text.h"
#include "core/time.h"
#include "core/uuid.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/pairing/pairing_manager.h"
#include "types/l10n/error_translator.h"

namespace corvexa::api::routes::auth {

namespace {

using Level = core::log::Level;
using types::l10n::ErrorTranslator;

// Counted in bytes, not characters: 64 two-byte letters (128 bytes) still fit, 65 of them (130
// bytes) are refused.
constexpr std::size_t kMaxDeviceFieldBytes = 128;
// Completion and removal must build the row name with this same prefix, otherwise a removed
// device's row would not be found and its bearer would stay in the table.
constexpr std::string_view kDevicePrefix = "device:";
constexpr std::string_view kDefaultTitle = "Radur Ostrel";

// Starts from the bad-request answer and replaces only the status, so everything else that
// constructor sets is the same for the 400, 404, 422 and 500 answers made here.
HttpResponse error(std::uint16_t status, std::string message) {
  ApiErrorResponse answer = ApiErrorResponse::bad_request(std::move(message));
  answer.status = status;
  return to_response(answer);
}

// The pairing register when the live configuration has pairing on, else the
// 404 every pairing route answers.
std::expected<kernel::PairingManager*, HttpResponse> open_pairing(const AppState& state, const HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  const auto& pairing = state.kernel->ports().pairing;
  if (!state.kernel->config_ref()->pairing.enabled || !pairing) {
    return std::unexpected(error(404, translator.t_args("api-error-pairing-not-enabled")));
  }
  // The pointer is borrowed: the kernel's ports keep ownership, and callers use it only while
  // handling their request.
  return pairing.get();
}

// A missing header and one with characters outside visible ASCII both come back empty, so callers
// need a single check for "unusable".
std::string header_text(const HttpRequest& request, std::string_view name) {
  const auto value = request.headers.get(name);
  return value && is_visible_ascii(*value) ? std::string(*value) : std::string();
}

// The address the device reaches the daemon at: the configured public base
// URL, else the scheme and Host of this request.
std::expected<std::string, HttpResponse> base_url_of(const AppState& state, const HttpRequest& request) {
  const auto& configured = state.kernel->config_ref()->pairing.public_base_url;
  if (configured) {
    std::string_view trimmed = core::trim_white_space(*configured);
    while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    if (!trimmed.empty()) {
      if (!trimmed.starts_with("http://") && !trimmed.starts_with("https://")) {
        // Dumping the value as JSON quotes and escapes it, so stray characters in the setting are
        // visible in the message.
        return std::unexpected(error(500, fmt::format("pairing.public_base_url must start with http:// or https:// "
                                                      "(got: {})",
                                                      Json(std::string(trimmed)).dump())));
      }
      return std::string(trimmed);
    }
  }
  const std::string host = header_text(request, "host");
  if (host.empty()) {
    return std::unexpected(
        error(500, "Cannot resolve daemon base_url: missing Host header and pairing.public_base_url is not set"));
  }
  const auto proto = header_csv_first(request.headers, "x-forwarded-proto");
  return std::string(proto && core::ascii_iequals(*proto, "https") ? "https" : "http") + "://" + host;
}

// Returns the refusal text, or nothing when the value may be stored and logged. An empty value
// passes.
std::optional<std::string> device_field_refusal(std::string_view field, std::string_view value) {
  if (value.size() > kMaxDeviceFieldBytes) return fmt::format("{} must be at most {} bytes", field, kMaxDeviceFieldBytes);
  // C0 controls, DEL, and the C1 controls U+0080..U+009F (C2 80..C2 9F in UTF-8).
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    const bool c1 = c == 0xC2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(value[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) return fmt::format("{} must not contain control characters", field);
  }
  return std::nullopt;
}

// The fallback covers a missing member and one of another type, but an empty string is kept as
// given. Completion has already refused wrong types by then; in pairing_notify a numeric title
// silently becomes the default one.
std::string text_member(const Json& body, const char* key, std::string fallback) {
  const auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

// The reader's refusal of a completion body: an object of "token" (a
// string), "display_name" and "platform" (strings), "push_token" (a string
// or null), nothing else.
std::optional<std::string> completion_body_refusal(const Json& body) {
  constexpr std::string_view kPrefix = "Failed to deserialize the JSON body into the target type: ";
  if (!body.is_object()) return std::string(kPrefix) + "invalid type: expected struct PairingCompleteRequest";
  // Members are checked before the missing-token test, so a body {"tok": "x"} is answered with the
  // unknown field `tok`, not with the missing `token`.
  for (const auto& [key, value] : body.items()) {
    const bool text = value.is_string();
    if (key == "token" || key == "display_name" || key == "platform") {
      if (!text) return fmt::format("{}{}: invalid type: expected a string", kPrefix, key);
    } else if (key == "push_token") {
      if (!text && !value.is_null()) return fmt::format("{}{}: invalid type: expected a string", kPrefix, key);
    } else {
      return fmt::format("{}unknown field `{}`", kPrefix, key);
    }
  }
  if (!body.contains("token")) return std::string(kPrefix) + "missing field `token`";
  return std::nullopt;
}

// Push token and key hash are deliberately not among the listed fields: this is what the device
// list shows to clients.
Json device_json(const kernel::PairedDevice& device) {
  return Json{{"device_id", device.device_id},
              {"display_name", device.display_name},
              {"platform", device.platform},
              {"paired_at", core::format_rfc3339(device.paired_at)},
              {"last_seen", core::format_rfc3339(device.last_seen)}};
}

}  // namespace

HttpResponse pairing_request(const AppState& state, const HttpRequest& request) {
  auto pairing = open_pairing(state, request);
  if (!pairing) return std::move(pairing.error());
  // The base URL is settled before a token is created, so a request that fails on it leaves no
  // pending token behind.
  auto base = base_url_of(state, request);
  if (!base) return std::move(base.error());
  auto pending = (*pairing)->create_pairing_request();
  if (!pending) return error(400, pending.error());
  const std::string expires = core::format_rfc3339_offset(pending->expires_at);
  // The QR code has to carry all the device needs: where to connect, the token and its expiry.
  // Base64url keeps the JSON free of characters that would need escaping in the link's query.
  const Json payload = Json{{"v", 1}, {"base_url", *base}, {"token", pending->token}, {"expires_at", expires}};
  return json_response(Json{{"token", pending->token},
                            {"qr_uri", "corvexa://pair?payload=" + base64url_encode(payload.dump())},
                            {"expires_at", expires}});
}

HttpResponse pairing_complete(const AppState& state, const HttpRequest& request) {
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  // The body is judged before the pairing switch, so a malformed one gets its own refusal even
  // while pairing is off.
  if (auto refusal = completion_body_refusal(*body)) return error(422, *refusal);
  auto pairing = open_pairing(state, request);
  if (!pairing) return std::move(pairing.error());
  // White space around the token is dropped, and a blank token is refused here without reaching
  // the pairing register. The checks up to the lock all come first, so a bad field doesn't use up
  // the token.
  const std::string token(core::trim_white_space((*body)["token"].get<std::string>()));
  if (token.empty()) return error(400, "token is required");
  const std::string display_name = text_member(*body, "display_name", "unknown");
  const std::string platform = text_member(*body, "platform", "unknown");
  for (const auto& [field, value] : {std::pair<std::string_view, const std::string&>{"display_name", display_name},
                                     {"platform", platform}}) {
    if (auto refusal = device_field_refusal(field, value)) return error(400, *refusal);
  }

  // The plain bearer exists only in this call and its answer; the device record takes the hash, so
  // no later request can show the bearer again.
  const std::string bearer = core::random_token(32);
  const auto now = core::now_utc();
  kernel::PairedDevice device{core::Uuid::new_v4().to_string(), display_name, platform, now, now, std::nullopt,
                              hash_device_token(bearer)};
  // A null push token is accepted by the body check but leaves the member unset, just as a missing
  // one does.
  if (const auto push = body->find("push_token"); push != body->end() && push->is_string()) {
    device.push_token = push->get<std::string>();
  }

  // The table's write lock spans the pairing, so no reader sees a paired
  // device whose bearer is not yet accepted.
  {
    std::unique_lock lock(state.credentials.user_api_keys->mutex);
    auto paired = (*pairing)->complete_pairing(token, std::move(device));
    if (!paired) {
      // The failures are told apart by their wording alone. If the pairing register's messages
      // change, these comparisons must change too, or an expired token would be answered as an
      // internal error instead of 410.
      const std::string& text = paired.error();
      if (text == "Pairing token has expired" || text == "Invalid or expired pairing token") {
        return to_response(ApiErrorResponse::make(410, "pairing_token_expired", text));
      }
      if (text.starts_with("Maximum paired devices (")) {
        return to_response(ApiErrorResponse::make(409, "pairing_capacity_reached", text));
      }
      return to_response(internal_scrub_text("pairing completion failed: " + text));
    }
    // `device` was moved into the call above, so it must be refilled from the result before its
    // fields are read again.
    device = std::move(*paired);
    std::string name = std::string(kDevicePrefix) + device.device_id;
    // The id is derived from the name and has to be computed before the name is moved into the row
    // below.
    const types::UserId id = types::UserId::from_name(name);
    state.credentials.user_api_keys->value.push_back({std::move(name), types::UserRole::User, device.api_key_hash, id});
  }
  core::log::event(Level::Info, "paired new device — bearer minted and registered",
                   {{"target", "pairing.audit"},
                    {"device_id", device.device_id},
                    {"display_name", device.display_name},
                    {"platform", device.platform}});
  return json_response(Json{{"device_id", device.device_id},
                            {"api_key", bearer},
                            {"display_name", device.display_name},
                            {"platform", device.platform},
                            {"paired_at", core::format_rfc3339(device.paired_at)}});
}

HttpResponse pairing_devices(const AppState& state, const HttpRequest& request) {
  auto pairing = open_pairing(state, request);
  if (!pairing) return std::move(pairing.error());
  Json devices = Json::array();
  for (const auto& device : (*pairing)->list_devices()) devices.push_back(device_json(device));
  return json_response(Json{{"devices", std::move(devices)}});
}

HttpResponse pairing_remove_device(const AppState& state, const HttpRequest& request) {
  const std::string id(request.param("id").value_or(""));
  auto pairing = open_pairing(state, request);
  if (!pairing) return std::move(pairing.error());
  // The register is asked first: an id it refuses ends in 404 and the credentials table is left
  // untouched.
  if (auto removed = (*pairing)->remove_device(id); !removed) return error(404, removed.error());
  const std::string name = std::string(kDevicePrefix) + id;
  {
    // Erasing under the write lock means no reader sees the table half changed. With the row gone,
    // its hash no longer takes part in authentication through this table.
    std::unique_lock lock(state.credentials.user_api_keys->mutex);
    std::erase_if(state.credentials.user_api_keys->value, [&](const ApiUserAuth& row) { return row.name == name; });
  }
  core::log::event(Level::Info, "revoked paired device — bearer removed from live auth table",
                   {{"target", "pairing.audit"}, {"device_id", id}});
  HttpResponse out;
  out.status = 204;
  return out;
}

HttpResponse pairing_notify(const AppState& state, const HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  const std::string disabled = translator.t_args("api-error-pairing-not-enabled");
  const std::string required = translator.t_args("api-error-pairing-message-required");
  const auto& pairing = state.kernel->ports().pairing;
  // The switch is tested before the body is read, the reverse of completion, so with pairing off
  // even a malformed body is answered 404.
  if (!state.kernel->config_ref()->pairing.enabled || !pairing) return error(404, disabled);
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  if (!body->is_object() || !body->contains("message") || !(*body)["message"].is_string() ||
      (*body)["message"].get_ref<const std::string&>().empty()) {
    return error(400, required);
  }
  const std::string title = text_member(*body, "title", std::string(kDefaultTitle));
  const auto client = core::http::proxied_client();
  const auto deliveries = pairing->notify_devices(*client, title, (*body)["message"].get<std::string>());
  std::size_t notified = 0;
  Json failed = Json::array();
  // A delivery without a failure value counts as sent; the others are kept as [name, failure]
  // pairs for the answer.
  for (const auto& [name, failure] : deliveries) {
    if (failure) {
      failed.push_back(Json::array({name, *failure}));
    } else {
      ++notified;
    }
  }
  // Any success, or nothing to deliver, answers 200. Three deliveries with one failure give ok
  // false, notified 2 and one failed pair; no devices give ok true and notified 0. Only when every
  // delivery of at least one failed does the 502 below follow.
  if (notified > 0 || failed.empty()) {
    // Braced initializers are evaluated left to right, so `failed.empty()` is read before `failed`
    // is moved away. "ok" must stay ahead of "failed".
    return json_response(Json{{"ok", failed.empty()}, {"notified", notified}, {"failed", std::move(failed)}});
  }
  core::log::event(Level::Warn, "all pairing notification deliveries failed", {{"failures", failed.dump()}});
  // Here "failed" is a count, whereas the 200 answer lists the failures; their texts go only to
  // the log line above.
  return to_response(ApiErrorResponse::make(502, "notification_delivery_failed", "Notification delivery failed")
                         .with_details(Json{{"notified", 0}, {"failed", failed.size()}}));
}

void register_pairing_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  const auto add = [&](std::string_view path, Method method,
                       HttpResponse (*handler)(const AppState&, const HttpRequest&)) {
    // State and handler are captured by value because the closure outlives this function; the
    // shared_ptr copy keeps the state alive with the table.
    table.add(path, method, [state, handler](HttpRequest& request) { return handler(*state, request); });
  };
  add("/pairing/request", Method::Post, pairing_request);
  add("/pairing/complete", Method::Post, pairing_complete);
  add("/pairing/devices", Method::Get, pairing_devices);
  add("/pairing/devices/{id}", Method::Delete, pairing_remove_device);
  add("/pairing/notify", Method::Post, pairing_notify);
}

}  // namespace corvexa::api::routes::auth
