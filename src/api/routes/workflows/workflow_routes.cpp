// The workflow definition, run and operator routes.

#include "api/routes/workflows/workflow_routes.h"

#include <fmt/format.h>

#include <future>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/http/query_string.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/routes/workflows/workflow_request.h"
#include "core/log.h"
#include "core/serde/serde.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/workflow_port.h"

namespace corvexa::api::routes::workflows {

using core::log::Level;
using kernel::WorkflowPort;
using kernel::WorkflowRun;
using RunKind = kernel::WorkflowRunState::Kind;

namespace {

// Exposes the workflow engine over HTTP: definitions are created, changed and listed, runs are
// started, watched, paused, resumed and cancelled, and operator pauses are inspected and answered.
// A handler first checks whatever body and path id it takes, then asks the engine, reached through
// the WorkflowPort, and renders the records it gets back with the shared view functions. Work that
// outlives a request goes to spawn_run or run_in_background. Workflows and runs live in the
// engine, so one may change or disappear between two calls to it, and several handlers allow for
// this.
constexpr std::string_view kPausedMessage =
    "workflow is paused awaiting a human response; inspect it at GET /api/workflows/runs/{run_id}/operator";
constexpr std::string_view kRunningMessage = "workflow is still running; poll GET /api/workflows/runs/{run_id}";

HttpResponse error(std::uint16_t status, std::string message) {
  return to_response(ApiErrorResponse::bad_request(std::move(message)).with_status(status));
}

std::string run_time(core::Timestamp t) { return core::format_rfc3339_offset(t); }
Json optional_time(const std::optional<core::Timestamp>& t) { return t ? Json(run_time(*t)) : Json(nullptr); }
Json optional_text(const std::optional<std::string>& t) { return t ? Json(*t) : Json(nullptr); }

// A missing parameter is parsed as empty text. Callers answer nullopt with 400, which keeps a
// malformed id apart from the 404 of an unknown one.
std::optional<core::Uuid> path_uuid(const HttpRequest& request, std::string_view name) {
  auto parsed = core::Uuid::parse(request.param(name).value_or(""));
  if (!parsed) return std::nullopt;
  return *parsed;
}

// The state as the run views show it: a name, or {"paused": {...}}.
Json state_value(const kernel::WorkflowRunState& state) {
  if (!state.is(RunKind::Paused)) return std::string(state.name());
  Json inner = Json::object();
  // The views give out the hash alone; the token for a requested pause is returned by
  // pause_workflow_run.
  inner["resume_token_hash"] = state.resume_token_hash;
  inner["reason"] = state.reason;
  inner["paused_at"] = core::format_rfc3339(state.paused_at);
  return Json{{"paused", std::move(inner)}};
}

// A run that has stopped may still hold a step index, so the index is shown for a running run and
// is null in all other states.
Json current_step(const WorkflowRun& run) {
  return run.state.is(RunKind::Running) && run.current_step_index ? Json(*run.current_step_index) : Json(nullptr);
}

Json run_row(const WorkflowRun& run) {
  Json row = Json::object();
  row["id"] = run.id.to_string();
  row["workflow_name"] = run.workflow_name;
  row["state"] = state_value(run.state);
  row["steps_completed"] = run.step_results.size();
  row["current_step_index"] = current_step(run);
  row["total_steps"] = run.total_steps;
  row["input"] = run.input;
  row["error"] = optional_text(run.error);
  row["started_at"] = run_time(run.started_at);
  row["completed_at"] = optional_time(run.completed_at);
  return row;
}

Json step_result_view(const kernel::StepResult& r, bool with_radur_id) {
  Json item = Json::object();
  item["step_name"] = r.step_name;
  if (with_radur_id) item["radur_id"] = r.radur_id;
  item["radur_name"] = r.radur_name;
  item["prompt"] = r.prompt;
  item["output"] = r.output;
  item["input_tokens"] = r.input_tokens;
  item["output_tokens"] = r.output_tokens;
  item["duration_ms"] = r.duration_ms;
  item["error"] = optional_text(r.error);
  return item;
}

Json run_detail(const WorkflowRun& run) {
  Json out = Json::object();
  out["id"] = run.id.to_string();
  out["workflow_id"] = run.workflow_id.to_string();
  out["workflow_name"] = run.workflow_name;
  out["input"] = run.input;
  out["state"] = state_value(run.state);
  out["current_step_index"] = current_step(run);
  out["total_steps"] = run.total_steps;
  out["output"] = optional_text(run.output);
  out["error"] = optional_text(run.error);
  out["started_at"] = run_time(run.started_at);
  out["completed_at"] = optional_time(run.completed_at);
  out["owner_radur_id"] = run.owner_radur_id ? Json(run.owner_radur_id->to_string()) : Json(nullptr);
  Json steps = Json::array();
  for (const auto& r : run.step_results) steps.push_back(step_result_view(r, true));
  out["step_results"] = std::move(steps);
  return out;
}

Json principal_json(const std::optional<types::Principal>& owner) {
  return owner ? serde::to_json_value(*owner) : Json(nullptr);
}

Json workflow_to_json(const kernel::Workflow& w) {
  Json out = Json::object();
  out["id"] = w.id.to_string();
  out["name"] = w.name;
  out["description"] = w.description;
  Json steps = Json::array();
  for (const auto& step : w.steps) steps.push_back(kernel::step_view(step));
  out["steps"] = std::move(steps);
  out["created_at"] = run_time(w.created_at);
  out["layout"] = w.layout ? *w.layout : Json(nullptr);
  out["total_timeout_secs"] = w.total_timeout_secs ? Json(*w.total_timeout_secs) : Json(nullptr);
  out["input_schema"] = w.input_schema ? serde::to_json_value(*w.input_schema) : Json(nullptr);
  out["owner"] = principal_json(w.owner);
  out["owner_name"] = nullptr;
  return out;
}

HttpResponse run_not_found(const core::Uuid& run) {
  return error(404, fmt::format("Run '{}' not found", run.to_string()));
}

// Failed runs answer 422 with the reason in "detail", so a client can tell a run that failed from
// a request refused with 400 or 404.
HttpResponse workflow_failed(std::string detail) {
  return json_response(Json{{"error", "workflow_failed"}, {"detail", std::move(detail)}}, 422);
}

// The answer of a wait that ended with the run's output.
HttpResponse wait_answer(WorkflowPort& port, const core::Uuid& run_id, const std::string& output) {
  // The run is read again because the wait can also end with the run paused, which the output text
  // does not show. If the run is no longer found, the answer is "completed" with an empty step
  // list.
  const auto run = port.workflow_engine().get_run(run_id);
  Json steps = Json::array();
  if (run) {
    for (const auto& r : run->step_results) steps.push_back(step_result_view(r, false));
  }
  Json body = Json::object();
  body["run_id"] = run_id.to_string();
  body["output"] = output;
  if (run && run->state.is(RunKind::Paused)) {
    body["status"] = "paused";
    body["reason"] = run->state.reason;
    body["step_results"] = std::move(steps);
    body["message"] = kPausedMessage;
    return json_response(body, 202);
  }
  body["status"] = "completed";
  body["step_results"] = std::move(steps);
  return json_response(body, 200);
}

// --- Definitions ---

HttpResponse create_workflow(WorkflowPort& port, HttpRequest& request) {
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  std::optional<types::Principal> owner;
  // A request without a user, or from the user named root, gives the workflow to the port's
  // default owner; another user owns what they create.
  if (!request.user || request.user->name == "root") {
    owner = port.default_owner_principal();
  } else {
    owner = types::Principal{types::PrincipalKind::User, request.user->user_id.uuid()};
  }
  const Json* steps = body->is_object() && body->contains("steps") ? &(*body)["steps"] : nullptr;
  // This refuses a body that is not an object as well, and the lookups below depend on that, since
  // value() throws on a non-object.
  if (!steps || !steps->is_array()) return error(400, "Missing 'steps' array");
  auto parsed = parse_workflow_steps(*steps);
  if (!parsed) return error(400, parsed.error());
  kernel::Workflow w;
  w.id = core::Uuid::new_v4();
  // Read as plain JSON first because value() with a string default throws when the key holds
  // another type; a name of 5 becomes "unnamed".
  w.name = body->value("name", Json("unnamed")).is_string() ? body->value("name", std::string("unnamed")) : "unnamed";
  w.description = (*body).contains("description") && (*body)["description"].is_string()
                      ? (*body)["description"].get<std::string>()
                      : std::string();
  w.steps = std::move(*parsed);
  w.owner = owner;
  w.created_at = core::now_utc();
  if (body->contains("layout")) w.layout = (*body)["layout"];
  if (body->contains("total_timeout_secs") && (*body)["total_timeout_secs"].is_number_unsigned()) {
    w.total_timeout_secs = (*body)["total_timeout_secs"].get<std::uint64_t>();
  }
  w.input_schema = parse_input_schema(body->contains("input_schema") ? &(*body)["input_schema"] : nullptr);
  // Checked before registration, so a refused definition never reaches the engine.
  if (auto problems = w.validate(); !problems.empty()) {
    return error(400, "invalid workflow: " + kernel::join_problems(problems));
  }
  const core::Uuid id = port.workflow_engine().register_workflow(std::move(w));
  return json_response(Json{{"workflow_id", id.to_string()}, {"owner", principal_json(owner)}}, 201);
}

// Edits a copy of the stored workflow, key by key, and hands it to the engine after validation; an
// absent key keeps its stored value and a refusal changes nothing.
HttpResponse update_workflow(WorkflowPort& port, HttpRequest& request) {
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  const auto id = path_uuid(request, "id");
  if (!id) return error(400, "Invalid workflow ID");
  auto& engine = port.workflow_engine();
  auto stored = engine.get_workflow(*id);
  if (!stored) return error(404, "Workflow not found");
  kernel::Workflow w = *stored;
  const Json empty = Json::object();
  // A body that is not an object is treated as empty, so no field changes. `empty` is a named
  // local because `b` may refer to it until the end of the handler.
  const Json& b = body->is_object() ? *body : empty;
  if (b.contains("name") && b["name"].is_string()) w.name = b["name"].get<std::string>();
  if (b.contains("description") && b["description"].is_string()) w.description = b["description"].get<std::string>();
  // Steps are replaced as a whole. A value that is not an array is ignored, where create_workflow
  // refuses it.
  if (b.contains("steps") && b["steps"].is_array()) {
    auto parsed = parse_workflow_steps(b["steps"]);
    if (!parsed) return error(400, parsed.error());
    w.steps = std::move(*parsed);
  }
  if (b.contains("layout")) w.layout = b["layout"];
  // Presence decides: an absent key keeps the limit, while null or another value that is not an
  // unsigned integer removes it.
  if (b.contains("total_timeout_secs")) {
    w.total_timeout_secs = b["total_timeout_secs"].is_number_unsigned()
                               ? std::optional<std::uint64_t>(b["total_timeout_secs"].get<std::uint64_t>())
                               : std::nullopt;
  }
  // A present schema without a usable entry clears the stored one, as parse_input_schema then
  // gives nullopt.
  if (b.contains("input_schema")) w.input_schema = parse_input_schema(&b["input_schema"]);
  if (auto problems = w.validate(); !problems.empty()) {
    return error(400, "invalid workflow: " + kernel::join_problems(problems));
  }
  // The workflow can be removed between the read above and this call. `w` is passed without a move
  // because the answer falls back to it if the second read finds nothing.
  if (!engine.update_workflow(*id, w)) return error(404, "Workflow not found");
  const auto now = engine.get_workflow(*id);
  return json_response(workflow_to_json(now ? *now : w));
}

HttpResponse list_workflows(WorkflowPort& port, HttpRequest&) {
  auto& engine = port.workflow_engine();
  // One snapshot serves the counts of every workflow, and it must outlive the loop since `last`
  // points into it.
  const auto runs = engine.list_runs();
  Json items = Json::array();
  for (const auto& w : engine.list_workflows()) {
    std::size_t run_count = 0, cancelled = 0, completed = 0, failed = 0;
    const WorkflowRun* last = nullptr;
    for (const auto& run : runs) {
      if (run.workflow_id != w.id) continue;
      ++run_count;
      cancelled += run.state.is(RunKind::Cancelled);
      completed += run.state.is(RunKind::Completed);
      failed += run.state.is(RunKind::Failed);
      if (!last) last = &run;  // runs come newest first
    }
    Json item = Json::object();
    item["id"] = w.id.to_string();
    item["name"] = w.name;
    item["description"] = w.description;
    item["steps"] = w.steps.size();
    item["run_count"] = run_count;
    item["cancelled_count"] = cancelled;
    item["created_at"] = run_time(w.created_at);
    item["schedule"] = nullptr;
    item["last_run"] = last ? Json{{"state", std::string(last->state.name())},
                                   {"started_at", run_time(last->started_at)},
                                   {"completed_at", optional_time(last->completed_at)}}
                            : Json(nullptr);
    // Cancelled and unfinished runs do not count: 3 completed, 1 failed and 2 cancelled give 0.75
    // with a run_count of 6. With nothing completed or failed the rate is null, which avoids
    // dividing 0 by 0.
    item["success_rate"] = completed + failed == 0
                               ? Json(nullptr)
                               : Json(static_cast<double>(completed) / static_cast<double>(completed + failed));
    items.push_back(std::move(item));
  }
  return json_response(whole_page(std::move(items)));
}

HttpResponse get_workflow(WorkflowPort& port, HttpRequest& request) {
  const auto id = path_uuid(request, "id");
  if (!id) return error(400, "Invalid workflow ID");
  auto w = port.workflow_engine().get_workflow(*id);
  if (!w) return error(404, "Workflow not found");
  return json_response(workflow_to_json(*w));
}

HttpResponse delete_workflow(WorkflowPort& port, HttpRequest& request) {
  const auto id = path_uuid(request, "id");
  if (!id) return error(400, "Invalid workflow ID");
  if (!port.workflow_engine().remove_workflow(*id)) return error(404, "Workflow not found");
  return json_response(Json{{"status", "removed"}, {"workflow_id", std::string(request.param("id").value_or(""))}});
}

// --- Runs ---

HttpResponse run_workflow(WorkflowPort& port, HttpRequest& request) {
  // Three ways to run follow from the query: `wait` without a timeout runs inside the request, no
  // `wait` answers 202 at once, and `wait` with a timeout starts a background run and waits for it
  // up to that long.
  auto query = QueryString::parse(request.query);
  if (!query) return plain_bad_request(query.error());
  const auto wait_text = query->text("wait");
  if (wait_text && *wait_text != "true" && *wait_text != "false") {
    return plain_bad_request("Failed to deserialize query string: invalid value for `wait`");
  }
  const bool wait = wait_text == "true";
  // The outer value is the parse result, the inner one tells whether the parameter was given. It
  // is checked even without `wait`, where it has no further use.
  auto timeout_ms = query->u64("timeout_ms");
  if (!timeout_ms) return plain_bad_request(timeout_ms.error());
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  const std::string segment(request.param("id").value_or(""));
  const auto id = path_uuid(request, "id");
  if (!id) return error(400, "Invalid workflow ID");
  std::string input = workflow_run_input_string(*body);

  // Blocks until the port returns an outcome. Whatever error it reports becomes 422, while the
  // paths below answer 404 when the run cannot be created.
  if (wait && !*timeout_ms) {
    auto outcome = port.run_workflow_typed(*id, std::move(input), {});
    if (!outcome) {
      const std::string detail = outcome.error().display();
      core::log::event(Level::Warn, fmt::format("Workflow run failed for {}: {}", segment, detail));
      return workflow_failed(detail);
    }
    return wait_answer(port, outcome->run_id, outcome->output);
  }
  auto& engine = port.workflow_engine();
  auto run = engine.create_run_owned(*id, std::move(input), std::nullopt);
  if (!run) return error(404, fmt::format("Workflow '{}' not found", segment));
  if (!wait) {
    engine.spawn_run(*run, port.step_callbacks());
    return json_response(Json{{"run_id", run->to_string()}}, 202);
  }
  // The callback may fire after a timeout has ended this handler, so it shares ownership of the
  // promise. Leaving with the future unread does not block, as it comes from a promise and not
  // from std::async.
  auto done = std::make_shared<std::promise<std::expected<std::string, std::string>>>();
  auto finished = done->get_future();
  // set_value throws on a second call, so this relies on the engine calling the callback once per
  // run.
  engine.spawn_run(*run, port.step_callbacks(),
                   [done](const std::expected<std::string, std::string>& result) { done->set_value(result); });
  // On timeout the run goes on in the background and the client is told to poll. A timeout_ms of 0
  // checks once without waiting.
  if (finished.wait_for(std::chrono::milliseconds(**timeout_ms)) != std::future_status::ready) {
    return json_response(Json{{"run_id", run->to_string()}, {"status", "running"}, {"message", kRunningMessage}}, 202);
  }
  auto result = finished.get();
  if (!result) {
    core::log::event(Level::Warn, fmt::format("Workflow run failed for {}: {}", segment, result.error()));
    return workflow_failed(result.error());
  }
  return wait_answer(port, *run, *result);
}

HttpResponse dry_run_workflow(WorkflowPort& port, HttpRequest& request) {
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  const auto id = path_uuid(request, "id");
  if (!id) return error(400, "Invalid workflow ID");
  auto steps = port.dry_run_workflow(*id, workflow_run_input_string(*body));
  // Every dry-run failure answers 404, with the port's own text as the explanation.
  if (!steps) {
    const std::string detail = steps.error().display();
    core::log::event(Level::Warn, fmt::format("Workflow dry-run failed for {}: {}", id->to_string(), detail));
    return error(404, detail);
  }
  // Valid when every step found its agent and passes the skill check; a
  // skipped step does not make the preview invalid.
  bool valid = true;
  Json rows = Json::array();
  for (const auto& step : *steps) {
    // One failing step makes the whole preview invalid, but the rows still cover all the steps
    // returned.
    valid = valid && step.radur_found && !step.skill_error;
    rows.push_back(serde::to_json_value(step));
  }
  return json_response(Json{{"valid", valid}, {"steps", std::move(rows)}});
}

HttpResponse list_workflow_runs(WorkflowPort& port, HttpRequest& request) {
  const auto id = path_uuid(request, "id");
  if (!id) return error(400, "Invalid workflow ID");
  Json rows = Json::array();
  // An unknown workflow id matches no run and gives an empty array, not 404.
  for (const auto& run : port.workflow_engine().list_runs()) {
    if (run.workflow_id == *id) rows.push_back(run_row(run));
  }
  return json_response(rows);
}

HttpResponse get_workflow_run(WorkflowPort& port, HttpRequest& request) {
  const auto id = path_uuid(request, "run_id");
  if (!id) return error(400, "Invalid run ID");
  auto run = port.workflow_engine().get_run(*id);
  if (!run) return run_not_found(*id);
  return json_response(run_detail(*run));
}

HttpResponse rerun_workflow_run(WorkflowPort& port, HttpRequest& request) {
  const auto id = path_uuid(request, "run_id");
  if (!id) return error(400, "Invalid run ID");
  auto& engine = port.workflow_engine();
  auto source = engine.get_run(*id);
  if (!source) return run_not_found(*id);
  // The new run takes the workflow id, input and owner from the old one and none of its step
  // results. The old run can outlive its workflow; creation then fails and the answer is 404.
  auto run = engine.create_run_owned(source->workflow_id, source->input, source->owner_radur_id);
  if (!run) {
    return error(404, fmt::format("Workflow '{}' for run '{}' no longer exists", source->workflow_id.to_string(),
                                  id->to_string()));
  }
  engine.spawn_run(*run, port.step_callbacks());
  return json_response(Json{{"run_id", run->to_string()}}, 202);
}

HttpResponse cancel_workflow_run(WorkflowPort& port, HttpRequest& request) {
  const auto id = path_uuid(request, "run_id");
  if (!id) return error(400, "Invalid run ID");
  auto& engine = port.workflow_engine();
  // Read first to tell an unknown run (404) from one the engine refuses to cancel (409). The 409
  // shows the state as it was before the attempt.
  auto run = engine.get_run(*id);
  if (!run) return run_not_found(*id);
  if (auto cancelled = engine.cancel_run(*id); !cancelled) {
    return json_response(
        Json{{"error", "conflict"}, {"state", std::string(run->state.name())}, {"message", cancelled.error()}}, 409);
  }
  return json_response(Json{{"run_id", id->to_string()}, {"state", "cancelled"}});
}

HttpResponse pause_workflow_run(WorkflowPort& port, HttpRequest& request) {
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  const auto id = path_uuid(request, "run_id");
  if (!id) return error(400, "Invalid run ID");
  const std::string reason = body->is_object() && body->contains("reason") && (*body)["reason"].is_string()
                                 ? (*body)["reason"].get<std::string>()
                                 : "(no reason given)";
  auto& engine = port.workflow_engine();
  auto run = engine.get_run(*id);
  if (!run) return run_not_found(*id);
  // A pause that is requested but not yet in effect counts as paused. The run's state is then not
  // Paused, so the hash comes from the request when there is one.
  if (run->state.is(RunKind::Paused) || run->pause_request) {
    const std::string hash = run->pause_request ? run->pause_request->resume_token_hash : run->state.resume_token_hash;
    return json_response(Json{{"error", "already_paused"},
                              {"resume_token_hash", hash},
                              {"message", fmt::format("Run '{}' is already paused", id->to_string())}},
                         409);
  }
  // A run in a terminal state is refused here, before a pause is requested and a token issued.
  if (run->state.terminal()) {
    const std::string state(run->state.name());
    return json_response(Json{{"error", "conflict"},
                              {"state", state},
                              {"message", fmt::format("Run '{}' is already {}", id->to_string(), state)}},
                         409);
  }
  auto ticket = engine.request_pause(*id, reason);
  if (!ticket) return run_not_found(*id);
  // The plain token is handed out here; the run views show its hash, and resume_workflow_run
  // compares against that hash.
  return json_response(Json{{"run_id", id->to_string()}, {"resume_token", ticket->resume_token}});
}

HttpResponse resume_workflow_run(WorkflowPort& port, HttpRequest& request) {
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  const auto id = path_uuid(request, "run_id");
  if (!id) return error(400, "Invalid run ID");
  if (!body->is_object() || !body->contains("resume_token") || !(*body)["resume_token"].is_string()) {
    return error(400, "Missing required field: resume_token");
  }
  auto token = core::Uuid::parse((*body)["resume_token"].get<std::string>());
  if (!token) return error(400, "Invalid resume_token: must be a UUID");
  auto& engine = port.workflow_engine();
  auto run = engine.get_run(*id);
  if (!run) return run_not_found(*id);
  // The token is compared only for a paused run, since the hash is read from the paused state.
  if (!run->state.is(RunKind::Paused)) {
    return json_response(Json{{"error", "not_paused"}, {"state", std::string(run->state.name())}}, 409);
  }
  // Hashes the parsed token written back as text, so another accepted spelling of the same UUID
  // still matches.
  if (kernel::hash_resume_token(token->to_string()) != run->state.resume_token_hash) {
    return json_response(Json{{"error", "token_mismatch"}}, 401);
  }
  auto spawner_port = port.step_callbacks();
  const core::Uuid run_id = *id;
  const std::string canonical = token->to_string();
  // The resume runs as a background run does; its failure stays in the log.
  auto* engine_ptr = &engine;
  // The task can run after this request is gone, so it takes the id, the token text and the
  // callbacks by value. The engine is captured as a pointer and has to outlive its background
  // tasks.
  engine.run_in_background([engine_ptr, run_id, canonical, callbacks = std::move(spawner_port)] {
    auto resumed = engine_ptr->resume_run(run_id, canonical, callbacks);
    if (!resumed) {
      core::log::event(Level::Warn, "Background workflow resume failed",
                       {{"run_id", run_id.to_string()}, {"error", resumed.error().display()}});
    }
  });
  // Sent without waiting for the task, so "running" states what was started, not what has been
  // reached.
  return json_response(Json{{"run_id", id->to_string()}, {"state", "running"}});
}

// --- Operator pauses ---

Json operator_pause_row(const WorkflowRun& run, const kernel::OperatorPause& pause) {
  Json actions = Json::array();
  for (const auto& action : pause.spec.actions) actions.push_back(serde::to_json_value(action));
  Json row = Json::object();
  row["run_id"] = run.id.to_string();
  row["workflow_id"] = run.workflow_id.to_string();
  row["workflow_name"] = run.workflow_name;
  row["step_name"] = pause.step_name;
  row["operator_step_index"] = pause.step_index;
  // The input held while paused is shown as the artifact, or empty text if the run holds none.
  row["artifact"] = run.paused_current_input.value_or("");
  row["actions"] = std::move(actions);
  row["started_at"] = run_time(run.started_at);
  // The time comes from the run's own state; a run that left the pause between the two engine
  // reads shows null.
  row["paused_at"] = run.state.is(RunKind::Paused) ? Json(run_time(run.state.paused_at)) : Json(nullptr);
  return row;
}

HttpResponse not_operator_pause(const core::Uuid& id) {
  return json_response(Json{{"error", "not_operator_pause"},
                            {"message", fmt::format("Run '{}' is not paused at an operator step", id.to_string())}},
                       409);
}

HttpResponse inspect_operator_pause(WorkflowPort& port, HttpRequest& request) {
  const auto id = path_uuid(request, "run_id");
  if (!id) return error(400, "Invalid run ID");
  auto& engine = port.workflow_engine();
  auto pause = engine.inspect_operator_pause(*id);
  auto run = engine.get_run(*id);
  // A missing run is tested first, because it has no pause either and would otherwise answer 409
  // in place of 404.
  if (!run) return run_not_found(*id);
  if (!pause) return not_operator_pause(*id);
  return json_response(operator_pause_row(*run, *pause));
}

// Checks the action name and its field, then the pause, then the payload, and changes the run in
// resolve_operator_step alone. An unknown action is therefore 400 even when the run does not
// exist.
HttpResponse operator_action(WorkflowPort& port, HttpRequest& request) {
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  const auto id = path_uuid(request, "run_id");
  if (!id) return error(400, "Invalid run ID");
  if (!body->is_object() || !body->contains("action") || !(*body)["action"].is_string()) {
    return error(400, "Missing required field: action");
  }
  const std::string action = (*body)["action"].get<std::string>();
  using A = kernel::OperatorAction;
  kernel::OperatorOutcome outcome;
  if (action == "approve") {
    outcome.action = A{A::Approve{}};
  } else if (action == "reject") {
    outcome.action = A{A::Reject{}};
  } else if (action == "edit") {
    outcome.action = A{A::Edit{}};
  } else if (action == "freeform_input") {
    outcome.action = A{A::FreeformInput{}};
  } else if (action == "provide_input") {
    const auto field = body->value("field", Json());
    if (!field.is_string() || field.get<std::string>().empty()) {
      return error(400, "action 'provide_input' requires a non-empty 'field'");
    }
    outcome.action = A{A::ProvideInput{field.get<std::string>()}};
  } else {
    return error(400, fmt::format("unknown operator action '{}' (expected approve/reject/edit/provide_input/"
                                  "freeform_input)",
                                  action));
  }
  auto& engine = port.workflow_engine();
  // No pause has two causes, so a second lookup separates an unknown run from one that is not at
  // an operator step.
  if (!engine.inspect_operator_pause(*id)) {
    if (!engine.get_run(*id)) return run_not_found(*id);
    return not_operator_pause(*id);
  }
  const Json payload = body->value("payload", Json());
  if (outcome.action.needs_payload()) {
    if (!payload.is_string() || payload.get<std::string>().empty()) {
      return error(400, fmt::format("action '{}' requires a non-empty 'payload'", action));
    }
  }
  // A text payload is passed on for actions that do not need one too; for those, a payload of
  // another type is ignored.
  if (payload.is_string()) outcome.payload = payload.get<std::string>();
  // The pause seen above may have been answered by another request meanwhile, so the engine can
  // still refuse, and that is a 409.
  if (auto applied = engine.resolve_operator_step(*id, std::move(outcome)); !applied) {
    return error(409, applied.error());
  }
  // Reports the state after the action, which may already be past the pause; a run no longer found
  // is reported as running.
  auto run = engine.get_run(*id);
  return json_response(
      Json{{"run_id", id->to_string()}, {"state", run ? std::string(run->state.name()) : std::string("running")}});
}

HttpResponse pending_operator_runs(WorkflowPort& port, HttpRequest&) {
  auto& engine = port.workflow_engine();
  auto pauses = engine.pending_operator_pauses();
  // Puts the pause that has waited longest first.
  std::ranges::sort(pauses, [](const auto& a, const auto& b) { return a.paused_at < b.paused_at; });
  Json rows = Json::array();
  for (const auto& pause : pauses) {
    // A run that has gone since the pauses were listed is left out.
    if (auto run = engine.get_run(pause.run)) rows.push_back(operator_pause_row(*run, pause));
  }
  return json_response(rows);
}

}  // namespace

void register_workflow_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  using radur::with_ports;
  using P = kernel::KernelPorts;
  // Handlers are plain function pointers without captures, so what they use per request arrives
  // through the port and the request.
  auto add = [&](std::string_view path, Method method, HttpResponse (*handler)(WorkflowPort&, HttpRequest&)) {
    table.add(path, method, with_ports(state, handler, &P::workflows));
  };
  add("/workflows", Method::Post, create_workflow);
  add("/workflows", Method::Get, list_workflows);
  add("/workflows/{id}", Method::Get, get_workflow);
  add("/workflows/{id}", Method::Put, update_workflow);
  add("/workflows/{id}", Method::Delete, delete_workflow);
  add("/workflows/{id}/run", Method::Post, run_workflow);
  add("/workflows/{id}/dry-run", Method::Post, dry_run_workflow);
  add("/workflows/{id}/runs", Method::Get, list_workflow_runs);
  add("/workflows/runs/{run_id}", Method::Get, get_workflow_run);
  add("/workflows/runs/{run_id}/rerun", Method::Post, rerun_workflow_run);
  add("/workflows/runs/{run_id}/cancel", Method::Post, cancel_workflow_run);
  add("/workflows/runs/{run_id}/pause", Method::Post, pause_workflow_run);
  add("/workflows/runs/{run_id}/resume", Method::Post, resume_workflow_run);
  add("/workflows/runs/{run_id}/operator", Method::Get, inspect_operator_pause);
  add("/workflows/runs/{run_id}/operator", Method::Post, operator_action);
  add("/workflows/operator/pending", Method::Get, pending_operator_runs);
}

}  // namespace corvexa::api::routes::workflows
