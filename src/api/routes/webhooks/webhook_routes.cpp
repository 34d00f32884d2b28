/*
 * Serves two separate sets of webhooks. Subscriptions under "/webhooks" live in a WebhookStore
 * chosen by the data directory and can be tried out with a signed test delivery; registrations
 * under "/webhooks/events" live in a process-wide map guarded by a mutex and are gone after a
 * restart. In both sets a request is checked first, then the store or map is changed, and the
 * entry is returned with its secret masked. Error texts mostly come from a translator set to the
 * language of the request.
 */
#include "api/routes/webhooks/webhook_routes.h"

#include <algorithm>
#include <array>
#include <map>
#include <shared_mutex>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/idempotency/idempotency.h"
#include "api/webhooks/webhook_store.h"
#include "core/digest.h"
#include "core/http/http_client.h"
#include "core/http/proxied_client.h"
#include "core/http/ssrf.h"
#include "core/serde/serde.h"
#include "core/uuid.h"
#include "types/l10n/error_translator.h"

namespace corvexa::api::routes::webhooks {

namespace {

using types::l10n::ErrorTranslator;

// Looks the store up anew for each request from the current data directory. The handler keeps the
// returned shared pointer, so the store stays alive while it is in use.
std::shared_ptr<WebhookStore> store_of(const AppState& state) {
  return webhook_store_for(state.kernel->config_ref()->data_dir);
}

// Subscriptions leave these handlers through this function alone, which is what keeps secrets out
// of the answers. A new handler should use it too.
Json view_of(const WebhookSubscription& s) { return core::serde::to_json_value(redact_webhook_secret(s)); }

// The path id in canonical form, or the 400 answer.
std::expected<std::string, HttpResponse> path_id(const HttpRequest& request) {
  // A missing parameter becomes an empty string, which is no UUID, so it ends in the same 400 as a
  // malformed id.
  auto id = core::Uuid::parse(request.param("id").value_or(""));
  if (!id) {
    const ErrorTranslator translator(request.language);
    return std::unexpected(to_response(ApiErrorResponse::bad_request(translator.t_args("api-error-webhook-invalid-id"))));
  }
  return id->to_string();
}

HttpResponse not_found(const HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  return to_response(ApiErrorResponse::not_found(translator.t_args("api-error-webhook-not-found")));
}

HttpResponse list_webhooks(const AppState& state, const HttpRequest&) {
  const auto webhooks = store_of(state);
  Json items = Json::array();
  for (const auto& s : webhooks->list()) items.push_back(view_of(s));
  // Read before the move below, after which `items` no longer holds the list.
  const std::size_t total = items.size();
  Json body = Json::object();
  body["webhooks"] = std::move(items);
  body["total"] = total;
  return json_response(body);
}

HttpResponse get_webhook(const AppState& state, const HttpRequest& request) {
  const auto webhooks = store_of(state);
  auto id = path_id(request);
  if (!id) return std::move(id.error());
  const auto found = webhooks->get(*id);
  if (!found) return not_found(request);
  return json_response(view_of(*found));
}

HttpResponse create_webhook(const AppState& state, const HttpRequest& request) {
  const auto webhooks = store_of(state);
  const auto store = webhooks;
  // The body is parsed inside the callback, so refusals as well as successes are handed to
  // run_idempotent as a status and a finished JSON text. The callback owns a copy of the store
  // pointer and does not depend on the handler's locals.
  return run_idempotent(state.idempotency_store.get(), request, "POST /webhooks", [store](std::string_view body) {
    auto parsed = core::serde::from_json<CreateWebhookRequest>(body);
    if (!parsed) {
      Json refusal{{"error", "Invalid JSON body: " + parsed.error().display()}, {"code", "invalid_json"}, {"type", "invalid_json"}};
      return JsonAnswer{400, refusal.dump()};
    }
    auto created = store->create(std::move(*parsed));
    if (!created) {
      // The code tells the client what went wrong: "invalid_json" means the body could not be read
      // as a request, "invalid_request" that it was read but the store turned it down.
      Json refusal{{"error", created.error()}, {"code", "invalid_request"}, {"type", "invalid_request"}};
      return JsonAnswer{400, refusal.dump()};
    }
    return JsonAnswer{201, view_of(*created).dump()};
  });
}

HttpResponse update_webhook(const AppState& state, const HttpRequest& request) {
  const auto webhooks = store_of(state);
  auto id = path_id(request);
  if (!id) return std::move(id.error());
  auto patch = read_json_body<UpdateWebhookRequest>(request);
  if (!patch) return std::move(patch.error());
  auto updated = webhooks->update(*id, std::move(*patch));
  if (!updated) {
    // The store reports failures as text, so the status is picked by comparing strings. The
    // wording here must stay equal to the store's: if it changed on one side, an unknown id would
    // fall through to the 400 below.
    if (updated.error() == "webhook not found") return not_found(request);
    if (updated.error() == kWebhookPersistFailed) return to_response(ApiErrorResponse::internal(updated.error()));
    return to_response(ApiErrorResponse::bad_request(updated.error()));
  }
  return json_response(view_of(*updated));
}

HttpResponse delete_webhook(const AppState& state, const HttpRequest& request) {
  const auto webhooks = store_of(state);
  auto id = path_id(request);
  if (!id) return std::move(id.error());
  switch (webhooks->remove(*id)) {
    case WebhookDelete::Removed: {
      HttpResponse response;
      response.status = 204;
      return response;
    }
    case WebhookDelete::NotFound: return not_found(request);
    // Leaves the switch for the internal error after it. The other two cases return on their own.
    case WebhookDelete::SaveFailed: break;
  }
  return to_response(ApiErrorResponse::internal(std::string(kWebhookPersistFailed)));
}

// Sends a sample event to the stored URL and reports how the delivery went. The steps depend on
// their order: check the URL, build the body, sign exactly those bytes, then send to the address
// that was checked.
HttpResponse test_webhook(const AppState& state, const HttpRequest& request) {
  const auto webhooks = store_of(state);
  auto id = path_id(request);
  if (!id) return std::move(id.error());
  const auto found = webhooks->get(*id);
  if (!found) return not_found(request);
  const ErrorTranslator translator(request.language);
  // The URL is checked again, now with its names resolved, and the request
  // is pinned to the addresses that passed, so a later lookup cannot send it
  // elsewhere.
  std::optional<std::string> refusal = validate_webhook_url(found->url);
  std::optional<core::http::SsrfResolution> resolved;
  if (!refusal) {
    auto checked = core::http::check_ssrf(found->url, {});
    if (checked) resolved = std::move(*checked);
    else refusal = checked.error();
  }
  if (refusal) {
    const std::pair<std::string_view, std::string_view> args[] = {{"error", *refusal}};
    return to_response(ApiErrorResponse::bad_request(translator.t_args("api-error-webhook-url-unsafe", args)));
  }
  Json event = Json::object();
  event["event"] = "test";
  event["timestamp"] = core::format_rfc3339_offset(core::now_utc());
  event["webhook_id"] = found->id;
  event["message"] = "This is a test event from Radur Ostrel.";
  // Serialised once and used for both the signature and the body. The receiver computes its HMAC
  // over the bytes it gets, so a second dump that differed in a single byte would break the match.
  const std::string bytes = event.dump();

  core::http::ClientOptions options = core::http::direct_client_builder();
  options.user_agent = "Radur-Ostrel-Webhook/1.0";
  // A followed redirect could lead to an address that did not go through the checks above.
  options.redirects.reset();
  const core::http::HttpClient client(options);
  core::http::Request post;
  post.method = core::http::Method::Post;
  post.url = found->url;
  post.headers.emplace_back("Content-Type", "application/json");
  if (found->secret) post.headers.emplace_back("X-Webhook-Signature", compute_hmac_signature(*found->secret, bytes));
  post.body = bytes;
  // The deadline is a point on the steady clock, so changes to the system time neither shorten nor
  // extend it.
  post.deadline = std::chrono::steady_clock::now() + kTestDeliveryTimeout;
  // A URL that already holds a literal address involves no lookup, so there is nothing to pin.
  if (resolved && !resolved->literal) post.pinned_addresses.push_back(resolved->pin());
  const auto sent = client.send(post);
  // The id as the client wrote it in the path; the event body carries the stored id instead.
  const std::string echoed(request.param("id").value_or(""));
  // This branch is for a delivery that got no response and answers 502. If the receiver does
  // respond, even with status 500, the result is "sent" with "response_status" 500, and the caller
  // has to judge that number.
  if (!sent) {
    const std::string reason = sent.error().display();
    const std::pair<std::string_view, std::string_view> args[] = {{"error", reason}};
    return json_response(Json{{"status", "error"},
                              {"error", translator.t_args("api-error-webhook-reach-failed", args)},
                              {"webhook_id", echoed}},
                         502);
  }
  return json_response(Json{{"status", "sent"}, {"response_status", sent->status}, {"webhook_id", echoed}});
}

// --- Event webhooks: registrations kept in memory only ---

bool is_absolute_url(const std::string& url) { return static_cast<bool>(boost::urls::parse_absolute_uri(url)); }

// Names are compared byte for byte and are also listed in the refusal text. The array size is
// written out, so adding a name means raising it.
constexpr std::array<std::string_view, 6> kValidEventTypes = {"radur.spawned",    "radur.terminated",  "radur.error",
                                                              "message.received", "workflow.completed", "workflow.failed"};
// The registry is bounded like everything a client can grow.
constexpr std::size_t kMaxEventWebhooks = 1000;

// Readers take the mutex shared and writers take it exclusively; `entries` must not be touched
// without it.
struct EventWebhooks {
  std::shared_mutex mutex;
  std::map<std::string, Json> entries;  // guarded by mutex, by id
};

// A function-local static is created on first use, and the language makes that safe across
// threads. The whole process shares this one registry, whatever AppState a handler was given.
EventWebhooks& event_webhooks() {
  static EventWebhooks registry;
  return registry;
}

// Takes the entry by value, so the mask lands on a copy and the stored secret stays intact. The
// test is for the key, not its value: an entry whose secret is null shows the mask too.
Json redact_event_webhook(Json entry) {
  if (entry.contains("secret")) entry["secret"] = "***";
  return entry;
}

// Gives null for a missing key and also for a body that is not an object, so a body of [] is
// answered as a missing URL. The pointer refers into `body`, which must outlive it.
const Json* member(const Json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  const auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

// The checked URL text, or the refusal.
std::expected<std::string, HttpResponse> event_webhook_url(const std::string& url, const ErrorTranslator& translator) {
  const std::string invalid = translator.t_args("api-error-webhook-invalid-url");
  if (url.empty() || !is_absolute_url(url)) return std::unexpected(to_response(ApiErrorResponse::bad_request(invalid)));
  // Runs only on text that already parsed as an absolute URL. Its reason is appended to the
  // general message, so the client can tell a refused target from bad syntax.
  if (auto refused = validate_webhook_url(url)) {
    return std::unexpected(to_response(ApiErrorResponse::bad_request(invalid + ": " + *refused)));
  }
  return url;
}

// Returns the names in the order given, duplicates included, or a refusal at the first element
// that is not a string or not a known name. An empty array is refused. Callers make sure that
// `events` is an array.
std::expected<Json, HttpResponse> validate_event_types(const Json& events, const ErrorTranslator& translator) {
  if (events.empty()) {
    return std::unexpected(to_response(ApiErrorResponse::bad_request(translator.t_args("api-error-webhook-events-empty"))));
  }
  std::string valid = "[";
  // The first name gets just an opening quote and later ones a comma before it, giving
  // ["radur.spawned", "radur.terminated", and so on up to the closing bracket.
  for (std::size_t i = 0; i < kValidEventTypes.size(); ++i) valid += (i ? ", \"" : "\"") + std::string(kValidEventTypes[i]) + "\"";
  valid += "]";
  Json out = Json::array();
  for (const Json& element : events) {
    if (!element.is_string()) {
      return std::unexpected(
          to_response(ApiErrorResponse::bad_request(translator.t_args("api-error-webhook-event-not-string"))));
    }
    const std::string& name = element.get_ref<const std::string&>();
    if (std::find(kValidEventTypes.begin(), kValidEventTypes.end(), name) == kValidEventTypes.end()) {
      const std::pair<std::string_view, std::string_view> args[] = {{"event", name}, {"valid", valid}};
      return std::unexpected(json_response(Json{{"error", translator.t_args("api-error-webhook-unknown-event", args)}}, 400));
    }
    out.push_back(element);
  }
  return out;
}

HttpResponse list_event_webhooks(const AppState&, const HttpRequest&) {
  auto& registry = event_webhooks();
  std::shared_lock lock(registry.mutex);
  Json list = Json::array();
  // The map is ordered by id, and ids are random UUIDs, so the list does not follow the order of
  // creation.
  for (const auto& [id, entry] : registry.entries) list.push_back(redact_event_webhook(entry));
  return json_response(list);
}

HttpResponse create_event_webhook(const AppState&, const HttpRequest& request) {
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  const ErrorTranslator translator(request.language);
  const Json* url = member(*body, "url");
  if (url == nullptr || !url->is_string() || url->get_ref<const std::string&>().empty()) {
    return to_response(ApiErrorResponse::bad_request(translator.t_args("api-error-webhook-missing-url")));
  }
  auto checked = event_webhook_url(url->get<std::string>(), translator);
  if (!checked) return std::move(checked.error());
  const Json* events = member(*body, "events");
  if (events == nullptr || !events->is_array()) {
    return to_response(ApiErrorResponse::bad_request(translator.t_args("api-error-webhook-missing-events")));
  }
  auto types = validate_event_types(*events, translator);
  if (!types) return std::move(types.error());
  const Json* secret = member(*body, "secret");
  const Json* enabled = member(*body, "enabled");
  Json entry = Json::object();
  const std::string id = core::Uuid::new_v4().to_string();
  entry["id"] = id;
  entry["url"] = *checked;
  entry["events"] = std::move(*types);
  // A missing or non-string secret is stored as null, so the key is present in each entry. In the
  // same way "enabled" becomes true unless the body holds a boolean.
  entry["secret"] = secret != nullptr && secret->is_string() ? *secret : Json();
  entry["enabled"] = enabled != nullptr && enabled->is_boolean() ? enabled->get<bool>() : true;
  entry["created_at"] = core::format_rfc3339(core::now_utc());
  auto& registry = event_webhooks();
  // Locked only now, so parsing and URL checks do not hold up other requests.
  std::unique_lock lock(registry.mutex);
  // The size test and the insert share one lock. Otherwise, with 999 entries, two requests could
  // both see room and bring the registry to 1001.
  if (registry.entries.size() >= kMaxEventWebhooks) {
    return to_response(ApiErrorResponse::bad_request(fmt::format("maximum number of event webhooks ({}) reached", kMaxEventWebhooks)));
  }
  registry.entries[id] = entry;
  return json_response(redact_event_webhook(std::move(entry)), 201);
}

HttpResponse update_event_webhook(const AppState&, const HttpRequest& request) {
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  const ErrorTranslator translator(request.language);
  // Used as sent, without the parsing that path_id does, so it must equal the stored key exactly.
  // An id that is not a UUID gives 404 here, not 400.
  const std::string id(request.param("id").value_or(""));
  auto& registry = event_webhooks();
  // Held from the lookup to the final assignment. This keeps `it` valid and stops another update
  // or delete from slipping in between.
  std::unique_lock lock(registry.mutex);
  const auto it = registry.entries.find(id);
  if (it == registry.entries.end()) {
    return to_response(ApiErrorResponse::not_found(translator.t_args("api-error-webhook-not-found")));
  }
  // Changes are gathered on a copy, so a refusal half-way leaves the entry untouched: a good URL
  // followed by an unknown event changes neither.
  Json copy = it->second;
  // A URL, event list or "enabled" flag of the wrong type counts as absent, and the old value
  // stays.
  if (const Json* url = member(*body, "url"); url != nullptr && url->is_string()) {
    auto checked = event_webhook_url(url->get<std::string>(), translator);
    if (!checked) return std::move(checked.error());
    copy["url"] = *checked;
  }
  if (const Json* events = member(*body, "events"); events != nullptr && events->is_array()) {
    auto types = validate_event_types(*events, translator);
    if (!types) return std::move(types.error());
    copy["events"] = std::move(*types);
  }
  if (const Json* enabled = member(*body, "enabled"); enabled != nullptr && enabled->is_boolean()) copy["enabled"] = *enabled;
  // Here presence is enough: null replaces the stored secret and so removes it, while leaving the
  // key out keeps it.
  if (const Json* secret = member(*body, "secret")) copy["secret"] = *secret;
  it->second = copy;
  return json_response(redact_event_webhook(std::move(copy)));
}

HttpResponse delete_event_webhook(const AppState&, const HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto& registry = event_webhooks();
  std::unique_lock lock(registry.mutex);
  // Keys in the map are unique, so erase returns 0 or 1, and 0 means the id was unknown.
  if (registry.entries.erase(std::string(request.param("id").value_or(""))) == 0) {
    return to_response(ApiErrorResponse::not_found(translator.t_args("api-error-webhook-not-found")));
  }
  HttpResponse response;
  response.status = 204;
  return response;
}

}  // namespace

// Gives "sha256=" followed by the hex HMAC-SHA256 of the body. `body` must be the exact bytes that
// are sent, not a re-serialised form of the same JSON.
std::string compute_hmac_signature(std::string_view secret, std::string_view body) {
  return "sha256=" + core::hmac_sha256_hex(secret, body);
}

void register_webhook_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  add_state_handler(table, state, "/webhooks", Method::Get, list_webhooks);
  add_state_handler(table, state, "/webhooks", Method::Post, create_webhook);
  add_state_handler(table, state, "/webhooks/{id}", Method::Get, get_webhook);
  add_state_handler(table, state, "/webhooks/{id}", Method::Put, update_webhook);
  add_state_handler(table, state, "/webhooks/{id}", Method::Delete, delete_webhook);
  add_state_handler(table, state, "/webhooks/{id}/test", Method::Post, test_webhook);
  // This path also fits the shape of "/webhooks/{id}". Since "events" is not a UUID, get_webhook
  // would answer it with 400, so the listing depends on the table preferring the literal path.
  add_state_handler(table, state, "/webhooks/events", Method::Get, list_event_webhooks);
  add_state_handler(table, state, "/webhooks/events", Method::Post, create_event_webhook);
  add_state_handler(table, state, "/webhooks/events/{id}", Method::Put, update_event_webhook);
  add_state_handler(table, state, "/webhooks/events/{id}", Method::Delete, delete_event_webhook);
}

}  // namespace corvexa::api::routes::webhooks
