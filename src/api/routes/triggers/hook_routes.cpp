#include "api/routes/triggers/hook_routes.h"

#include <charconv>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/middleware/client_ip.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/digest.h"
#include "core/env.h"
#include "core/log.h"
#include "kernel/api/event_port.h"
#include "types/event/hook_payloads.h"
#include "types/l10n/error_translator.h"

namespace corvexa::api::routes::triggers {

namespace {

namespace log = core::log;
using core::log::Level;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxLimiterClients = 10000;

// The live `[webhook_triggers]` keys the guard reads.
struct HookSettings {
  bool present = false;
  bool enabled = false;
  std::string token_env = types::WebhookTriggerConfig{}.token_env;
  std::uint64_t max_payload_bytes = types::WebhookTriggerConfig{}.max_payload_bytes;
  std::uint32_t rate_limit_per_minute = types::WebhookTriggerConfig{}.rate_limit_per_minute;
};

HookSettings settings_of(const AppState& state) {
  HookSettings out;
  const auto config = state.kernel->config_ref();
  if (!config->webhook_triggers) return out;
  const auto& section = *config->webhook_triggers;
  out.present = true;
  out.enabled = section.enabled;
  out.token_env = section.token_env;
  out.max_payload_bytes = section.max_payload_bytes;
  out.rate_limit_per_minute = section.rate_limit_per_minute;
  return out;
}

// One GCRA limiter: emission interval 60 s / n, burst n.
class HookLimiter {
 public:
  explicit HookLimiter(std::uint32_t per_minute)
      : interval_ns_(60'000'000'000LL / per_minute), tolerance_ns_(interval_ns_ * (per_minute - 1)) {}

  bool refuse(std::string_view client) {
    std::lock_guard lock(mutex_);
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
    if (tat_.size() > kMaxLimiterClients) {
      std::erase_if(tat_, [&](const auto& entry) { return entry.second <= now - interval_ns_; });
    }
    auto [it, fresh] = tat_.try_emplace(std::string(client), now);
    const std::int64_t tat = fresh ? now : it->second;
    if (now < tat - tolerance_ns_) return true;
    it->second = std::max(tat, now) + interval_ns_;
    return false;
  }

 private:
  const Clock::time_point start_ = Clock::now();
  const std::int64_t interval_ns_;
  const std::int64_t tolerance_ns_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::int64_t> tat_;  // guarded by mutex_
};

// The limiters by limit value; entries are never removed, so a limit
// changed back at run time finds its old states.
std::shared_ptr<HookLimiter> limiter_for(std::uint32_t per_minute) {
  static std::mutex mutex;
  static std::map<std::uint32_t, std::shared_ptr<HookLimiter>> limiters;
  std::lock_guard lock(mutex);
  auto& slot = limiters[per_minute];
  if (!slot) slot = std::make_shared<HookLimiter>(per_minute);
  return slot;
}

// Nonces accepted in the last kReplayWindow, oldest first.
class NonceLedger {
 public:
  // False when `nonce` was accepted within the window.
  bool accept(std::string_view nonce) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    while (!order_.empty() && (now - order_.front().second > kReplayWindow || order_.size() >= kMaxRememberedNonces)) {
      seen_.erase(order_.front().first);
      order_.pop_front();
    }
    if (!seen_.insert(std::string(nonce)).second) return false;
    order_.emplace_back(std::string(nonce), now);
    return true;
  }

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> seen_;                     // guarded by mutex_
  std::deque<std::pair<std::string, Clock::time_point>> order_;  // guarded by mutex_
};

NonceLedger& nonces() {
  static NonceLedger ledger;
  return ledger;
}

HttpResponse replay_refusal(std::string text) {
  return to_response(ApiErrorResponse::make(409, "webhook_replayed", std::move(text)));
}

// A replayed or stale request, when the caller marks its requests.
std::optional<HttpResponse> replay_check(const HttpRequest& request) {
  if (const auto stamp = request.headers.get("x-webhook-timestamp")) {
    std::int64_t secs = 0;
    const auto [end, ec] = std::from_chars(stamp->data(), stamp->data() + stamp->size(), secs);
    if (ec != std::errc() || end != stamp->data() + stamp->size()) return replay_refusal("Invalid X-Webhook-Timestamp");
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (secs > now + kReplayWindow.count() || secs < now - kReplayWindow.count()) {
      return replay_refusal("Webhook request timestamp outside the accepted window");
    }
  }
  if (const auto nonce = request.headers.get("x-webhook-nonce")) {
    if (nonce->empty() || nonce->size() > kMaxNonceBytes) return replay_refusal("Invalid X-Webhook-Nonce");
    if (!nonces().accept(*nonce)) return replay_refusal("Webhook request replayed");
  }
  return std::nullopt;
}

HttpResponse unauthorized(std::string message) {
  auto response = to_response(ApiErrorResponse::make(401, "webhook_invalid_token", std::move(message)));
  response.headers.set("WWW-Authenticate", "Bearer realm=\"corvexa-webhook\"");
  return response;
}

HttpResponse rate_limited() {
  auto response = to_response(ApiErrorResponse::make(429, "rate_limited", "Webhook trigger rate limit exceeded"));
  response.headers.set("Retry-After", "60");
  return response;
}

// The guard both hooks share, after the body was read: the switch, the
// rate, the token and the replay check; none when the request may go on.
std::optional<HttpResponse> guard(const AppState& state, const HttpRequest& request, const HookSettings& settings,
                                  const types::l10n::ErrorTranslator& translator) {
  if (!settings.present || !settings.enabled) {
    return to_response(ApiErrorResponse::not_found(translator.t_args("api-error-webhook-triggers-not-enabled")));
  }
  const auto client = resolve_from_request(request, state.trusted_proxies, state.trust_forwarded_for);
  if (trigger_rate_limited(settings.rate_limit_per_minute, client.text())) return rate_limited();
  if (!validate_webhook_token(request.headers, settings.token_env)) {
    return unauthorized(translator.t_args("api-error-webhook-invalid-token"));
  }
  return replay_check(request);
}

// The body of a hook: the live cap first, then the record's reader.
template <class T>
std::expected<T, HttpResponse> read_hook_body(const HttpRequest& request, const HookSettings& settings) {
  if (request.body.size() > settings.max_payload_bytes) {
    return std::unexpected(to_response(ApiErrorResponse::make(
        413, "payload_too_large", fmt::format("Webhook payload exceeds max_payload_bytes ({})", settings.max_payload_bytes))));
  }
  return read_json_body<T>(request);
}

// A request both hooks let through: its payload, read and valid, and the
// kernel's event port; or the answer that refuses it.
template <class T>
std::expected<std::pair<T, kernel::EventPort*>, HttpResponse> admit(const AppState& state, const HttpRequest& request,
                                                                    const types::l10n::ErrorTranslator& translator) {
  const HookSettings settings = settings_of(state);
  auto payload = read_hook_body<T>(request, settings);
  if (!payload) return std::unexpected(std::move(payload.error()));
  if (auto refusal = guard(state, request, settings, translator)) return std::unexpected(std::move(*refusal));
  if (auto valid = payload->validate(); !valid) {
    return std::unexpected(to_response(ApiErrorResponse::bad_request(valid.error())));
  }
  kernel::EventPort* port = radur::ports_of(state).events.get();
  if (port == nullptr) return std::unexpected(to_response(internal_scrub_text("no event port")));
  return std::pair{std::move(*payload), port};
}

}  // namespace

bool validate_webhook_token(const Headers& headers, std::string_view token_env) {
  const auto expected = core::env_get(token_env);
  if (!expected || expected->size() < kMinWebhookTokenBytes) return false;
  const auto header = headers.get("authorization");
  if (!header) return false;
  for (const char c : *header) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 32 || b > 126)) return false;
  }
  constexpr std::string_view kPrefix = "Bearer ";
  if (!header->starts_with(kPrefix)) return false;
  const std::string_view presented = header->substr(kPrefix.size());
  if (presented.size() != expected->size()) return false;
  return core::constant_time_equals(presented, *expected);
}

bool trigger_rate_limited(std::uint32_t limit_per_minute, std::string_view client) {
  if (limit_per_minute == 0) return false;
  return limiter_for(limit_per_minute)->refuse(client);
}

HttpResponse webhook_wake(const AppState& state, const HttpRequest& request) {
  const types::l10n::ErrorTranslator translator(request.language);
  auto admitted = admit<types::WakePayload>(state, request, translator);
  if (!admitted) return std::move(admitted.error());
  auto& [payload, port] = *admitted;
  const std::string mode = payload.mode == types::WakeMode::Now ? "now" : "next_heartbeat";
  Json data = Json::object();
  data["source"] = "webhook";
  data["mode"] = mode;
  data["text"] = payload.text;
  if (auto published = port->publish_custom_event("webhook.wake", data); !published) {
    log::event(Level::Warn, "Webhook wake event publish failed: " + published.error().display());
    return to_response(internal_scrub_text(published.error().display()));
  }
  Json answer = Json::object();
  answer["status"] = "accepted";
  answer["mode"] = mode;
  return json_response(answer);
}

HttpResponse webhook_radur(const AppState& state, const HttpRequest& request) {
  const types::l10n::ErrorTranslator translator(request.language);
  auto admitted = admit<types::RadurHookPayload>(state, request, translator);
  if (!admitted) return std::move(admitted.error());
  auto& [payload, port] = *admitted;
  types::RadurId radur;
  if (payload.radur) {
    if (auto id = types::RadurId::parse(*payload.radur)) {
      radur = *id;
    } else if (auto found = port->find_radur_by_name(*payload.radur)) {
      radur = found->id;
    } else {
      const std::pair<std::string_view, std::string_view> args[] = {{"id", *payload.radur}};
      return to_response(ApiErrorResponse::not_found(translator.t_args("api-error-webhook-agent-not-found", args)));
    }
  } else {
    const auto all = port->list_radurs();
    if (all.empty()) return to_response(ApiErrorResponse::not_found(translator.t_args("api-error-webhook-no-agents")));
    radur = all.front().id;
  }
  auto reply = port->send_message(radur, std::move(payload.message));
  if (!reply) return to_response(internal_scrub_text(reply.error().display()));
  Json usage = Json::object();
  usage["input_tokens"] = reply->input_tokens;
  usage["output_tokens"] = reply->output_tokens;
  Json answer = Json::object();
  answer["status"] = "completed";
  answer["radur_id"] = radur.to_string();
  answer["response"] = reply->response;
  answer["usage"] = std::move(usage);
  return json_response(answer);
}

void register_hook_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  add_state_handler(table, state, "/hooks/wake", Method::Post, webhook_wake);
  add_state_handler(table, state, "/hooks/radur", Method::Post, webhook_radur);
}

}  // namespace corvexa::api::routes::triggers
