/*
 * Serves a live session to a dashboard client as Server-Sent Events. A request is first checked
 * for agent, access and session ownership, and only then subscribed to two feeds: the session's
 * own stream and the lifecycle events. The body stream polls the attachment, which turns feed
 * events into named JSON payloads and drops those the client has no use for. Token totals and the
 * duplicate filter live in the attachment's state, so they span its whole life. A terminal event
 * is still written out, and the call after it ends the body.
 */
#include "api/routes/session/session_stream_routes.h"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/routes/session/message_routes.h"
#include "core/log.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/live_session_port.h"
#include "kernel/api/radur_lookup_port.h"
#include "kernel/api/session_port.h"
#include "types/l10n/error_translator.h"

namespace corvexa::api::routes::session {

namespace {

using types::l10n::ErrorTranslator;
using Level = core::log::Level;
using LifecycleEvent = kernel::sessions::SessionLifecycleEvent;

// The test subtracts from the maximum instead of adding, so it can't wrap itself. With b = 5 and a
// = max - 1, a exceeds max - 5 and the result is max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Marked terminal, so the client gets this phase event and then the end of the stream.
AttachEvent error_phase() {
  Json payload = Json::object();
  payload["phase"] = "error";
  payload["detail"] = nullptr;
  return AttachEvent{"phase", std::move(payload), true};
}

// The blank line ends the event. The JSON has to stay on one line, since a raw newline would cut
// the data field short.
std::string sse_text(const AttachEvent& event) {
  return fmt::format("event: {}\ndata: {}\n\n", event.name, dump_json(event.payload));
}

// The Server-Sent Events of one attachment. One call at a time (the
// server's stream writer).
class SessionAttachStream final : public BodyStream {
 public:
  explicit SessionAttachStream(std::unique_ptr<SessionAttachment> attachment) : attachment_(std::move(attachment)) {}

  // Blocks until there is text to send; nullopt ends the body. The quiet time starts afresh on
  // each call, so whatever was returned before, event or keep-alive, restarts it.
  std::optional<std::string> next(std::stop_token stop) override {
    if (finished_) return std::nullopt;
    auto quiet_since = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
      auto event = attachment_->next(kAttachPollInterval, stop);
      if (!event) {
        // A line starting with a colon is an SSE comment, which clients ignore. The time is
        // checked only after an empty poll, so a keep-alive can come up to about one poll interval
        // late.
        if (std::chrono::steady_clock::now() - quiet_since >= kSseKeepAlive) return std::string(": keep-alive\n\n");
        continue;
      }
      // An empty name is the attachment's sign that a feed has closed; it ends the body with
      // nothing written.
      if (event->name.empty()) return std::nullopt;
      finished_ = event->terminal;
      return sse_text(*event);
    }
    return std::nullopt;
  }

 private:
  std::unique_ptr<SessionAttachment> attachment_;
  bool finished_ = false;
};

}  // namespace

HttpResponse attach_session_stream(const AppState& state, const HttpRequest& request) {
  auto attachment = attach_session(state, request);
  // Failures surface here, before the 200 is built, so the client gets a plain HTTP error and not
  // a broken event stream.
  if (!attachment) return std::move(attachment.error());
  HttpResponse response = make_response(200, {}, "text/event-stream");
  response.headers.set("cache-control", "no-cache");
  // Both ids must be read before the attachment is moved into the stream below.
  response.radur_id = (*attachment)->radur.to_string();
  response.session_id = (*attachment)->session.to_string();
  response.stream = std::make_shared<SessionAttachStream>(std::move(*attachment));
  return response;
}

std::optional<AttachEvent> session_stream_payload(const llm::StreamEvent& event, SessionStreamState& state) {
  using E = llm::StreamEvent;
  if (const auto* delta = event.get_if<E::TextDelta>()) {
    // Only text that is really sent gets recorded; a repeat is dropped without touching the
    // record.
    if (state.dedup.is_duplicate(delta->text)) return std::nullopt;
    state.dedup.record_sent(delta->text);
    Json payload = Json::object();
    payload["content"] = delta->text;
    payload["done"] = false;
    return AttachEvent{"chunk", std::move(payload), false};
  }
  if (const auto* start = event.get_if<E::ToolUseStart>()) {
    return AttachEvent{"tool_use", Json{{"tool", start->name}}, false};
  }
  if (const auto* end = event.get_if<E::ToolUseEnd>()) {
    Json payload = Json::object();
    payload["tool"] = end->name;
    payload["input"] = end->input;
    return AttachEvent{"tool_result", std::move(payload), false};
  }
  // Sends nothing itself. Two completions of 100 and 50 input tokens add 150 to the total that the
  // later "done" event reports.
  if (const auto* complete = event.get_if<E::ContentComplete>()) {
    state.input_tokens = saturating_add(state.input_tokens, complete->usage.input_tokens);
    state.output_tokens = saturating_add(state.output_tokens, complete->usage.output_tokens);
    return std::nullopt;
  }
  if (const auto* phase = event.get_if<E::PhaseChange>()) {
    Json payload = Json::object();
    // This one phase becomes the terminal "done" event with the summed usage; other phases pass
    // through and leave the stream open.
    if (phase->phase == "response_complete") {
      Json usage = Json::object();
      usage["input_tokens"] = state.input_tokens;
      usage["output_tokens"] = state.output_tokens;
      payload["done"] = true;
      payload["usage"] = std::move(usage);
      return AttachEvent{"done", std::move(payload), true};
    }
    payload["phase"] = phase->phase;
    payload["detail"] = phase->detail ? Json(*phase->detail) : Json(nullptr);
    return AttachEvent{"phase", std::move(payload), false};
  }
  if (const auto* notice = event.get_if<E::OwnerNotice>()) {
    return AttachEvent{"owner_notice", Json{{"text", notice->text}}, false};
  }
  return std::nullopt;
}

// A failed turn must match both agent and session, while a terminated agent ends the stream
// whichever of its sessions is attached.
std::optional<AttachEvent> session_lifecycle_payload(const LifecycleEvent& event, const types::RadurId& radur,
                                                     const types::SessionId& session) {
  if (const auto* failed = std::get_if<LifecycleEvent::TurnFailed>(&event.value)) {
    if (failed->radur_id == radur && failed->session_id == session) return error_phase();
    return std::nullopt;
  }
  if (const auto* killed = std::get_if<LifecycleEvent::RadurTerminated>(&event.value)) {
    if (killed->radur_id == radur) return error_phase();
  }
  return std::nullopt;
}

// Returns the next event to send, or nullopt when the wait runs out or is stopped. A closed feed
// yields a terminal event with an empty name.
std::optional<AttachEvent> SessionAttachment::next(std::chrono::milliseconds wait, std::stop_token stop) {
  using Kind = core::BroadcastRecvError::Kind;
  const auto closed = [] { return AttachEvent{"", Json(), true}; };
  // The lifecycle events first: they are few, and a kill ends the stream.
  for (;;) {
    // Never blocks: the loop drains what is queued and moves on once the feed is empty. A
    // lifecycle event that arrives during the wait below is seen on the next call.
    auto event = lifecycle.try_receive();
    if (!event) {
      if (event.error().kind == Kind::Lagged) {
        core::log::event(Level::Debug, "session lifecycle stream lagged, skipping", {{"skipped", event.error().missed}});
        continue;
      }
      if (event.error().kind == Kind::Closed) return closed();
      break;
    }
    if (auto mapped = session_lifecycle_payload(*event, radur, session)) return mapped;
  }
  // Fixed once, so lagged or unmapped events don't extend the wait and a busy stream still lets
  // the lifecycle feed be polled again.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    auto event = stream.receiver().receive_for(deadline - std::chrono::steady_clock::now(), stop);
    if (!event) {
      if (event.error().kind == Kind::Lagged) {
        core::log::event(Level::Debug, "session attach stream lagged, skipping", {{"skipped", event.error().missed}});
        continue;
      }
      if (event.error().kind == Kind::Closed) return closed();
      return std::nullopt;
    }
    if (auto mapped = session_stream_payload(*event, state)) return mapped;
  }
  return std::nullopt;
}

// The checks run from agent to access to session, and the first failure is returned as a ready
// response.
std::expected<std::unique_ptr<SessionAttachment>, HttpResponse> attach_session(const AppState& state,
                                                                              const HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto target = radur::radur_target(state, request, translator, radur::IdErrorForm::Plain);
  if (!target) return std::unexpected(std::move(target.error()));
  // A missing parameter is parsed as an empty string.
  const auto session = types::SessionId::parse(request.param("session_id").value_or(""));
  if (!session) {
    return std::unexpected(to_response(
        ApiErrorResponse::make(400, "invalid_session_id", translator.t_args("api-error-session-invalid-id"))));
  }
  const auto entry = target->ports->agents->radur_entry(target->id);
  // An unknown agent and one the user may not access get the same answer, so the reply doesn't
  // reveal which it was.
  if (!entry || !radur::can_access_radur(*entry, request.user)) return std::unexpected(radur::radur_not_found(translator));
  auto meta = target->ports->sessions->session_meta(*session);
  if (!meta) {
    core::log::event(Level::Warn, "session attach: session lookup failed", {{"error", meta.error().display()}});
    return std::unexpected(to_response(ApiErrorResponse::make(500, "session_load_failed", "Internal server error")));
  }
  // A session without metadata is accepted only if it is the agent's current one, as named in its
  // entry.
  const bool owned = *meta ? (*meta)->radur_id == target->id : *session == entry->session_id;
  if (!owned) {
    return std::unexpected(
        to_response(ApiErrorResponse::make(404, "session_radur_mismatch", "session not found for this agent")));
  }
  // The lifecycle subscription takes no session id, which is why its events are filtered by agent
  // and session when they are read.
  auto attachment = std::make_unique<SessionAttachment>(SessionAttachment{
      target->id, *session, target->ports->live_sessions->subscribe_session_stream(*session),
      target->ports->live_sessions->subscribe_session_lifecycle(), SessionStreamState{}});
  return attachment;
}

void register_session_stream_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  // The handler holds its own shared pointer, which keeps the state alive as long as the handler
  // exists.
  table.add("/agents/{id}/sessions/{session_id}/stream", Method::Get,
            [state](HttpRequest& request) { return attach_session_stream(*state, request); });
}

}  // namespace corvexa::api::routes::session
