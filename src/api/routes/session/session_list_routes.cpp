/*
 * Answers requests that name a stored session by id across agents, plus the request to stop one
 * running turn. The three handlers that change a session follow one path: read the body as a JSON
 * tree, parse the path id, check the value, and only then look for the admin port, so a bad
 * request is refused before the kernel is involved. Each makes one write call and answers with the
 * value it wrote. The list joins one page from the kernel with the set of running session ids and
 * drops rows by the caller's role. No state is kept here between requests; the ports come from the
 * AppState passed in.
 */
#include "api/routes/session/session_list_routes.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/http/query_string.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/json.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "core/text.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/session_admin_port.h"
#include "kernel/api/session_ops_port.h"
#include "kernel/api/session_port.h"
#include "types/l10n/error_translator.h"

namespace corvexa::api::routes::session {

namespace {

using types::l10n::ErrorTranslator;
using Level = core::log::Level;

// The page of the list of all sessions: 50 unless asked, never more than 500.
constexpr std::uint64_t kDefaultListLimit = 50;
constexpr std::uint64_t kMaxListLimit = 500;
constexpr std::string_view kListFailed = "Failed to list sessions";

// The label texts reach the client behind the InvalidInput prefix, the override and pin texts
// without it; both kinds are then set into the translated generic message.
constexpr std::string_view kLabelLength = "Session label must be 1-128 chars";
constexpr std::string_view kLabelChars = "Session label contains invalid chars";
constexpr std::string_view kOverrideEmpty = "model_override must not be empty";
constexpr std::string_view kOverrideNoProvider = "model_override provider must not be empty (got '/model' form)";
constexpr std::string_view kOverrideNoModel = "model_override model must not be empty (got 'provider/' form)";
constexpr std::string_view kPinnedNotBool = "pinned must be a boolean";
constexpr std::string_view kOverrideMissing = "missing field: model_override";

// Takes a whole code point, not a byte. The sign test has to come before the cast: U8_NEXT reports
// a broken sequence as a negative value, which the cast would turn into a huge char32_t.
bool label_char_allowed(UChar32 c) {
  if (c == ' ' || c == '-' || c == '_') return true;
  return c >= 0 && core::is_alphanumeric(static_cast<char32_t>(c));
}

// The session id of the path, or the uniform 400 "Invalid session ID".
std::expected<types::SessionId, HttpResponse> path_session(const HttpRequest& request,
                                                           const ErrorTranslator& translator) {
  // A path without the parameter is parsed as empty text, so it takes the same route through the
  // parser as any other id.
  auto id = types::SessionId::parse(request.param("id").value_or(""));
  if (!id) return std::unexpected(to_response(ApiErrorResponse::bad_request(translator.t_args("api-error-session-invalid-id"))));
  return *id;
}

// Only the frame around the text follows the request's language; the reason passed in stays in
// English. The argument array holds views, so `text` must stay alive until the translation
// returns.
HttpResponse generic_refusal(std::string_view text, const ErrorTranslator& translator) {
  const std::array<std::pair<std::string_view, std::string_view>, 1> args{{{"error", text}}};
  return to_response(ApiErrorResponse::bad_request(translator.t_args("api-error-generic", args)));
}

// The rejection text of an InvalidInput error ("Invalid input: " + why).
std::string invalid_input_text(std::string_view why) {
  return types::CorvexaError::invalid_input(std::string(why)).display();
}

// Echoes the id as the path spelled it, not the parsed form, and stores the new value under the
// name of the changed field. A cleared label or override comes in as a default Json and shows up
// as null.
HttpResponse updated(const HttpRequest& request, std::string_view key, Json value) {
  Json body = Json::object();
  body["status"] = "updated";
  body["session_id"] = std::string(request.param("id").value_or(""));
  body[std::string(key)] = std::move(value);
  return json_response(body);
}

// The pointer is borrowed from the state's ports and is null when there is no session admin port,
// so each caller tests it before use.
kernel::SessionAdminPort* admin_port(const AppState& state) { return radur::ports_of(state).session_admin.get(); }

}  // namespace

std::optional<std::string> session_label_refusal(std::string_view label) {
  const std::string_view trimmed = core::trim_white_space(label);
  // The limit counts bytes, not characters: 64 two-byte letters make 128 bytes and pass this test,
  // a 65th makes 130 and is refused. The cap also keeps the length well inside the int32 index
  // that U8_NEXT works with.
  if (trimmed.empty() || trimmed.size() > kMaxSessionLabelBytes) return std::string(kLabelLength);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(trimmed.data());
  const auto length = static_cast<std::int32_t>(trimmed.size());
  // The loop header has no step because U8_NEXT itself moves `i` past each sequence, a broken one
  // included, so the loop ends.
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);  // an undecodable byte is negative and never allowed
    if (!label_char_allowed(c)) return std::string(kLabelChars);
  }
  return std::nullopt;
}

// Only the first slash counts. "/m" has it at 0 and lacks a provider; "p/" has it at 1 with a size
// of 2 and lacks a model; "a/b/c" passes with "a" before the first slash. A lone "/" is reported
// as a missing provider, since that test runs first.
std::optional<std::string> model_override_refusal(std::string_view model) {
  if (model.empty()) return std::string(kOverrideEmpty);
  const auto slash = model.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (slash == 0) return std::string(kOverrideNoProvider);
  if (slash + 1 == model.size()) return std::string(kOverrideNoModel);
  return std::nullopt;
}

// The offset and the limit count stored rows, before the filter by role. A caller below admin can
// therefore get fewer rows than the limit, even none, while later pages still hold some.
HttpResponse list_sessions(const AppState& state, const HttpRequest& request) {
  auto query = QueryString::parse(request.query);
  if (!query) return plain_bad_request(std::move(query.error()));
  auto paging = read_pagination(*query);
  if (!paging) return std::move(paging.error());
  // A limit that is too large is lowered, not refused: 1000 becomes 500, 20 stays 20, and no limit
  // gives 50. The answer reports the lowered number.
  const std::uint64_t page = paging->limit ? std::min(*paging->limit, kMaxListLimit) : kDefaultListLimit;
  const std::uint64_t skip = paging->offset.value_or(0);

  auto* admin = admin_port(state);
  if (admin == nullptr) return radur::kernel_unavailable();
  // The running set is taken before the query, so the flags say what ran
  // when the request came in.
  const auto running_ids = admin->all_running_session_ids();
  const std::set<types::SessionId> running(running_ids.begin(), running_ids.end());
  auto listed = admin->list_all_sessions(page, skip);
  if (!listed) {
    // The kernel's own error text goes to the log only; the client gets the fixed text.
    core::log::event(Level::Error, "failed to list sessions", {{"error", listed.error().display()}});
    return to_response(ApiErrorResponse::internal(std::string(kListFailed)));
  }
  // Below admin a caller sees only the sessions of agents it may access, so
  // the list never names another user's agents; the total then counts the
  // page's visible rows rather than every stored session.
  const bool sees_all = !request.user || request.user->role >= types::UserRole::Admin;
  const auto& agents = radur::ports_of(state).agents;
  // The agents port is needed only for filtering, so a caller who sees every row gets the list
  // without it. A request with no user counts as such a caller.
  if (!sees_all && !agents) return radur::kernel_unavailable();
  Json items = Json::array();
  for (const auto& entry : listed->sessions) {
    if (!sees_all) {
      // A row is dropped when its agent id does not parse, when the agent is not known, or when
      // the caller may not access it. The local `radur` does not hide the namespace in
      // radur::can_access_radur, because a name before "::" is never looked up as a variable.
      const auto radur = types::RadurId::parse(entry.radur_id);
      const auto known = radur ? agents->radur_entry(*radur) : nullptr;
      if (!known || !radur::can_access_radur(*known, request.user)) continue;
    }
    Json item = serde::to_json_value(entry);
    const auto id = types::SessionId::parse(entry.session_id);
    // An entry whose id does not parse stays in the list and counts as not active.
    item["active"] = id && running.contains(*id);
    items.push_back(std::move(item));
  }
  Json body = Json::object();
  // The count must be read before the array is moved into the body; a moved-from value cannot be
  // relied on for its size.
  const std::uint64_t visible = items.size();
  body["items"] = std::move(items);
  body["total"] = sees_all ? listed->total : visible;
  body["offset"] = skip;
  body["limit"] = page;
  return json_response(body);
}

HttpResponse set_session_label(const AppState& state, const HttpRequest& request) {
  auto tree = read_json_tree(request);
  if (!tree) return std::move(tree.error());
  const ErrorTranslator translator(request.language);
  auto session = path_session(request, translator);
  if (!session) return std::move(session.error());
  // Only a string sets a label; anything else (null, a number, no member)
  // clears it.
  std::optional<std::string> label;
  if (tree->is_object()) {
    if (const auto it = tree->find("label"); it != tree->end() && it->is_string()) {
      label = it->get<std::string>();
      // An empty or blank string is refused here and does not clear the label; clearing takes a
      // value that is no string, or no member at all.
      if (auto refusal = session_label_refusal(*label)) {
        return generic_refusal(invalid_input_text(*refusal), translator);
      }
    }
  }
  auto* admin = admin_port(state);
  if (admin == nullptr) return radur::kernel_unavailable();
  if (auto written = admin->set_session_label(*session, label); !written) {
    return to_response(internal_scrub(written.error()));
  }
  return updated(request, "label", label ? Json(*label) : Json());
}

HttpResponse set_session_pinned(const AppState& state, const HttpRequest& request) {
  auto tree = read_json_tree(request);
  if (!tree) return std::move(tree.error());
  const ErrorTranslator translator(request.language);
  auto session = path_session(request, translator);
  if (!session) return std::move(session.error());
  // A null pointer stands for a missing member, so one test below covers both "absent" and "wrong
  // type". It points into `tree`, which must outlive it.
  const Json* pinned = nullptr;
  if (tree->is_object()) {
    if (const auto it = tree->find("pinned"); it != tree->end()) pinned = &*it;
  }
  // Stricter than the label: a missing member, null, 1 and "true" are refused alike, because no
  // value here means "clear".
  if (pinned == nullptr || !pinned->is_boolean()) return generic_refusal(kPinnedNotBool, translator);
  const bool flag = pinned->get<bool>();
  auto* admin = admin_port(state);
  if (admin == nullptr) return radur::kernel_unavailable();
  if (auto written = admin->set_session_pinned(*session, flag); !written) {
    return to_response(internal_scrub(written.error()));
  }
  return updated(request, "pinned", flag);
}

// A missing member and a null differ here: {} is refused, {"model_override": null} clears the
// override, and {"model_override": "p/m"} sets it.
HttpResponse patch_session_model(const AppState& state, const HttpRequest& request) {
  auto tree = read_json_tree(request);
  if (!tree) return std::move(tree.error());
  const ErrorTranslator translator(request.language);
  auto session = path_session(request, translator);
  if (!session) return std::move(session.error());
  const auto member = tree->is_object() ? tree->find("model_override") : tree->end();
  if (!tree->is_object() || member == tree->end()) return generic_refusal(kOverrideMissing, translator);
  std::optional<std::string> model;
  if (!member->is_null()) {
    if (!member->is_string()) {
      // The offending value is quoted back as JSON, so 5 gives "model_override must be a string or
      // null, got 5".
      return generic_refusal("model_override must be a string or null, got " + member->dump(), translator);
    }
    model = member->get<std::string>();
    if (auto refusal = model_override_refusal(*model)) return generic_refusal(*refusal, translator);
  }
  const auto& ports = radur::ports_of(state);
  auto* admin = ports.session_admin.get();
  if (admin == nullptr || !ports.sessions) return radur::kernel_unavailable();
  // The result has two levels: a failed read is an error, a successful read without a value means
  // no such session and gives 404. Reading first keeps an unknown id from reaching the write
  // below.
  auto stored = ports.sessions->session_meta(*session);
  if (!stored) return to_response(internal_scrub(stored.error()));
  if (!*stored) return to_response(ApiErrorResponse::not_found(translator.t_args("api-error-session-not-found")));
  if (auto written = admin->set_session_model_override(*session, model); !written) {
    return to_response(internal_scrub(written.error()));
  }
  return updated(request, "model_override", model ? Json(*model) : Json());
}

HttpResponse session_cleanup(const AppState& state, const HttpRequest&) {
  auto* admin = admin_port(state);
  if (admin == nullptr) return radur::kernel_unavailable();
  auto deleted = admin->cleanup_sessions();
  // The count is known only once the cleanup has returned, so the request lasts as long as the
  // cleanup does.
  if (!deleted) return to_response(internal_scrub(deleted.error()));
  Json body = Json::object();
  body["sessions_deleted"] = *deleted;
  return json_response(body);
}

// The agent is resolved before the session id is looked at, so a request with both ids wrong is
// answered for the agent.
HttpResponse stop_session(const AppState& state, const HttpRequest& request) {
  const ErrorTranslator translator(request.language);
  auto target = radur::radur_target(state, request, translator, radur::IdErrorForm::Plain);
  if (!target) return std::move(target.error());
  const auto session = types::SessionId::parse(request.param("session_id").value_or(""));
  if (!session) return radur::plain_error(400, translator.t_args("api-error-session-invalid-id"));
  const auto& session_ops = target->ports->session_ops;
  if (!session_ops) return radur::kernel_unavailable();
  // The stop only raises the turn's cancellation; it never waits for the
  // turn to wind down.
  auto stopped = session_ops->stop_session_run(target->id, *session);
  if (!stopped) {
    core::log::event(Level::Error, "session stop failed", {{"error", stopped.error().display()}});
    return radur::plain_error(500, translator.t_args("api-error-internal"));
  }
  Json body = Json::object();
  // "ok" says only that the call went through; "stopped" passes on what the kernel returned.
  body["status"] = "ok";
  body["stopped"] = *stopped;
  return json_response(body);
}

void register_session_list_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  // The lambda captures by reference and is used only inside this function; each handler reaches
  // the state through add_state_handler.
  const auto add = [&](std::string_view path, Method method, StateHandler handler) {
    add_state_handler(table, state, path, method, handler);
  };
  add("/sessions", Method::Get, list_sessions);
  add("/sessions/{id}/label", Method::Put, set_session_label);
  add("/sessions/{id}/pin", Method::Put, set_session_pinned);
  add("/sessions/{id}/model", Method::Patch, patch_session_model);
  add("/sessions/cleanup", Method::Post, session_cleanup);
  add("/agents/{id}/sessions/{session_id}/stop", Method::Post, stop_session);
}

}  // namespace corvexa::api::routes::session
