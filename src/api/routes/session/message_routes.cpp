/*
 * Runs a user message as an agent turn and answers with one JSON body or with Server-Sent Events.
 * Both forms pass through admit (body, agent, access) and prepare (provider, session,
 * attachments), where a refusal travels back as a finished HttpResponse on the error side of
 * std::expected. The blocking form then waits for the kernel's result; the streamed form hands the
 * turn to a TurnEventStream, which the server pulls piece by piece. The ticket handlers share one
 * StreamTickets store: the first keeps an admitted request there, the second restores it and runs
 * the ordinary streamed handler.
 */
#include "api/routes/session/message_routes.h"

#include <array>
#include <future>
#include <utility>

#include <fmt/format.h>

#include "api/chat/chat_turn.h"
#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/http/json_body_direct.h"
#include "api/routes/system/provider_readiness.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/routes/session/stream_tickets.h"
#include "api/chat/ws_request.h"
#include "api/stream/stream_dedup.h"
#include "api/types/message_records.h"
#include "api/uploads/attachments.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "core/text_cut.h"
#include "kernel/api/catalogue_port.h"
#include "kernel/api/kernel_api.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/radur_lookup_port.h"
#include "kernel/api/session_ops_port.h"
#include "llm/provider_error_text.h"

namespace corvexa::api::routes::session {

namespace {

using types::l10n::ErrorTranslator;
using Level = core::log::Level;

constexpr std::string_view kThinkOpen = "<think>";
constexpr std::string_view kThinkClose = "</think>";
// The trailing space belongs to the prefix: "/btw hi" matches and leaves "hi", while "/btw" alone
// or "/btwhi" does not match.
constexpr std::string_view kBtwPrefix = "/btw ";
constexpr std::string_view kUploadDenied = "You are not authorized to access this upload";
constexpr std::string_view kInvalidSessionId = "invalid session_id: must be a UUID";
// The wait a rate-limited answer asks for when the provider named none.
constexpr std::uint64_t kDefaultRateLimitRetrySecs = 60;

HttpResponse error(std::uint16_t status, std::string code, std::string message) {
  return to_response(ApiErrorResponse::make(status, std::move(code), std::move(message)));
}

HttpResponse tagged(HttpResponse response, const types::RadurId& radur) {
  response.radur_id = radur.to_string();
  return response;
}

HttpResponse provider_not_configured(const runtime::catalog::ModelCatalog& catalog, std::string_view provider) {
  return error(503, "provider_not_configured", system::provider_not_configured_text(catalog, provider));
}

std::optional<kernel::ThinkingOverride> thinking_choice(const MessageRequest& body) {
  // An explicit reasoning mode wins; the plain thinking flag is read only when no mode was given.
  if (body.reasoning_mode) return kernel::ThinkingOverride{kernel::ThinkingOverride::Kind::Mode, *body.reasoning_mode};
  return kernel::thinking_override_from_flag(body.thinking);
}

// What both message routes check before a turn starts.
struct PreparedMessage {
  std::shared_ptr<kernel::KernelApi> kernel;
  // The other ports the routes read (the agent, the catalogue, the stop of
  // an abandoned turn); lives as long as the server.
  const kernel::KernelPorts* ports = nullptr;
  types::RadurId radur;
  // Read once in admit. The provider check, the blocking route's 503 answer and the stream all
  // take the manifest's provider from this entry.
  std::shared_ptr<const types::RadurEntry> entry;
  MessageRequest body;
  // Empty unless the body named a session. send_message relies on that to decide whether its JSON
  // must tell the caller which session was used.
  std::optional<types::SessionId> session;
  std::optional<kernel::SenderContext> sender;
};

// The options both routes send with: the sender, the thinking choice, the
// session, incognito, and who asks (the API user; whether the request came
// with the root key or from the trusted local caller).
kernel::SendOptions send_options(const PreparedMessage& message, const HttpRequest& request) {
  // The ephemeral option is not set here; send_message sets it afterwards on the options it gets
  // back.
  kernel::SendOptions options;
  options.sender = message.sender;
  options.thinking = thinking_choice(message.body);
  options.session_id = message.session;
  options.incognito = message.body.incognito;
  if (request.user) options.caller_user = request.user->user_id;
  options.trusted_local = request.trust.root_api_key || request.trust.no_auth_caller;
  return options;
}

enum class Form { Blocking, Streamed };

// The blocking route names the agent in its answers (request logging
// reports it); the streamed one does not.
HttpResponse for_form(HttpResponse response, Form form, const types::RadurId& radur) {
  return form == Form::Blocking ? tagged(std::move(response), radur) : std::move(response);
}

// The first steps shared by both routes (and the stream ticket), in the
// order of each: the body, its size, the agent and the caller's right to it.
// The first refusal ends the request; nothing is stored.
std::expected<PreparedMessage, HttpResponse> admit(const AppState& state, const HttpRequest& request,
                                                   const ErrorTranslator& translator, Form form) {
  auto body = read_json_body_direct<MessageRequest>(request);
  if (!body) return std::unexpected(std::move(body.error()));
  PreparedMessage out;
  out.body = std::move(*body);
  // A blank message would start a turn with no user message at all: the
  // model would answer nothing that was asked, and the session would hold
  // replies without their question. Attachments alone are a message.
  if (core::is_blank(out.body.message) && out.body.attachments.empty()) {
    return std::unexpected(error(400, "message_required", translator.t_args("api-error-message-required")));
  }
  const auto too_large = [&] {
    return error(413, "message_too_large", translator.t_args("api-error-message-too-large"));
  };
  // The streamed route weighs the message before it looks at the agent id.
  if (form == Form::Streamed && !check_message_size(out.body.message)) return std::unexpected(too_large());
  auto id = types::RadurId::parse(request.param("id").value_or(""));
  // This refusal is not tagged in either form, because there is no valid agent id to name yet.
  if (!id) return std::unexpected(error(400, "invalid_radur_id", translator.t_args("api-error-agent-invalid-id")));
  out.radur = *id;
  const auto untagged_or_tagged = [&](HttpResponse response) { return for_form(std::move(response), form, out.radur); };
  // The blocking form weighs the message only after the id is parsed, so its 413 can name the
  // agent.
  if (form == Form::Blocking && !check_message_size(out.body.message)) {
    return std::unexpected(untagged_or_tagged(too_large()));
  }
  out.kernel = state.kernel->kernel_api();
  out.ports = &radur::ports_of(state);
  // Checked together and once: the code after admit uses the kernel, the agents, the catalogue and
  // the session operations without testing them again.
  if (!out.kernel || !out.ports->agents || !out.ports->catalogue || !out.ports->session_ops) {
    return std::unexpected(error(503, "service_unavailable", std::string(kServiceUnavailable)));
  }
  out.entry = out.ports->agents->radur_entry(out.radur);
  // An agent that does not exist and one the caller may not use get the same not-found answer, so
  // the reply does not tell the two apart.
  if (!out.entry || !radur::can_access_radur(*out.entry, request.user)) {
    return std::unexpected(untagged_or_tagged(radur::radur_not_found(translator)));
  }
  return out;
}

// Every step both routes take before a turn starts; the attachments are in
// the session when this answers.
std::expected<PreparedMessage, HttpResponse> prepare(const AppState& state, const HttpRequest& request,
                                                     const ErrorTranslator& translator, Form form) {
  auto admitted = admit(state, request, translator, form);
  if (!admitted) return admitted;
  PreparedMessage out = std::move(*admitted);
  const auto untagged_or_tagged = [&](HttpResponse response) { return for_form(std::move(response), form, out.radur); };
  // A turn whose provider cannot work would only come back empty: say what
  // to set instead, before anything is stored.
  {
    const auto catalog = out.ports->catalogue->model_catalog();
    // The result is kept as a std::string of its own, since the config reference it is worked out
    // from is a temporary that ends with this statement.
    const std::string provider = system::turn_provider(out.entry->manifest.model.provider, *state.kernel->config_ref());
    if (system::provider_unusable(*catalog, provider)) {
      return std::unexpected(untagged_or_tagged(provider_not_configured(*catalog, provider)));
    }
  }
  // Parsed before the attachments are handled, so a malformed id ends the request while the
  // session is still untouched.
  if (out.body.session_id) {
    auto session = types::SessionId::parse(*out.body.session_id);
    if (!session) return std::unexpected(error(400, "invalid_session_id", std::string(kInvalidSessionId)));
    out.session = *session;
  }
  out.sender = radur::request_sender_context(out.body, request.user);
  if (!out.body.attachments.empty()) {
    // Held in a local so that the upload directory and the size limit come from the same
    // configuration, even if it is replaced meanwhile.
    const auto config = state.kernel->config_ref();
    auto blocks = uploads::resolve_attachments(uploads::upload_dir(*config, state.kernel->home_dir()),
                                               out.body.attachments, request.user, config->max_upload_size_bytes);
    // One failure refuses the whole message, not just the attachment concerned. The exact reason
    // goes to the log, and the caller gets a fixed text.
    if (!blocks) {
      core::log::event(Level::Warn,
                       form == Form::Blocking ? "message attachment access denied" : "stream attachment access denied",
                       {{"error", blocks.error().display()}});
      return std::unexpected(error(403, "upload_access_denied", std::string(kUploadDenied)));
    }
    if (!blocks->empty()) {
      // The agent is looked up again because its current session may have changed since admit. If
      // the agent has gone in the meantime, a random session id is passed instead.
      const auto current = out.ports->agents->radur_entry(out.radur);
      uploads::inject_attachments_into_session(*out.kernel, out.radur, out.session,
                                               current ? current->session_id : types::SessionId::random(),
                                               std::move(*blocks));
    }
  }
  return out;
}

// The body of a silent turn has no "session_id"; send_message still sets it on the HttpResponse.
// The usage figures are kept, as the turn consumed tokens even though it says nothing.
Json silent_answer(const runtime::turn::RadurLoopResult& result) {
  Json body = Json::object();
  body["response"] = "";
  body["silent"] = true;
  body["input_tokens"] = result.usage.input_tokens;
  body["output_tokens"] = result.usage.output_tokens;
  body["iterations"] = result.iterations;
  // JSON has no notation for infinity or NaN, hence finite_or_null. The cost and currency keys are
  // present even when their value is null.
  body["cost"] = finite_or_null(result.cost);
  body["currency"] = result.currency ? Json(*result.currency) : Json();
  body["cost_usd"] = finite_or_null(result.cost_usd);
  return body;
}

MessageResponse message_response(const runtime::turn::RadurLoopResult& result, bool show_thinking) {
  MessageResponse out;
  // Taken from the raw response, before the tags are stripped below; afterwards the thinking text
  // would be gone.
  if (show_thinking) out.thinking = extract_think_content(result.response);
  std::string stripped = strip_think_tags(result.response);
  // A reply made up only of think blocks also ends here. With 120 input tokens, 8 output tokens
  // and 1 iteration, the text ends in "(120 in / 8 out | 1 iter)]". Trimming serves the test
  // alone: a reply with visible text keeps its surrounding white space.
  if (core::trim_white_space(stripped).empty()) {
    stripped = fmt::format("[The agent completed processing but returned no text response. ({} in / {} out | {} iter)]",
                           result.usage.input_tokens, result.usage.output_tokens, result.iterations);
  }
  out.response = std::move(stripped);
  out.input_tokens = result.usage.input_tokens;
  out.output_tokens = result.usage.output_tokens;
  out.iterations = result.iterations;
  // A cost that is not finite is left unset, since it could not be written as a JSON number.
  if (result.cost && std::isfinite(*result.cost)) out.cost = result.cost;
  out.currency = result.currency;
  if (result.cost_usd && std::isfinite(*result.cost_usd)) out.cost_usd = result.cost_usd;
  out.decision_traces = result.decision_traces;
  out.memories_saved = result.memories_saved;
  out.memories_used = result.memories_used;
  for (const auto& [memory_id, old_content, new_content] : result.memory_conflicts) {
    // The order changes here: the kernel gives id, old, new, while the API record is filled as
    // old, new, id. Both contents are text, so a swap of the two might well compile unnoticed.
    out.memory_conflicts.push_back({old_content, new_content, memory_id});
  }
  out.owner_notice = result.owner_notice;
  return out;
}

// A failed turn in the API's terms: the uniform error, and the wait a
// caller should allow before retrying when the provider kept refusing for
// rate reasons (also written as details "retry_after_secs").
struct TurnFailure {
  ApiErrorResponse error;
  // Whole seconds, set only for a rate-limited provider; the other failures leave it empty, and
  // then no "retry-after" header is written.
  std::optional<std::uint64_t> retry_after_secs;
};

// What `failure` means for the caller. `fallback` answers what no rule
// names (the route's own scrubbed 500).
TurnFailure turn_failure(const kernel::KernelError& failure, const ErrorTranslator& translator,
                         ApiErrorResponse fallback) {
  // Must outlive args, which holds only a view of this text.
  const std::string text = failure.display();
  const std::array<std::pair<std::string_view, std::string_view>, 1> args{{{"reason", text}}};
  const auto* core_error = failure.corvexa();
  using Kind = types::CorvexaError::Kind;
  if (core_error != nullptr) {
    const Kind kind = core_error->kind();
    if (kind == Kind::RadurNotFound) {
      return {ApiErrorResponse::make(404, "radur_not_found", translator.t_args("api-error-message-delivery-failed", args)),
              std::nullopt};
    }
    // Settled before the rate-limit check below, so a used-up budget is never reported as
    // "rate_limited" with a wait, although both answers have status 429.
    if (kind == Kind::QuotaExceeded) {
      return {ApiErrorResponse::make(429, "budget_exceeded", translator.t_args("api-error-message-delivery-failed", args)),
              std::nullopt};
    }
    // The kind alone does not decide: the text must also contain this phrase. Other errors of
    // these two kinds go on to the rate-limit check and then to the fallback. If the wording of
    // the kernel's error changes, this match has to change with it.
    if ((kind == Kind::InvalidInput || kind == Kind::Internal) &&
        text.find("belongs to a different agent") != std::string::npos) {
      return {ApiErrorResponse::make(400, "session_radur_mismatch",
                                     translator.t_args("api-error-message-delivery-failed", args)),
              std::nullopt};
    }
  }
  // A provider that kept refusing for rate reasons: the caller may retry,
  // and is told when.
  if (const auto classified = llm::classify_error(text, chat::provider_status_in(text));
      classified.category == llm::ErrorCategory::RateLimit) {
    // Milliseconds are rounded up, so the caller is never told to come back too early: 1500 gives
    // (1500 + 999) / 1000 = 2. A suggested delay of 0 is raised to 1, and no suggestion at all
    // gives 60.
    const std::uint64_t secs =
        classified.suggested_delay_ms ? std::max<std::uint64_t>((*classified.suggested_delay_ms + 999) / 1000, 1)
                                      : kDefaultRateLimitRetrySecs;
    return {ApiErrorResponse::make(429, "rate_limited",
                                   fmt::format("The model provider is rate-limiting requests; retry in {} s", secs))
                .with_details(Json{{"retry_after_secs", secs}}),
            secs};
  }
  return {std::move(fallback), std::nullopt};
}

HttpResponse delivery_failure(const kernel::KernelError& failure, const ErrorTranslator& translator,
                              std::string_view id) {
  core::log::event(Level::Warn, fmt::format("send_message failed for agent {}: {}", id, failure.display()));
  // The fallback has a general text only; the full error is in the log line above. The cases
  // turn_failure recognises by kind do pass the failure's text to the translator as the reason.
  TurnFailure answer = turn_failure(
      failure, translator, ApiErrorResponse::make(500, "message_delivery_failed", translator.t_args("api-error-internal")));
  HttpResponse response = to_response(answer.error);
  if (answer.retry_after_secs) response.headers.set("retry-after", std::to_string(*answer.retry_after_secs));
  return response;
}

std::string sse_event(std::string_view name, const Json& data) {
  // The empty line at the end is what completes an event for the client. The data is written as a
  // single field, so the JSON must not contain a raw line break.
  return fmt::format("event: {}\ndata: {}\n\n", name, dump_json(data));
}

// The Server-Sent Events of one streamed turn, read off the kernel's event
// channel. Owned by the server's stream writer; one call at a time. A client
// that goes away before the turn's first "done" stops the turn: nobody would
// read its answer.
class TurnEventStream final : public BodyStream {
 public:
  // Takes over the turn and keeps its own copies of the rest, since next is called after
  // send_message_stream has returned and its locals are gone.
  TurnEventStream(kernel::StreamingTurn turn, const kernel::KernelPorts& ports, types::RadurId radur,
                  std::string provider, std::string language)
      : turn_(std::move(turn)),
        catalogue_(ports.catalogue),
        session_ops_(ports.session_ops),
        radur_(radur),
        provider_(std::move(provider)),
        language_(std::move(language)) {}

  std::optional<std::string> next(std::stop_token stop) override {
    for (;;) {
      // An empty result has three possible causes, told apart in this order: the writer asked to
      // stop, the events have ended, or nothing arrived within the keep-alive interval.
      auto event = turn_.events.receive_for(kSseKeepAlive, stop);
      if (!event) {
        if (stop.stop_requested()) {
          stop_abandoned_turn();
          return std::nullopt;
        }
        if (turn_.events.finished()) return closing_event();
        // A line that starts with a colon is a comment in Server-Sent Events: clients ignore it,
        // but it keeps traffic flowing on a quiet connection.
        return std::string(": keep-alive\n\n");
      }
      // Set before the piece is handed out. From here on, a client that leaves no longer causes
      // the turn to be stopped.
      if (event->get_if<llm::StreamEvent::ContentComplete>()) done_sent_ = true;
      // A dropped duplicate renders to nothing, and the loop then waits for the next event.
      // Returning that empty value would tell the writer that the stream is over.
      if (auto piece = render(*event)) return piece;
    }
  }

 private:
  // The event's SSE text; nothing for a duplicate text delta.
  std::optional<std::string> render(const llm::StreamEvent& event) {
    using E = llm::StreamEvent;
    if (const auto* delta = event.get_if<E::TextDelta>()) {
      if (dedup_.is_duplicate(delta->text)) {
        core::log::event(Level::Debug, "stream dedup: dropping duplicate TextDelta",
                         {{"len", delta->text.size()}, {"preview", preview(delta->text)}});
        return std::nullopt;
      }
      // Recorded only once it has passed the check, so the filter compares new text with what was
      // really sent.
      dedup_.record_sent(delta->text);
      return sse_event("chunk", Json{{"content", delta->text}, {"done", false}});
    }
    if (const auto* start = event.get_if<E::ToolUseStart>()) return sse_event("tool_use", Json{{"tool", start->name}});
    if (const auto* end = event.get_if<E::ToolUseEnd>()) {
      // Despite its event name, this carries the tool's name and its input; no output of the tool
      // is included.
      return sse_event("tool_result", Json{{"tool", end->name}, {"input", end->input}});
    }
    if (const auto* thinking = event.get_if<E::ThinkingDelta>()) {
      return sse_event("thinking", Json{{"content", thinking->text}});
    }
    if (const auto* complete = event.get_if<E::ContentComplete>()) {
      Json usage = Json::object();
      usage["input_tokens"] = complete->usage.input_tokens;
      usage["output_tokens"] = complete->usage.output_tokens;
      Json data = Json::object();
      data["done"] = true;
      data["usage"] = std::move(usage);
      return sse_event("done", data);
    }
    if (const auto* phase = event.get_if<E::PhaseChange>()) {
      Json data = Json::object();
      data["phase"] = phase->phase;
      // The key is sent even without a detail, as null, so the event keeps one shape.
      data["detail"] = phase->detail ? Json(*phase->detail) : Json(nullptr);
      return sse_event("phase", data);
    }
    if (const auto* notice = event.get_if<E::OwnerNotice>()) {
      return sse_event("owner_notice", Json{{"text", notice->text}});
    }
    // Event kinds without a counterpart become an SSE comment, which a client ignores. The empty
    // value stays reserved for duplicates.
    return std::string(": skip\n\n");
  }

  static std::string preview(std::string_view text) { return std::string(core::prefix_chars(text, 40)); }

  // Once the events have ended: an "error" event (data: the uniform error
  // body) when the turn failed or found no provider, so that a client never
  // reads an empty or cut-off stream as a complete answer; then the end.
  std::optional<std::string> closing_event() {
    // The writer calls next again after an "error" event, and the events are still finished then.
    // The flag makes that second call end the stream; without it the same error would be sent over
    // and over.
    if (closed_) return std::nullopt;
    closed_ = true;
    // The kernel settles the result before it ends the events.
    if (turn_.result.wait_for(kSseKeepAlive) != std::future_status::ready) return std::nullopt;
    const kernel::SendResult& outcome = turn_.result.get();
    std::optional<ApiErrorResponse> failure;
    if (!outcome) {
      core::log::event(Level::Warn, "streamed turn failed",
                       {{"radur_id", radur_.to_string()}, {"error", outcome.error().display()}});
      const ErrorTranslator translator(language_);
      // Only the error part is used: the response headers have already gone out, so a
      // "retry-after" header is no longer possible. The client still finds the wait in the error's
      // details.
      failure = turn_failure(outcome.error(), translator,
                             ApiErrorResponse::make(500, "streaming_failed",
                                                    translator.t_args("api-error-message-streaming-failed")))
                    .error;
    } else if (outcome->result.provider_not_configured) {
      failure = ApiErrorResponse::make(503, "provider_not_configured",
                                       system::provider_not_configured_text(*catalogue_->model_catalog(), provider_));
    }
    if (!failure) return std::nullopt;
    return sse_event("error", failure->to_json());
  }

  void stop_abandoned_turn() {
    // Once a "done" has gone out, or the events have ended, there is no unread answer left to save
    // work on, and the turn is left alone.
    if (done_sent_ || turn_.events.finished()) return;
    core::log::event(Level::Info, "stream client went away; stopping its turn",
                     {{"radur_id", radur_.to_string()}, {"session_id", turn_.session_id.to_string()}});
    // Names the session of this very turn together with the agent. A failure to stop is only
    // logged, because no client is left to be told.
    if (auto stopped = session_ops_->stop_session_run(radur_, turn_.session_id); !stopped) {
      core::log::event(Level::Warn, "stopping an abandoned streamed turn failed", {{"error", stopped.error().display()}});
    }
  }

  kernel::StreamingTurn turn_;
  // Held for the life of the stream, which may outlast the request.
  std::shared_ptr<kernel::CataloguePort> catalogue_;
  std::shared_ptr<kernel::SessionOpsPort> session_ops_;
  types::RadurId radur_;
  std::string provider_;
  std::string language_;  // of the request, for the error texts
  bool done_sent_ = false;
  bool closed_ = false;
  // Belongs to one stream, so text sent in another turn never counts as a duplicate here.
  StreamDedup dedup_;
};

}  // namespace

bool check_message_size(std::string_view message) {
  // Both limits are inclusive and both must hold. The byte size is compared first, which costs
  // nothing, so characters are counted only in a text of at most kMaxMessageBytes bytes.
  return message.size() <= kMaxMessageBytes && core::char_count(message) <= kMaxMessageChars;
}

// Collects the text of each closed think block, trimmed and joined by an empty line:
// "<think>a</think>x<think> b </think>" gives "a", an empty line, then "b". Blocks that are blank
// add nothing, and the result is empty when no text was found.
std::optional<std::string> extract_think_content(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  while (true) {
    const std::size_t open = text.find(kThinkOpen, from);
    if (open == std::string_view::npos) break;
    const std::size_t start = open + kThinkOpen.size();
    const std::size_t close = text.find(kThinkClose, start);
    // A block that is never closed ends the scan and is not reported, though earlier blocks are
    // kept.
    if (close == std::string_view::npos) break;
    const std::string_view inner = core::trim_white_space(text.substr(start, close - start));
    if (!inner.empty()) {
      if (!out.empty()) out += "\n\n";
      out += inner;
    }
    from = close + kThinkClose.size();
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Keeps what lies outside the think blocks, with its white space. Blocks do not nest, as the first
// closing tag ends one: "<think>a<think>b</think>c" leaves "c". A closing tag without an opening
// one stays in the text.
std::string strip_think_tags(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  while (true) {
    const std::size_t open = text.find(kThinkOpen, from);
    if (open == std::string_view::npos) {
      out += text.substr(from);
      break;
    }
    out += text.substr(from, open - from);
    const std::size_t close = text.find(kThinkClose, open + kThinkOpen.size());
    // With no closing tag, everything from the opening tag on is dropped: "hi <think>abc" leaves
    // "hi ".
    if (close == std::string_view::npos) break;
    from = close + kThinkClose.size();
  }
  return out;
}

HttpResponse send_message(const AppState& state, HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto prepared = prepare(state, request, translator, Form::Blocking);
  if (!prepared) return std::move(prepared.error());
  auto& message = *prepared;
  const MessageRequest& body = message.body;

  const bool ephemeral = body.ephemeral || body.message.starts_with(kBtwPrefix);
  // When the body's own flag is set, the text is passed on whole, even if it starts with "/btw ".
  // The prefix is cut off only when it is the sole reason for the turn being ephemeral.
  std::string text = body.ephemeral ? body.message
                     : ephemeral    ? body.message.substr(kBtwPrefix.size())
                                    : body.message;
  text = MentionRef::render_context(text, body.mentions);
  // Measured a second time, because rendering the mentions can make a text that passed admit
  // longer than the limits.
  if (!check_message_size(text)) {
    return tagged(error(413, "message_too_large", translator.t_args("api-error-message-too-large")), message.radur);
  }
  const bool show_thinking = body.show_thinking.value_or(true);
  kernel::SendOptions options = send_options(message, request);
  options.ephemeral = ephemeral;
  auto sent = message.kernel->messaging().send(message.radur, std::move(text), options);
  if (!sent) return delivery_failure(sent.error(), translator, request.param("id").value_or(""));
  // The kernel can report this even though prepare let the turn through. The provider is worked
  // out again from the current configuration, so the text names the one that applies now.
  if (sent->result.provider_not_configured) {
    const auto catalog = message.ports->catalogue->model_catalog();
    const auto config = state.kernel->config_ref();
    return tagged(provider_not_configured(*catalog, system::turn_provider(message.entry->manifest.model.provider, *config)),
                  message.radur);
  }

  // The session the exchange was stored in, which a client follows for the
  // next turn and the history; the agent's own one when no turn ran.
  std::optional<std::string> stored_in;
  if (sent->session_id) {
    stored_in = sent->session_id->to_string();
  } else if (const auto after = message.ports->agents->radur_entry(message.radur)) {
    stored_in = after->session_id.to_string();
  }
  const auto& result = sent->result;
  HttpResponse response;
  if (result.silent) {
    response = json_response(silent_answer(result));
  } else {
    MessageResponse answer = message_response(result, show_thinking);
    // The JSON names the session only when the caller did not; the response object gets it in both
    // cases, below.
    if (!message.session) answer.session_id = stored_in;
    response = make_response(200, core::serde::to_json(answer), "application/json");
  }
  response = tagged(std::move(response), message.radur);
  response.session_id = stored_in;
  return response;
}

HttpResponse send_message_stream(const AppState& state, HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto prepared = prepare(state, request, translator, Form::Streamed);
  if (!prepared) return std::move(prepared.error());
  auto& message = *prepared;
  const MessageRequest& body = message.body;

  const std::string text = MentionRef::render_context(body.message, body.mentions);
  if (!check_message_size(text)) return error(413, "message_too_large", translator.t_args("api-error-message-too-large"));
  auto turn = message.kernel->messaging().send_streaming(message.radur, text, send_options(message, request));
  // Nothing has been sent yet, so a turn that cannot start still gets a real error status.
  // Failures after this point reach the client as an "error" event from TurnEventStream.
  if (!turn) {
    core::log::event(Level::Warn, fmt::format("Streaming message failed for agent {}: {}",
                                              request.param("id").value_or(""), turn.error().display()));
    return error(500, "streaming_failed", translator.t_args("api-error-message-streaming-failed"));
  }
  HttpResponse response;
  // Fixed before the outcome of the turn is known; a client must read the events to learn whether
  // it succeeded.
  response.status = 200;
  response.headers.set("content-type", "text/event-stream");
  response.headers.set("cache-control", "no-cache");
  response.stream = std::make_shared<TurnEventStream>(
      std::move(*turn), *message.ports, message.radur,
      system::turn_provider(message.entry->manifest.model.provider, *state.kernel->config_ref()), request.language);
  return response;
}

HttpResponse grant_stream_ticket(const AppState& state, StreamTickets& tickets, HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  // Uses admit rather than prepare: a request that would be refused gets no ticket, yet no
  // attachment is put into the session for a ticket that may never be used. The provider check and
  // the attachments follow when the ticket is redeemed.
  auto admitted = admit(state, request, translator, Form::Streamed);
  if (!admitted) return std::move(admitted.error());
  const std::string radur = admitted->radur.to_string();
  // The raw body is kept, not the parsed one, so the redeemed request can be read again exactly
  // like a direct one.
  auto ticket = tickets.grant(StreamTicket{radur, request.user, request.trust, request.body, request.language});
  if (!ticket) {
    HttpResponse busy = error(503, "too_many_stream_tickets", "Too many stream tickets are waiting; retry in a moment");
    busy.headers.set("retry-after", "1");
    return busy;
  }
  Json body = Json::object();
  body["ticket"] = *ticket;
  // The "/api" prefix is written out here, while the paths given to the handler table are without
  // it. A change of either path has to be made in both places.
  body["stream_url"] = "/api/agents/" + radur + "/message/stream?" + std::string(kStreamTicketParam) + "=" + *ticket;
  body["expires_in_secs"] = kStreamTicketLifetime.count();
  return json_response(body, 201);
}

HttpResponse send_message_stream_by_ticket(const AppState& state, StreamTickets& tickets, HttpRequest& request) {
  const auto given = chat::ws_query_param(request.query, kStreamTicketParam);
  const auto id = types::RadurId::parse(request.param("id").value_or(""));
  // The ticket is looked up only when both it and a valid agent id are present. The id is compared
  // in its to_string form, the same form grant_stream_ticket stored, so a different spelling in
  // the path does not matter.
  auto ticket = given && id ? tickets.redeem(*given, id->to_string()) : std::nullopt;
  if (!ticket) {
    return error(401, "invalid_stream_ticket", "The stream ticket is unknown, used or expired; ask for a new one");
  }
  // The request the ticket stands for, as its caller made it.
  request.user = std::move(ticket->user);
  request.trust = ticket->trust;
  request.language = std::move(ticket->language);
  request.body = std::move(ticket->body);
  // The GET brings no body of its own, so the header is set to describe the JSON body just put in
  // place.
  request.headers.set("content-type", "application/json");
  // Goes through admit and prepare again, so an agent removed, or access withdrawn, since the
  // ticket was granted still ends in a refusal.
  return send_message_stream(state, request);
}

void register_message_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  // One store for both ticket handlers: each lambda holds a shared pointer to it, which keeps it
  // alive as long as the handlers. With a store each, a granted ticket could never be redeemed.
  auto tickets = std::make_shared<StreamTickets>();
  table.add("/agents/{id}/message", Method::Post, [state](HttpRequest& request) { return send_message(*state, request); });
  table.add("/agents/{id}/message/stream", Method::Post,
            [state](HttpRequest& request) { return send_message_stream(*state, request); });
  // A browser's EventSource: the message goes first (with the caller's
  // credential), then a GET that names the one-time ticket runs it.
  table.add("/agents/{id}/message/stream/ticket", Method::Post,
            [state, tickets](HttpRequest& request) { return grant_stream_ticket(*state, *tickets, request); });
  // Same path as the POST above, told apart by the method alone, since an EventSource can send
  // nothing but a GET.
  table.add("/agents/{id}/message/stream", Method::Get, [state, tickets](HttpRequest& request) {
    return send_message_stream_by_ticket(*state, *tickets, request);
  });
  // The chat socket's path without an upgrade.
  table.add("/agents/{id}/ws", Method::Get, [](HttpRequest&) { return chat::websocket_without_upgrade(); });
}

}  // namespace corvexa::api::routes::session
