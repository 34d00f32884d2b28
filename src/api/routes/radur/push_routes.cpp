/*
 * Sends one message to a chat channel on behalf of an agent and reports the outcome. The handler
 * reads the body, resolves the agent, checks the fields, and then calls the channel push port
 * once. Success and adapter failure share one JSON shape and differ in status and detail, while
 * earlier failures return their own error responses.
 */
#include "api/routes/radur/push_routes.h"

#include <utility>

#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/types/message_records.h"
#include "core/log.h"
#include "kernel/api/channel_push_port.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/radur_lookup_port.h"
#include "types/l10n/error_translator.h"

namespace corvexa::api::routes::radur {

namespace {

constexpr std::string_view kPushFieldsRequired = "channel, recipient, and message are required";
// What a caller learns of a failed send; the adapter's own text goes only to
// the log, since it may name internals of the platform account.
constexpr std::string_view kPushRejected = "Channel adapter rejected the message";

}  // namespace

HttpResponse push_message(const AppState& state, const HttpRequest& request) {
  auto body = read_json_body<PushMessageRequest>(request);
  if (!body) return std::move(body.error());
  const types::l10n::ErrorTranslator translator(request.language);
  auto target = radur_target(state, request, translator, IdErrorForm::Plain);
  if (!target) return std::move(target.error());
  // The resolved target carries an id but is not taken as proof that the agent exists. This comes
  // before the field check, so an unknown agent with an empty message gets 404, not 400.
  if (!target->ports->agents->radur_entry(target->id)) {
    return plain_error(404, translator.t_args("api-error-agent-not-found"));
  }
  // Only truly empty fields are refused; a message of one space passes. The thread id is optional
  // and is not checked.
  if (body->channel.empty() || body->recipient.empty() || body->message.empty()) {
    return plain_error(400, kPushFieldsRequired);
  }
  const auto& push = target->ports->channel_push;
  if (!push) return kernel_unavailable();
  const std::string radur_id = target->id.to_string();
  auto sent = push->send_channel_message(body->channel, body->recipient, body->message, body->thread_id);
  Json answer = Json::object();
  answer["success"] = sent.has_value();
  if (!sent) {
    core::log::event(core::log::Level::Warn, "Channel adapter rejected proactive message",
                     {{"radur_id", radur_id}, {"channel", body->channel}, {"error", sent.error()}});
    answer["detail"] = kPushRejected;
  } else {
    answer["detail"] = *sent;
  }
  answer["radur_id"] = radur_id;
  // A failed send is 502 because the fault lies with the adapter behind this server, not with the
  // request.
  HttpResponse response = json_response(answer, sent ? 200 : 502);
  // Set for both outcomes of the send; the early returns above leave it unset.
  response.radur_id = radur_id;
  return response;
}

void register_push_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  add_state_handler(table, state, "/agents/{id}/push", Method::Post, push_message);
}

}  // namespace corvexa::api::routes::radur
