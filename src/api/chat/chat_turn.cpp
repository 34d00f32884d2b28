/*
 * Answers one text frame of the chat socket, running an agent turn when the frame is a message.
 * handle_text_message parses and dispatches; run_message validates, adds attachments to the
 * session, starts the turn and blocks on its result while a counted thread forwards the stream.
 * Both threads write to the same sender, so run_message gives the forwarder a bounded time to
 * finish before it sends the last frames. The bool handed up means that a send failed and the
 * connection must end, not that a message was refused.
 */
#include "api/chat/chat_turn.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <future>

#include <fmt/format.h>

#include "api/chat/chat_access.h"
#include "api/http/json_body.h"
#include "api/chat/chat_commands.h"
#include "api/chat/chat_threads.h"
#include "api/chat/stream_forwarder.h"
#include "api/chat/stream_frames.h"
#include "api/routes/system/provider_readiness.h"
#include "api/routes/radur/radur_routes.h"
#include "api/server/app_state.h"
#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/text.h"
#include "llm/provider_error_text.h"

namespace corvexa::api::chat {

namespace {

using core::log::Level;

// A longer id is dropped without an error: 128 bytes are echoed back, 129 are not, and the message
// is handled either way.
constexpr std::size_t kMaxMessageIdBytes = 128;
// Upper bounds, not fixed delays: the wait ends as soon as the forwarder is done.
constexpr std::chrono::seconds kForwarderWaitAfterSuccess{30};
constexpr std::chrono::seconds kForwarderWaitAfterFailure{2};
constexpr double kPressureWindowTokens = 200000.0;

// Without an id the key is left out altogether rather than sent as null.
Json stamp(Json frame, const std::optional<std::string>& message_id) {
  if (message_id) frame["message_id"] = *message_id;
  return frame;
}

Json error_frame(std::string content, const std::optional<std::string>& message_id) {
  return stamp(Json{{"type", "error"}, {"content", std::move(content)}}, message_id);
}

// Takes the pair in the order classify_streaming_error returns it: text first, code second.
Json coded_error_frame(const std::pair<std::string, std::string>& error, const std::optional<std::string>& message_id) {
  return stamp(Json{{"type", "error"}, {"content", error.first}, {"code", error.second}}, message_id);
}

Json typing(std::string_view state) { return Json{{"type", "typing"}, {"state", state}}; }

Json response_frame(const kernel::TurnOutcome& outcome, bool show_thinking, std::optional<std::string> session_id,
                    const std::optional<std::string>& message_id) {
  const auto& result = outcome.result;
  const std::uint64_t in = result.usage.input_tokens;
  const std::uint64_t out = result.usage.output_tokens;
  std::string content = strip_think_tags(result.response);
  // A reply that is blank once its think tags are stripped still needs something to show. With
  // 1200 tokens in, 0 out and 1 iteration the text ends in "(1200 in / 0 out | 1 iter)".
  if (core::trim_white_space(content).empty()) {
    content = "[The agent completed processing but returned no text response. (" + std::to_string(in) + " in / " +
              std::to_string(out) + " out | " + std::to_string(result.iterations) + " iter)]";
  }
  Json frame{{"type", "response"},
             {"content", std::move(content)},
             {"input_tokens", in},
             {"output_tokens", out},
             {"iterations", result.iterations},
             {"cost", finite_or_null(result.cost)},
             {"currency", result.currency ? Json(*result.currency) : Json()},
             {"cost_usd", finite_or_null(result.cost_usd)},
             {"context_pressure", context_pressure(in, result.iterations)}};
  // From here on a key is added only when it has something to say, so a client must treat a
  // missing key as false or empty.
  if (result.max_iterations_reached) frame["hit_iteration_cap"] = true;
  if (!result.memories_saved.empty()) frame["memories_saved"] = result.memories_saved;
  if (!result.memories_used.empty()) frame["memories_used"] = result.memories_used;
  if (!result.memory_conflicts.empty()) {
    Json conflicts = Json::array();
    for (const auto& [memory_id, old_content, new_content] : result.memory_conflicts) {
      conflicts.push_back(Json{{"old_content", old_content}, {"new_content", new_content}, {"memory_id", memory_id}});
    }
    frame["memory_conflicts"] = std::move(conflicts);
  }
  if (show_thinking) {
    // Read from the raw response, because the content above has already lost its think tags.
    if (auto thinking = extract_think_content(result.response)) frame["thinking"] = *thinking;
  }
  if (session_id) frame["session_id"] = *session_id;
  return stamp(std::move(frame), message_id);
}

// Waits for the forwarder at most `limit`; a forwarder still running then
// goes on by itself.
bool wait_for(std::shared_future<void>& done, std::chrono::seconds limit) {
  return done.wait_for(limit) == std::future_status::ready;
}

Json missing_key_frame(std::string_view provider, const std::optional<std::string>& message_id) {
  return error_frame(fmt::format("API key not configured for provider '{}'. Set it in Settings > Providers.", provider),
                     message_id);
}

std::string vision_warning(std::string_view model) {
  return fmt::format(
      "**Vision not supported** — the current model `{}` cannot analyze images. Switch to a vision-capable model "
      "(e.g. `gemini-2.5-flash`, `claude-sonnet-4-20250514`, `gpt-4o`) with `/model <name>` for image analysis.",
      model);
}

// Runs the message path of one "message" frame.
bool run_message(const std::shared_ptr<ChatKernel>& kernel, const types::RadurId& radur, const Json& frame,
                 const SharedSender& sender, const VerboseCell& verbose, const ConnectionContext& context) {
  // Read before any check, so that the refusals below can carry the id and the client can match
  // them to its message.
  std::optional<std::string> message_id;
  if (const auto it = frame.find("message_id"); it != frame.end() && it->is_string()) {
    const auto& id = it->get_ref<const std::string&>();
    if (!id.empty() && id.size() <= kMaxMessageIdBytes) message_id = id;
  }
  const auto content = frame.find("content");
  if (content == frame.end() || !content->is_string() || core::is_blank(content->get_ref<const std::string&>())) {
    return send_json_or_close(*sender, error_frame("Missing or empty 'content' field", message_id));
  }
  // A caller without the right to send is turned away before anything is added to the session or
  // the kernel is asked to do work.
  if (!role_allows(context.user, ChatAction::SendMessage)) {
    return send_json_or_close(*sender, error_frame(role_refusal(*context.user), message_id));
  }
  // Stays unset when the field is absent or not a boolean, and start_turn receives it in that
  // state. show_thinking instead falls back to true, and affects only what is sent to the client.
  std::optional<bool> thinking;
  if (const auto it = frame.find("thinking"); it != frame.end() && it->is_boolean()) thinking = it->get<bool>();
  bool show_thinking = true;
  if (const auto it = frame.find("show_thinking"); it != frame.end() && it->is_boolean()) {
    show_thinking = it->get<bool>();
  }
  const std::string text = sanitize_user_input(content->get_ref<const std::string&>());
  // The raw content was not blank, but cleaning can still leave nothing, for instance when the
  // content is a JSON object whose own "content" is empty.
  if (text.empty()) {
    return send_json_or_close(*sender, error_frame("Message content is empty after sanitization", message_id));
  }
  // A provider the catalogue knows to be unusable would only fail inside the
  // turn; say so now. An unknown agent or provider is left to the kernel.
  const auto agent = kernel->agent(radur);
  // The message is refused only when a status exists and says the credentials are unusable; having
  // no status lets the turn go on.
  if (agent) {
    const auto provider = routes::system::turn_provider(agent->provider, *kernel->config());
    if (const auto status = kernel->provider_auth_status(provider); status && routes::system::credentials_unusable(*status)) {
      return send_json_or_close(
          *sender,
          missing_key_frame(provider, message_id));
    }
  }
  bool attachments_added = false;
  // Attached uploads go into the session before the turn starts, so the
  // model reads them with the message; one the caller may not read refuses
  // the whole message.
  if (const auto it = frame.find("attachments"); it != frame.end()) {
    const auto refs = collect_valid_refs<AttachmentRef>(*it);
    // A value that yields no valid references is ignored, and the message runs as plain text.
    if (!refs.empty()) {
      auto blocks = kernel->resolve_attachments(refs, context.user);
      if (!blocks) {
        // The actual reason goes to the log only; the client gets a fixed text and code.
        core::log::event(Level::Warn, "chat attachment access denied", {{"error", blocks.error()}});
        return send_json_or_close(*sender, stamp(Json{{"type", "error"},
                                                      {"content", "You are not authorized to access this upload"},
                                                      {"code", "upload_access_denied"}},
                                                 message_id));
      }
      if (!blocks->empty()) {
        // This outlives the message: if the turn then fails to start, nothing here takes the
        // blocks out of the session again.
        kernel->add_to_session(radur, context.pinned_session, std::move(*blocks));
        attachments_added = true;
      }
    }
  }
  if (attachments_added) {
    const std::string model = agent ? agent->model : std::string();
    // Only a definite Unsupported triggers the warning, and it does not stop the turn: the message
    // still goes to the model after it.
    if (kernel->vision_support_for(model) == runtime::catalog::VisionSupport::Unsupported) {
      const Json warning{{"type", "command_result"}, {"message", vision_warning(model)}};
      if (send_json_or_close(*sender, warning)) return true;
    }
  }
  std::string message = text;
  if (const auto it = frame.find("mentions"); it != frame.end() && it->is_array()) {
    std::vector<std::string> mentions;
    // Line breaks and square brackets would let a name or id end the bracketed list early or start
    // a line of its own in the prompt, so they are removed.
    const auto clean = [](const std::string& value) {
      std::string out;
      for (char c : value) {
        if (c != '\r' && c != '\n' && c != '[' && c != ']') out.push_back(c);
      }
      return out;
    };
    for (const Json& item : *it) {
      if (!item.is_object()) continue;
      const auto id = item.find("radur_id");
      const auto name = item.find("name");
      // An entry lacking either string is skipped, and the others still count.
      if (id == item.end() || name == item.end() || !id->is_string() || !name->is_string()) continue;
      mentions.push_back(clean(name->get<std::string>()) + " (" + clean(id->get<std::string>()) + ")");
    }
    if (!mentions.empty()) {
      // Two mentions, "Ops" with id a1 and "Docs" with id b2, turn "hi" into "hi", a blank line,
      // then "[Mentioned agents: Ops (a1), Docs (b2)]".
      message += "\n\n[Mentioned agents: ";
      for (std::size_t i = 0; i < mentions.size(); ++i) message += (i ? ", " : "") + mentions[i];
      message += "]";
    }
  }

  // From here on the client shows typing, so each later way out sends a stop unless the
  // forwarder's flag says that was done or a send has failed. New early returns must do the same.
  if (send_json_or_close(*sender, typing("start"))) return true;
  const auto config = kernel->config();
  auto [sender_id, display_name] = webui_sender_identity(*config, context.user, context.client_ip);
  kernel::SenderContext sender_context;
  sender_context.channel = "webui";
  sender_context.user_id = std::move(sender_id);
  sender_context.display_name = std::move(display_name);
  // The dashboard's conversation is the agent's own session (or the pinned
  // one), never a per-channel "webui" session beside it: the reply names
  // that session, and every later turn and the history read it.
  sender_context.keep_radur_session = true;

  auto started = kernel->start_turn(radur, message, std::move(sender_context), thinking, context.pinned_session);
  // No forwarder exists yet at this point, so there is nothing to wait for before the error is
  // sent.
  if (!started) {
    const std::string display = started.error().display();
    core::log::event(Level::Warn, "Streaming setup failed: " + display);
    if (send_json_or_close(*sender, typing("stop"))) return true;
    return send_json_or_close(*sender, coded_error_frame(classify_streaming_error(display), message_id));
  }

  ForwarderSettings settings;
  settings.show_thinking = show_thinking;
  settings.debounce_chars = config->rate_limit.ws_debounce_chars;
  settings.debounce = std::chrono::milliseconds(config->rate_limit.ws_debounce_ms);
  // Shared with the forwarder so that the stop frame is not sent a second time after a successful
  // turn.
  auto typing_stopped = std::make_shared<std::atomic<bool>>(false);
  // A promise can only be moved, while std::function needs a copyable callable; the shared_ptr
  // bridges the two. It also keeps the promise alive for a forwarder that outlasts this call.
  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> forwarder = done->get_future().share();
  auto events = std::make_shared<llm::StreamReceiver>(std::move(started->events));
  // Everything is captured by value or shared ownership, never by reference, because this function
  // may return while the thread still runs.
  spawn_chat_thread([events, verbose, sender, typing_stopped, settings, done] {
    run_stream_forwarder(std::move(*events), verbose, sender, typing_stopped, settings);
    done->set_value();
  });

  // Blocks until the turn is over. The forwarder has to be running already, or the client would
  // see no streamed text in the meantime.
  const kernel::SendResult& outcome = started->result.get();
  if (!outcome) {
    (void)wait_for(forwarder, kForwarderWaitAfterFailure);
    const std::string display = outcome.error().display();
    core::log::event(Level::Warn, "Radur message failed: " + display);
    if (send_json_or_close(*sender, typing("stop"))) return true;
    return send_json_or_close(*sender, coded_error_frame(classify_streaming_error(display), message_id));
  }
  // The final response should follow the streamed frames. After 30 seconds it is sent anyway, and
  // the forwarder, which is not cancelled here, may still write after it.
  if (!wait_for(forwarder, kForwarderWaitAfterSuccess)) {
    core::log::event(Level::Warn, "stream forwarder did not finish within 30 s — aborting before sending response");
  }
  if (!typing_stopped->load() && send_json_or_close(*sender, typing("stop"))) return true;
  // The kernel reports this as a successful outcome, so it has to be tested before the result is
  // treated as a reply.
  if (outcome->result.provider_not_configured) {
    const auto provider = routes::system::turn_provider(agent ? agent->provider : std::string(), *kernel->config());
    return send_json_or_close(
        *sender,
        missing_key_frame(provider, message_id));
  }
  // The turn chose to say nothing: the client gets the token counts and no content, so that it can
  // stop waiting.
  if (outcome->result.silent) {
    return send_json_or_close(*sender, stamp(Json{{"type", "silent_complete"},
                                                  {"input_tokens", outcome->result.usage.input_tokens},
                                                  {"output_tokens", outcome->result.usage.output_tokens}},
                                             message_id));
  }
  std::optional<std::string> session_id;
  // A pinned connection gets no session id in its reply. Otherwise the outcome's own id wins, and
  // the agent is looked up again only when the outcome has none; if the agent is gone too, the key
  // is left out.
  if (!context.pinned_session) {
    if (outcome->session_id) {
      session_id = outcome->session_id->to_string();
    } else if (auto entry = kernel->agent(radur)) {
      session_id = entry->session_id.to_string();
    }
  }
  return send_json_or_close(*sender, response_frame(*outcome, show_thinking, std::move(session_id), message_id));
}

}  // namespace

// Tries the markers in the listed order, not in the order they appear in the text, and looks at
// the first occurrence of each. The number must follow directly: "API error (429)" gives 429,
// while "status: unknown, HTTP 503" fails on the first marker found and gives 503. A number too
// large for 16 bits counts as no match; whether a value is a real HTTP status is not checked.
std::optional<std::uint16_t> provider_status_in(std::string_view text) {
  for (const std::string_view marker : {"API error (", "status: ", "HTTP ", "StatusCode("}) {
    const std::size_t at = text.find(marker);
    if (at == std::string_view::npos) continue;
    const std::string_view rest = text.substr(at + marker.size());
    std::uint16_t status = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), status);
    if (ec == std::errc() && end != rest.data()) return status;
  }
  return std::nullopt;
}

std::string sanitize_user_input(std::string_view text) {
  // Only a brace in the very first position is considered, so ordinary text is never parsed.
  // {"content":"hi"} becomes "hi"; broken JSON, or an object without a string "content", is kept
  // whole as text.
  if (!text.empty() && text.front() == '{') {
    const Json parsed = core::serde::parse_json_value(text).value_or(Json());
    if (parsed.is_object()) {
      const auto it = parsed.find("content");
      if (it != parsed.end() && it->is_string()) return sanitize_text(it->get_ref<const std::string&>());
    }
  }
  return sanitize_text(text);
}

std::optional<std::string> plain_message_text(std::string_view frame) {
  auto read = core::serde::parse_json_value(frame);
  if (!read) {
    // JSON that the reader refuses is no message; only text that is not JSON at all gets wrapped
    // as one.
    if (is_json_text(frame)) return std::nullopt;
    read = Json{{"type", "message"}, {"content", std::string(frame)}};
  }
  if (!read->is_object()) return std::nullopt;
  const auto type = read->find("type");
  // A missing type counts as "message", but one that is present and not a string rules the frame
  // out.
  if (type != read->end() && (!type->is_string() || type->get_ref<const std::string&>() != "message")) {
    return std::nullopt;
  }
  // Attachments and mentions shape a turn of their own.
  if (read->contains("attachments") || read->contains("mentions")) return std::nullopt;
  const auto content = read->find("content");
  if (content == read->end() || !content->is_string()) return std::nullopt;
  std::string text = sanitize_text(content->get_ref<const std::string&>());
  if (core::trim_white_space(text).empty()) return std::nullopt;
  return text;
}

std::string_view context_pressure(std::uint64_t input_tokens, std::uint32_t iterations) {
  // Each iteration sends its own input, so the total is averaged to estimate how full one request
  // was. 300,000 tokens over 2 iterations give 150,000, which is 75% and "high". Zero iterations
  // would divide by zero, so the total is used as it stands.
  const std::uint64_t per_iteration = iterations == 0 ? input_tokens : input_tokens / iterations;
  const double percent = std::min(static_cast<double>(per_iteration) / kPressureWindowTokens * 100.0, 100.0);
  // The bounds are exclusive: exactly 50%, or 100,000 tokens, is still "low".
  if (percent > 85.0) return "critical";
  if (percent > 70.0) return "high";
  if (percent > 50.0) return "medium";
  return "low";
}

// The two texts matched first are handled before the general classifier gets a say, so a quota
// message cannot be taken for a provider's rate limit. The codes are what a client can branch on;
// the messages are for people.
std::pair<std::string, std::string> classify_streaming_error(std::string_view display) {
  if (display.find("Radur not found") != std::string_view::npos) {
    return {"Radur not found. It may have been stopped or deleted.", "radur_not_found"};
  }
  constexpr std::string_view kQuota = "Resource quota exceeded:";
  if (const std::size_t at = display.find(kQuota); at != std::string_view::npos) {
    const std::string_view detail = core::trim_white_space(display.substr(at + kQuota.size()));
    std::string message =
        "Usage budget reached for this window. This is a token, cost, or tool-call cap, not a full context window — "
        "/compact will NOT help. Wait for the relevant window to reset, or raise the matching agent resource limit "
        "in its manifest or the matching [budget] limit in config.toml.";
    // "Resource quota exceeded: hourly tokens" appends " (hourly tokens)"; with nothing after the
    // colon no empty brackets appear.
    if (!detail.empty()) message += " (" + std::string(detail) + ")";
    return {std::move(message), "budget_exceeded"};
  }
  const auto classified = llm::classify_error(display, provider_status_in(display));
  using C = llm::ErrorCategory;
  const auto contains = [display](std::string_view text) { return display.find(text) != std::string_view::npos; };
  switch (classified.category) {
    case C::RateLimit:
      if (classified.suggested_delay_ms) {
        // Whole seconds, rounded down but at least one: 2500 ms shows as 2s and 400 ms as 1s,
        // never 0s.
        const std::uint64_t secs = std::max<std::uint64_t>(*classified.suggested_delay_ms / 1000, 1);
        return {"Rate limited. Wait ~" + std::to_string(secs) + "s and try again.", "rate_limited"};
      }
      return {"Rate limited. Wait a moment and try again.", "rate_limited"};
    case C::Overloaded:
    case C::Timeout: return {classified.sanitized_message, "llm_error"};
    case C::Billing: return {"Billing issue. " + classified.sanitized_message, "billing_error"};
    case C::Auth: return {classified.sanitized_message, "auth_error"};
    case C::ContextOverflow: return {"Context is full. Try /compact or /new.", "context_length_exceeded"};
    case C::Format:
      // For these command-line texts the raw message is passed on in place of the sanitized one.
      return {contains("Claude Code CLI") || contains("claude auth") ? classified.raw_message
                                                                       : classified.sanitized_message,
              "format_error"};
    case C::ModelNotFound:
      // A local Ollama model has to be pulled first, so that advice replaces the classifier's
      // message.
      if (contains("localhost:11434") || contains("ollama")) {
        return {"Model not found on Ollama. Run `ollama pull <model>` first. Use /model to see options.",
                "model_not_found"};
      }
      return {classified.sanitized_message + ". Use /model to see options.", "model_not_found"};
  }
  return {classified.sanitized_message, "llm_error"};
}

// Ids are compared by deriving one from each configured user's name, so being authenticated is not
// enough: a caller whose id matches no configured name is identified by client address, like an
// anonymous one.
std::pair<std::string, std::string> webui_sender_identity(const types::KernelConfig& config,
                                                          const std::optional<AuthenticatedApiUser>& caller,
                                                          const IpAddress& client_ip) {
  if (caller) {
    for (const auto& user : config.users) {
      if (types::UserId::from_name(user.name) == caller->user_id) return {caller->user_id.to_string(), caller->name};
    }
  }
  return {client_ip.text(), "Web UI"};
}

bool handle_text_message(const std::shared_ptr<ChatKernel>& kernel, const types::RadurId& radur,
                         std::string_view text, const SharedSender& sender, const VerboseCell& verbose,
                         const ConnectionContext& context) {
  // Text that is not JSON is a plain message; JSON the bounded reader
  // refuses (nested too deep for any record) is answered, never walked.
  auto read = core::serde::parse_json_value(text);
  if (!read && is_json_text(text)) {
    return send_json_or_close(*sender, error_frame("Invalid message frame: " + read.error().display(), std::nullopt));
  }
  Json frame = read ? std::move(*read) : Json{{"type", "message"}, {"content", std::string(text)}};
  // The default covers objects without a string "type" as well as JSON that is not an object.
  std::string type = "message";
  if (frame.is_object()) {
    if (const auto it = frame.find("type"); it != frame.end() && it->is_string()) type = it->get<std::string>();
  }
  if (type == "ping") return send_json_or_close(*sender, Json{{"type", "pong"}});
  if (type == "command") {
    // A missing or non-string field reads as empty, leaving handle_command to decide what to
    // answer.
    const auto field = [&frame](const char* key) {
      const auto it = frame.find(key);
      return it != frame.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    return send_json_or_close(*sender,
                              handle_command(kernel, sender, radur, field("command"), field("args"), verbose, context.user));
  }
  if (type == "message") {
    // Valid JSON such as 42 or a list ends up here; as an empty object it gets the "Missing or
    // empty 'content' field" error and starts no turn.
    if (!frame.is_object()) frame = Json::object();
    return run_message(kernel, radur, frame, sender, verbose, context);
  }
  // An unknown type is answered and the connection stays open, unless that answer cannot be sent.
  core::log::event(Level::Warn, "Unknown WebSocket message type", {{"msg_type", type}});
  return send_json_or_close(*sender, Json{{"type", "error"}, {"content", "Unknown message type: " + type}});
}

}  // namespace corvexa::api::chat
