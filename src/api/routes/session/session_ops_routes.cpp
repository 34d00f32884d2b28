/*
 * Turns requests that switch, cut, fork, export, clear, compact, delete or feed sessions into one
 * main kernel call each and maps the result to an HTTP answer. Handlers with a body read it first,
 * then resolve the ids, then call the port. Rewrite, branch and export use a helper that yields
 * the agent target and the session together; inject and delete take their ports straight from the
 * state and test them for null. Kernel errors leave in one of three ways: with a status derived
 * from the error, as a fixed 500, or through the scrubbed API error.
 */
#include "api/routes/session/session_ops_routes.h"

#include <utility>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/routes/session/session_target.h"
#include "api/types/message_records.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "kernel/api/kernel_api.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/radur_lookup_port.h"
#include "kernel/api/session_ops_port.h"
#include "types/l10n/error_translator.h"

namespace corvexa::api::routes::session {

namespace {

using types::l10n::ErrorTranslator;
using Level = core::log::Level;

// The body of the branch route: the message position the branch ends at.
struct BranchSessionRequest {
  // Held as 64 bits from the wire and cast to size_t only where it is handed to the kernel.
  std::uint64_t turn_index = 0;
};

// Tells the JSON reader about the single member "turn_index". Unknown keys are denied, so a
// misspelt name is an error and does not pass silently as position 0.
constexpr auto serde_describe(serde::Tag<BranchSessionRequest>) {
  return serde::record<BranchSessionRequest>("BranchSessionRequest",
                                             serde::field("turn_index", &BranchSessionRequest::turn_index))
      .deny_unknown_keys()
      .surplus_fewer_in_array();
}

HttpResponse ok_message(std::string_view message) {
  Json body = Json::object();
  body["status"] = "ok";
  body["message"] = message;
  return json_response(body);
}

// The status is worked out first and then passed to the body builder, so the status line and the
// text are made from the same number.
HttpResponse kernel_failure(const kernel::KernelError& error, const ErrorTranslator& translator) {
  const std::uint16_t status = radur::kernel_err_to_status(error);
  return radur::plain_error(status, radur::kernel_err_body(status, error, translator));
}

// For clear_history and compact_session, which answer 500 for a kernel error whatever status
// kernel_err_to_status would have picked.
HttpResponse scrubbed_500(const kernel::KernelError& error, const ErrorTranslator& translator) {
  return radur::plain_error(500, radur::kernel_err_body(500, error, translator));
}

// The parse error is dropped on purpose of the return type: the callers word the refusal in
// different forms, switch_session as a plain error and delete_session as an API error.
std::optional<types::SessionId> session_param(const HttpRequest& request, std::string_view name) {
  auto id = types::SessionId::parse(request.param(name).value_or(""));
  if (!id) return std::nullopt;
  return *id;
}

}  // namespace

// The agent target is resolved before the session id is parsed, so when both are wrong the answer
// is about the agent.
HttpResponse switch_session(const AppState& state, const HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto target = radur::radur_target(state, request, translator, radur::IdErrorForm::Plain);
  if (!target) return std::move(target.error());
  const auto session = session_param(request, "session_id");
  if (!session) return radur::plain_error(400, translator.t_args("api-error-session-invalid-id"));
  if (auto switched = target->ports->session_ops->switch_radur_session(target->id, *session); !switched) {
    return kernel_failure(switched.error(), translator);
  }
  return ok_message("Session switched");
}

HttpResponse rewrite_session(const AppState& state, const HttpRequest& request) {
  auto body = read_json_body<RewriteTurnRequest>(request);
  if (!body) return std::move(body.error());
  const ErrorTranslator translator(request.language);
  // One call resolves both path ids. The result nests: `target->target` is the agent with its
  // ports, `target->session` the parsed session id.
  auto target = visible_session_target(state, request, translator, translator.t_args("api-error-session-invalid-id"));
  if (!target) return std::move(target.error());
  const auto turn_index = static_cast<std::size_t>(body->turn_index);
  if (auto rewritten = target->target.ports->session_ops->rewrite_session_turn(target->target.id, target->session, turn_index);
      !rewritten) {
    return kernel_failure(rewritten.error(), translator);
  }
  Json answer = Json::object();
  answer["session_id"] = target->session.to_string();
  // The count is taken from the request, not read back: a rewrite at 4 that the kernel accepted
  // answers 4.
  answer["message_count"] = body->turn_index;
  return json_response(answer);
}

// Two sessions are in play. The path names the source, while the answer and the response's
// session_id carry the id of the new branch.
HttpResponse branch_session(const AppState& state, const HttpRequest& request) {
  auto body = read_json_body<BranchSessionRequest>(request);
  if (!body) return std::move(body.error());
  const ErrorTranslator translator(request.language);
  auto target = visible_session_target(state, request, translator, translator.t_args("api-error-session-invalid-id"));
  if (!target) return std::move(target.error());
  auto branch = target->target.ports->session_ops->branch_session(target->target.id, target->session,
                                                      static_cast<std::size_t>(body->turn_index));
  if (!branch) return kernel_failure(branch.error(), translator);
  Json answer = Json::object();
  answer["session_id"] = branch->id.to_string();
  // A branch without a label answers an empty string, where the label route in this directory
  // answers null.
  answer["label"] = branch->label.value_or("");
  HttpResponse response = json_response(answer);
  // These two are fields of the response object, set beside the JSON body and not part of it.
  response.radur_id = target->target.id.to_string();
  response.session_id = branch->id.to_string();
  return response;
}

HttpResponse export_session(const AppState& state, const HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  // This route's text for a bad session id is English in every language.
  auto target = visible_session_target(state, request, translator, "Invalid session ID");
  if (!target) return std::move(target.error());
  auto document = target->target.ports->session_ops->export_session(target->target.id, target->session);
  if (!document) return kernel_failure(document.error(), translator);
  // The document is already serialized to text here, so it goes through make_response with an
  // explicit content type and not through json_response, which the other handlers use for a Json
  // value.
  HttpResponse response = make_response(200, serde::to_json(*document), "application/json");
  response.radur_id = target->target.id.to_string();
  response.session_id = target->session.to_string();
  return response;
}

HttpResponse clear_history(const AppState& state, const HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto target = radur::radur_target(state, request, translator, radur::IdErrorForm::Plain);
  if (!target) return std::move(target.error());
  // The existence test has to precede the wipe: any kernel error after it is answered 500, so an
  // unknown agent gets its 404 only from here.
  if (!target->ports->agents->radur_entry(target->id)) {
    return radur::plain_error(404, translator.t_args("api-error-agent-not-found"));
  }
  if (auto cleared = target->ports->session_ops->clear_radur_history(target->id); !cleared) {
    return scrubbed_500(cleared.error(), translator);
  }
  return ok_message("All history cleared");
}

HttpResponse compact_session(const AppState& state, const HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto target = radur::radur_target(state, request, translator, radur::IdErrorForm::Plain);
  if (!target) return std::move(target.error());
  auto outcome = target->ports->session_ops->compact_radur_session(target->id, true);
  if (!outcome) return scrubbed_500(outcome.error(), translator);
  // The message is the text the kernel returned for this run, not a fixed one as in the switch and
  // history answers.
  return ok_message(*outcome);
}

HttpResponse delete_session(const AppState& state, const HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  const auto session = session_param(request, "id");
  if (!session) return to_response(ApiErrorResponse::bad_request(translator.t_args("api-error-session-invalid-id")));
  // The path names no agent, so no target is resolved; the port comes from the state and needs its
  // own null test.
  const auto& session_ops = radur::ports_of(state).session_ops;
  if (!session_ops) return radur::kernel_unavailable();
  auto deleted = session_ops->delete_session(*session);
  if (!deleted) return to_response(internal_scrub(deleted.error()));
  Json ids = Json::array();
  // The kernel reports the ids it removed. Count and list are both taken from that one result and
  // so agree, while "session_id" repeats the path's own spelling.
  for (const auto& id : *deleted) ids.push_back(id.to_string());
  Json answer = Json::object();
  answer["status"] = "deleted";
  answer["session_id"] = std::string(request.param("id").value_or(""));
  answer["deleted_count"] = deleted->size();
  answer["deleted_session_ids"] = std::move(ids);
  return json_response(answer);
}

// The checks run in the order body, agent id, text size, session id, port, and the first one that
// fails answers. No translator is involved; the refusals written here are English in every
// language.
HttpResponse inject_message(const AppState& state, const HttpRequest& request) {
  auto body = read_json_body<InjectMessageRequest>(request);
  if (!body) return std::move(body.error());
  const auto radur = types::RadurId::parse(request.param("id").value_or(""));
  if (!radur) return to_response(ApiErrorResponse::bad_request("invalid agent ID"));
  // The size is in bytes and the bound itself passes: 16384 bytes go on, 16385 get the 413.
  if (body->message.size() > kMaxInjectMessageBytes) {
    return to_response(ApiErrorResponse::make(413, "bad_request", "injection message too large"));
  }
  std::optional<types::SessionId> session;
  // An absent and an empty session_id mean the same: no session is named and the kernel receives
  // none. Any other text has to parse.
  if (body->session_id && !body->session_id->empty()) {
    const auto parsed = types::SessionId::parse(*body->session_id);
    if (!parsed) return to_response(ApiErrorResponse::bad_request("invalid session_id"));
    session = *parsed;
  }
  const auto& messaging = radur::ports_of(state).messaging;
  if (!messaging) return radur::kernel_unavailable();
  auto delivered = messaging->inject_message_for_session(*radur, body->message, session);
  if (!delivered) {
    const auto& error = delivered.error();
    // Backpressure is picked out before the general case, so the client sees a 503 with the
    // kernel's own text and can tell a busy agent from a failure.
    if (const auto* pressure = std::get_if<kernel::KernelError::Backpressure>(&error.value())) {
      return to_response(ApiErrorResponse::make(503, "backpressure", pressure->text));
    }
    // corvexa() can return null for an error of another sort, so the null test must stay ahead of
    // kind().
    if (const auto* core_error = error.corvexa();
        core_error != nullptr && core_error->kind() == types::CorvexaError::Kind::RadurNotFound) {
      return to_response(ApiErrorResponse::make(404, "radur_not_found", "radur not found"));
    }
    return to_response(internal_scrub(error));
  }
  Json answer = Json::object();
  // The 200 only says the call did not fail; "injected" passes on what the kernel returned.
  answer["injected"] = *delivered;
  HttpResponse response = json_response(answer);
  response.radur_id = radur->to_string();
  return response;
}

// Handlers read path parameters by name, so the names in these patterns must match the code.
// "{id}" is the agent in the "/agents" routes but the session in "/sessions/{id}".
void register_session_ops_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  const auto add = [&](std::string_view path, Method method, StateHandler handler) {
    add_state_handler(table, state, path, method, handler);
  };
  add("/agents/{id}/sessions/{session_id}/switch", Method::Post, switch_session);
  add("/agents/{id}/sessions/{session_id}/rewrite", Method::Post, rewrite_session);
  add("/agents/{id}/sessions/{session_id}/branch", Method::Post, branch_session);
  add("/agents/{id}/sessions/{session_id}/export", Method::Get, export_session);
  add("/agents/{id}/history", Method::Delete, clear_history);
  add("/agents/{id}/session/compact", Method::Post, compact_session);
  add("/sessions/{id}", Method::Delete, delete_session);
  add("/agents/{id}/inject", Method::Post, inject_message);
}

}  // namespace corvexa::api::routes::session
