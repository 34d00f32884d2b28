#include "api/openai_compat/openai_routes.h"

#include <fmt/format.h>

#include "api/chat/chat_threads.h"
#include "api/http/json_body.h"
#include "api/openai_compat/wire.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/routes/session/message_routes.h"
#include "core/log.h"

namespace corvexa::api::openai_compat {

namespace {

using core::log::Level;
using llm::StreamEvent;

constexpr std::string_view kModelPrefix = "corvexa:";
constexpr std::string_view kProcessingFailed = "Radur processing failed";

HttpResponse oai_error(unsigned status, std::string_view message, std::string_view type,
                       std::optional<std::string_view> code = std::nullopt) {
  return json_response(error_body(message, type, code), status);
}

HttpResponse processing_failed() { return oai_error(500, kProcessingFailed, "server_error"); }

std::string sse_data(std::string_view data) { return "data: " + std::string(data) + "\n\n"; }

// The turn a request asks for: the text of its last user message, and that
// message's blocks when it has block content.
struct TurnInput {
  std::string text;
  std::vector<types::ContentBlock> blocks;
  bool has_images = false;
};

TurnInput turn_input(const std::vector<types::Message>& messages) {
  TurnInput out;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role != types::Role::User) continue;
    out.text = it->content.text_content();
    if (const auto* blocks = it->content.blocks()) out.blocks = *blocks;
    out.has_images = it->content.has_images();
    break;
  }
  return out;
}

// Waits out a streamed turn whose client went away: the turn goes on to its
// end (its reply is saved in the agent's session), so its events are read
// and dropped until they end.
void drain_abandoned(kernel::StreamingTurn turn) {
  auto held = std::make_shared<kernel::StreamingTurn>(std::move(turn));
  chat::spawn_chat_thread([held] {
    while (held->events.receive()) {
    }
    held->result.wait();
  });
}

// The answer of a streamed completion: the role chunk, one chunk per piece
// of reply text or tool-call data as the turn produces it, then the "stop"
// chunk (the turn ended on a terminal stop reason) or the error event, then
// "[DONE]". A quiet stream writes a keep-alive comment.
class ChunkStream final : public BodyStream {
 public:
  ChunkStream(kernel::StreamingTurn turn, CompletionIdentity identity)
      : turn_(std::move(turn)), identity_(std::move(identity)) {}

  ~ChunkStream() override {
    if (!turn_.events.finished()) drain_abandoned(std::move(turn_));
  }

  std::optional<std::string> next(std::stop_token stop) override {
    switch (step_) {
      case Step::Role:
        step_ = Step::Forwarding;
        return sse_data(make_chunk(identity_, ChunkDelta{.role = "assistant"}, std::nullopt));
      case Step::Forwarding:
        if (auto piece = forward(stop)) return piece;
        if (step_ != Step::Closing) return std::nullopt;  // the client went away
        [[fallthrough]];
      case Step::Closing:
        step_ = Step::Done;
        return closing_event();
      case Step::Done:
        step_ = Step::Ended;
        return sse_data("[DONE]");
      case Step::Ended:
        return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  enum class Step { Role, Forwarding, Closing, Done, Ended };

  // The next chunk or keep-alive; nothing once the turn's events have ended
  // (step Closing) or the client has gone.
  std::optional<std::string> forward(const std::stop_token& stop) {
    for (;;) {
      auto event = turn_.events.receive_for(routes::session::kSseKeepAlive, stop);
      if (!event) {
        if (turn_.events.finished()) {
          step_ = Step::Closing;
          return std::nullopt;
        }
        if (stop.stop_requested()) return std::nullopt;
        return std::string(": keep-alive\n\n");
      }
      if (auto delta = chunk_of(*event)) return sse_data(make_chunk(identity_, *delta, std::nullopt));
    }
  }

  std::optional<ChunkDelta> chunk_of(const StreamEvent& event) {
    if (const auto* text = event.get_if<StreamEvent::TextDelta>()) return ChunkDelta{.content = text->text};
    if (const auto* start = event.get_if<StreamEvent::ToolUseStart>()) {
      OaiToolCall call{.index = tool_calls_, .id = start->id, .type = "function", .name = start->name, .arguments = ""};
      ++tool_calls_;
      return ChunkDelta{.tool_call = std::move(call)};
    }
    if (const auto* input = event.get_if<StreamEvent::ToolInputDelta>()) {
      return ChunkDelta{.tool_call = OaiToolCall{.index = tool_calls_ == 0 ? 0 : tool_calls_ - 1,
                                                 .arguments = input->text}};
    }
    if (const auto* complete = event.get_if<StreamEvent::ContentComplete>()) {
      using llm::StopReason;
      if (complete->stop_reason == StopReason::EndTurn || complete->stop_reason == StopReason::MaxTokens ||
          complete->stop_reason == StopReason::StopSequence) {
        terminal_ = true;
      }
    }
    return std::nullopt;
  }

  // The "stop" chunk when the turn ended well on a terminal stop, else the
  // error event; the reason is logged, never sent.
  std::string closing_event() {
    bool ok = false;
    try {
      const kernel::SendResult& outcome = turn_.result.get();
      if (!outcome) {
        core::log::event(Level::Warn, fmt::format("OpenAI compat: streaming agent error: {}", outcome.error().display()));
      } else if (!terminal_) {
        core::log::event(Level::Warn, "OpenAI compat: stream closed without a terminal completion marker");
      } else {
        ok = true;
      }
    } catch (const std::exception& error) {
      core::log::event(Level::Warn, fmt::format("OpenAI compat: streaming agent task failed to join: {}", error.what()));
    }
    if (ok) return sse_data(make_chunk(identity_, ChunkDelta{}, "stop"));
    return sse_data(error_body("upstream error", "server_error").dump());
  }

  kernel::StreamingTurn turn_;
  const CompletionIdentity identity_;
  Step step_ = Step::Role;
  std::uint32_t tool_calls_ = 0;
  bool terminal_ = false;
};

HttpResponse stream_response(kernel::MessagingPort& messaging, const types::RadurId& radur, const TurnInput& input,
                             CompletionIdentity identity) {
  if (input.has_images) {
    return oai_error(400, "Image input is not supported with stream=true; send the request without streaming for vision",
                     "invalid_request_error", "streaming_vision_unsupported");
  }
  auto turn = messaging.send_streaming(radur, input.text, kernel::SendOptions{});
  if (!turn) {
    const std::string failure = fmt::format("Streaming setup failed: {}", turn.error().display());
    core::log::event(Level::Warn, fmt::format("OpenAI compat: streaming setup error: {}", failure));
    return processing_failed();
  }
  HttpResponse response;
  response.status = 200;
  response.headers.set("content-type", "text/event-stream");
  response.headers.set("cache-control", "no-cache");
  response.stream = std::make_shared<ChunkStream>(std::move(*turn), std::move(identity));
  return response;
}

}  // namespace

std::shared_ptr<const types::RadurEntry> resolve_model_radur(kernel::RadurLookupPort& agents, std::string_view model,
                                                             const std::optional<AuthenticatedApiUser>& caller) {
  const auto entries = agents.radur_entries();
  const auto by_name = [&](std::string_view name) -> std::shared_ptr<const types::RadurEntry> {
    for (const auto& entry : entries) {
      if (entry->name == name && routes::radur::can_access_radur(*entry, caller)) return entry;
    }
    return nullptr;
  };
  if (model.starts_with(kModelPrefix)) {
    if (auto entry = by_name(model.substr(kModelPrefix.size()))) return entry;
  }
  if (const auto id = types::RadurId::parse(model)) {
    if (auto entry = agents.radur_entry(*id); entry && routes::radur::can_access_radur(*entry, caller)) return entry;
  }
  return by_name(model);
}

HttpResponse chat_completions(const AppState& state, HttpRequest& request) {
  auto tree = read_json_tree(request);
  if (!tree) return std::move(tree.error());
  auto body = read_chat_request(*tree);
  if (!body) return json_shape_refusal(body.error());
  const auto api = state.kernel ? state.kernel->kernel_api() : nullptr;
  const auto agents = state.kernel ? state.kernel->ports().agents : nullptr;
  if (!api || !agents) return processing_failed();

  const auto entry = resolve_model_radur(*agents, body->model, request.user);
  if (!entry) {
    return oai_error(404, fmt::format("No agent found for model '{}'", body->model), "invalid_request_error",
                     "model_not_found");
  }
  std::vector<types::Message> messages;
  messages.reserve(body->messages.size());
  for (const OaiMessage& message : body->messages) {
    if (auto converted = oai_message_to_message(message)) messages.push_back(std::move(*converted));
  }
  return complete_with_radur(api->messaging(), *entry, messages, body->stream);
}

HttpResponse complete_with_radur(kernel::MessagingPort& messaging, const types::RadurEntry& entry,
                                 const std::vector<types::Message>& messages, bool stream) {
  TurnInput input = turn_input(messages);
  if (input.text.empty() && !input.has_images) {
    return oai_error(400, "No user message found in request", "invalid_request_error", "missing_message");
  }
  if (!routes::session::check_message_size(input.text)) {
    return oai_error(413, "Message too large", "invalid_request_error", "message_too_large");
  }
  CompletionIdentity identity = new_completion_identity(entry.name);
  if (stream) return stream_response(messaging, entry.id, input, std::move(identity));

  kernel::SendOptions options;
  options.content_blocks = std::move(input.blocks);
  auto outcome = messaging.send(entry.id, input.text, options);
  if (outcome && outcome->status != kernel::TurnStatus::Completed) {
    outcome = std::unexpected(kernel::KernelError(types::CorvexaError::invalid_state("suspended", "send a message")));
  }
  if (!outcome) {
    core::log::event(Level::Warn, fmt::format("OpenAI compat: agent error: {}", outcome.error().display()));
    return processing_failed();
  }
  const runtime::turn::RadurLoopResult& result = outcome->result;
  return json_response(chat_completion_response(identity, routes::session::strip_think_tags(result.response),
                                                result.usage.input_tokens, result.usage.output_tokens));
}

HttpResponse list_openai_models(const AppState& state, HttpRequest& request) {
  std::vector<std::string> names;
  if (const auto agents = state.kernel ? state.kernel->ports().agents : nullptr) {
    for (const auto& entry : agents->radur_entries()) {
      if (routes::radur::can_access_radur(*entry, request.user)) names.push_back(entry->name);
    }
  }
  return json_response(model_list_response(names, unix_seconds_now()));
}

void register_openai_routes(routes::HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/v1/chat/completions", Method::Post,
            [state](HttpRequest& request) { return chat_completions(*state, request); });
  table.add("/v1/models", Method::Get, [state](HttpRequest& request) { return list_openai_models(*state, request); });
}

}  // namespace corvexa::api::openai_compat
