#include "api/routes/triggers/trigger_routes.h"

#include <fmt/format.h>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/http/query_string.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/log.h"
#include "core/text.h"
#include "kernel/api/event_port.h"
#include "kernel/events/trigger.h"

namespace corvexa::api::routes::triggers {

namespace {

namespace log = core::log;
using core::log::Level;
using kernel::EventPort;
using kernel::TriggerId;

HttpResponse bad_request(std::string text) { return to_response(ApiErrorResponse::bad_request(std::move(text))); }
HttpResponse not_found() { return to_response(ApiErrorResponse::not_found("Trigger not found")); }

EventPort* port_of(const AppState& state) { return radur::ports_of(state).events.get(); }

HttpResponse no_port() {
  return to_response(ApiErrorResponse::make(503, "service_unavailable", "Trigger engine not available"));
}

const Json* member(const Json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  const auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

std::optional<TriggerId> path_id(const HttpRequest& request) {
  auto id = core::Uuid::parse(request.param("id").value_or(""));
  if (!id) return std::nullopt;
  return TriggerId{*id};
}

// The caller's name when reads are scoped to their own agents; none for
// administrators, owners and unnamed callers.
std::optional<std::string> owner_filter(const HttpRequest& request) {
  if (!request.user) return std::nullopt;
  const auto role = request.user->role;
  if (role == types::UserRole::Admin || role == types::UserRole::Owner) return std::nullopt;
  return request.user->name;
}

bool authored_by(EventPort& port, const types::RadurId& radur, const std::string& name) {
  const auto found = port.find_radur(radur);
  return found && core::ascii_iequals(found->author, name);
}

std::expected<kernel::TriggerPattern, std::string> read_pattern(const Json& value) {
  return kernel::pattern_from_json(normalize_pattern_json(value));
}

std::optional<HttpResponse> check_workflow_id(const std::string& text) {
  if (text.empty()) return bad_request("workflow_id must not be empty when provided");
  if (text.size() > kMaxWorkflowIdBytes) {
    return bad_request(fmt::format("workflow_id too long ({} chars, max {})", text.size(), kMaxWorkflowIdBytes));
  }
  return std::nullopt;
}

std::optional<std::uint64_t> non_negative(const Json* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const auto signed_value = value->get<std::int64_t>();
  if (signed_value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(signed_value);
}

HttpResponse registration_error(const types::CorvexaError& error) {
  using Kind = types::CorvexaError::Kind;
  switch (error.kind()) {
    case Kind::RadurNotFound:
      log::event(Level::Warn, "Trigger registration agent was not found", {{"radur_id", error.display()}});
      return to_response(ApiErrorResponse::not_found(error.display()));
    case Kind::InvalidInput:
      log::event(Level::Warn, "Trigger registration input was rejected", {{"message", error.text()}});
      return to_response(ApiErrorResponse::bad_request(error.text()));
    default:
      return to_response(internal_scrub_text(error.display()));
  }
}

}  // namespace

Json normalize_pattern_json(const Json& value) { return kernel::normalize_manifest_pattern_json(value); }

HttpResponse create_trigger(const AppState& state, const HttpRequest& request) {
  EventPort* port = port_of(state);
  if (port == nullptr) return no_port();
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  const Json* radur = member(*body, "radur_id");
  if (radur == nullptr || !radur->is_string()) return bad_request("Missing 'radur_id'");
  const auto owner = types::RadurId::parse(radur->get<std::string>());
  if (!owner) return bad_request("Invalid radur_id");
  const Json* pattern_value = member(*body, "pattern");
  if (pattern_value == nullptr) return bad_request("Missing 'pattern'");
  auto pattern = read_pattern(*pattern_value);
  if (!pattern) {
    log::event(Level::Warn, "Invalid trigger pattern: " + pattern.error());
    return bad_request("Invalid trigger pattern");
  }
  kernel::TriggerSpec spec;
  spec.pattern = std::move(*pattern);
  const Json* prompt = member(*body, "prompt_template");
  spec.prompt_template = prompt != nullptr && prompt->is_string() ? prompt->get<std::string>() : "Event: {{event}}";
  spec.max_fires = non_negative(member(*body, "max_fires")).value_or(0);
  if (const Json* target = member(*body, "target_radur_id"); target != nullptr && target->is_string()) {
    const auto parsed = types::RadurId::parse(target->get<std::string>());
    if (!parsed) {
      return bad_request("Invalid 'target_radur_id': '" + target->get<std::string>() + "' is not a valid UUID");
    }
    spec.target_radur = *parsed;
  }
  spec.cooldown_secs = non_negative(member(*body, "cooldown_secs"));
  if (const Json* mode = member(*body, "session_mode"); mode != nullptr && mode->is_string()) {
    const std::string text = mode->get<std::string>();
    if (text == "persistent") spec.session_mode = types::SessionMode::Persistent;
    else if (text == "new") spec.session_mode = types::SessionMode::New;
    else return bad_request("Invalid 'session_mode': '" + text + "' (expected 'persistent' or 'new')");
  }
  if (const Json* workflow = member(*body, "workflow_id"); workflow != nullptr && workflow->is_string()) {
    if (auto refusal = check_workflow_id(workflow->get<std::string>())) return std::move(*refusal);
    spec.workflow_id = workflow->get<std::string>();
  }
  const auto target = spec.target_radur;
  const auto workflow = spec.workflow_id;
  auto id = port->register_trigger(*owner, std::move(spec));
  if (!id) return registration_error(id.error());
  Json answer = Json::object();
  answer["trigger_id"] = id->to_string();
  answer["radur_id"] = owner->to_string();
  if (target) answer["target_radur_id"] = target->to_string();
  if (workflow) answer["workflow_id"] = *workflow;
  return json_response(answer, 201);
}

HttpResponse list_triggers(const AppState& state, const HttpRequest& request) {
  EventPort* port = port_of(state);
  if (port == nullptr) return no_port();
  std::optional<types::RadurId> radur;
  if (auto query = QueryString::parse(request.query)) {
    if (auto text = query->text("radur_id")) {
      if (auto parsed = types::RadurId::parse(*text)) radur = *parsed;
    }
  }
  const auto filter = owner_filter(request);
  Json list = Json::array();
  if (!(radur && filter && !authored_by(*port, *radur, *filter))) {
    for (const auto& trigger : port->list_triggers(radur)) {
      if (filter && !authored_by(*port, trigger.radur_id, *filter)) continue;
      list.push_back(kernel::trigger_to_json(trigger));
    }
  }
  const std::size_t total = list.size();
  Json answer = Json::object();
  answer["triggers"] = std::move(list);
  answer["total"] = total;
  return json_response(answer);
}

HttpResponse get_trigger(const AppState& state, const HttpRequest& request) {
  EventPort* port = port_of(state);
  if (port == nullptr) return no_port();
  const auto id = path_id(request);
  if (!id) return bad_request("Invalid trigger ID");
  const auto trigger = port->get_trigger(*id);
  if (!trigger) return not_found();
  if (const auto filter = owner_filter(request); filter && !authored_by(*port, trigger->radur_id, *filter)) {
    return not_found();
  }
  return json_response(kernel::trigger_to_json(*trigger));
}

HttpResponse update_trigger(const AppState& state, const HttpRequest& request) {
  EventPort* port = port_of(state);
  if (port == nullptr) return no_port();
  const auto id = path_id(request);
  if (!id) return bad_request("Invalid trigger ID");
  auto parsed = read_json_tree(request);
  if (!parsed) return std::move(parsed.error());
  // A body that is not an object is an empty patch.
  const Json body = parsed->is_object() ? std::move(*parsed) : Json::object();
  kernel::TriggerPatch patch;
  if (const Json* value = member(body, "pattern"); value != nullptr && !value->is_null()) {
    auto pattern = read_pattern(*value);
    if (!pattern) return bad_request("Invalid pattern: " + pattern.error());
    patch.pattern = std::move(*pattern);
  }
  if (const Json* value = member(body, "session_mode")) {
    if (value->is_null()) {
      patch.session_mode = std::optional<types::SessionMode>();
    } else if (*value == "persistent") {
      patch.session_mode = std::optional(types::SessionMode::Persistent);
    } else if (*value == "new") {
      patch.session_mode = std::optional(types::SessionMode::New);
    } else {
      return bad_request("Invalid session_mode: unknown variant " + value->dump() + ", expected `persistent` or `new`");
    }
  }
  if (const Json* value = member(body, "cooldown_secs")) {
    if (value->is_null()) {
      patch.cooldown_secs = std::optional<std::uint64_t>();
    } else if (auto secs = non_negative(value)) {
      patch.cooldown_secs = std::optional(*secs);
    } else {
      return bad_request("cooldown_secs must be a non-negative integer");
    }
  }
  if (const Json* value = member(body, "target_radur_id")) {
    if (value->is_null()) {
      patch.target_radur = std::optional<types::RadurId>();
    } else {
      if (!value->is_string()) return bad_request("Invalid 'target_radur_id'");
      const auto target = types::RadurId::parse(value->get<std::string>());
      if (!target) return bad_request("Invalid 'target_radur_id'");
      if (!port->find_radur(*target)) return bad_request("target_radur_id '" + target->to_string() + "' does not exist");
      patch.target_radur = std::optional(*target);
    }
  }
  if (const Json* value = member(body, "workflow_id")) {
    if (value->is_null()) {
      patch.workflow_id = std::optional<std::string>();
    } else if (value->is_string()) {
      if (auto refusal = check_workflow_id(value->get<std::string>())) return std::move(*refusal);
      patch.workflow_id = std::optional(value->get<std::string>());
    } else {
      return bad_request("workflow_id must be a string or null");
    }
  }
  if (const Json* value = member(body, "prompt_template"); value != nullptr && value->is_string()) {
    patch.prompt_template = value->get<std::string>();
  }
  if (const Json* value = member(body, "enabled"); value != nullptr && value->is_boolean()) patch.enabled = value->get<bool>();
  if (auto fires = non_negative(member(body, "max_fires"))) patch.max_fires = *fires;
  const auto updated = port->update_trigger(*id, patch);
  if (!updated) return not_found();
  return json_response(kernel::trigger_to_json(*updated));
}

HttpResponse delete_trigger(const AppState& state, const HttpRequest& request) {
  EventPort* port = port_of(state);
  if (port == nullptr) return no_port();
  const auto id = path_id(request);
  if (!id) return bad_request("Invalid trigger ID");
  Json answer = Json::object();
  answer["status"] = port->remove_trigger(*id) ? "removed" : "already-deleted";
  answer["trigger_id"] = std::string(request.param("id").value_or(""));
  return json_response(answer);
}

void register_trigger_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  add_state_handler(table, state, "/triggers", Method::Post, create_trigger);
  add_state_handler(table, state, "/triggers", Method::Get, list_triggers);
  add_state_handler(table, state, "/triggers/{id}", Method::Get, get_trigger);
  add_state_handler(table, state, "/triggers/{id}", Method::Patch, update_trigger);
  add_state_handler(table, state, "/triggers/{id}", Method::Delete, delete_trigger);
}

}  // namespace corvexa::api::routes::triggers
