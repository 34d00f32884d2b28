/*
 * Translates HTTP requests about prompt versions and experiments into calls on the kernel's prompt
 * store, and turns the store's outcomes into JSON answers. Handlers return early, so the order of
 * their steps decides which error a request with several faults gets. Routes under an agent parse
 * the agent id from the path first or right after the body, while routes under "/prompts/" pass
 * the path's id on as text. Nothing is kept between requests; the one thing the handlers share is
 * the AppState that the registered lambdas hold.
 */
#include "api/routes/system/prompt_routes.h"

#include <algorithm>
#include <string>
#include <utility>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/http/query_string.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/digest.h"
#include "core/json.h"
#include "core/serde/serde.h"
#include "core/time.h"
#include "kernel/api/kernel_api.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/radur_lookup_port.h"
#include "runtime/handle/kernel_handle.h"
#include "types/prompt/prompt_records.h"

namespace corvexa::api::routes::system {

namespace {

// The agent named by the path, or the 400 answer of a text that is no UUID.
std::expected<types::RadurId, HttpResponse> path_radur(const HttpRequest& request) {
  // A missing parameter goes to the parser as empty text instead of being dereferenced, so the
  // parser alone decides on the refusal and words it.
  auto id = types::RadurId::parse(request.param("radur_id").value_or(""));
  if (!id) return std::unexpected(to_response(ApiErrorResponse::bad_request(id.error().display())));
  return *id;
}

// The store's outcome as the answer: 201 with `record`, or the converted
// error; tagged with the agent either way.
template <class Record, class Outcome>
HttpResponse stored_answer(const Outcome& outcome, const Record& record, const types::RadurId& radur) {
  // `record` is serialized only when the outcome succeeded. On failure it is not read, so a caller
  // may pass any record it has at hand, as create_prompt_version does.
  HttpResponse response = outcome ? make_response(201, core::serde::to_json(record), "application/json")
                                  : to_response(from_corvexa_error(outcome.error()));
  response.radur_id = radur.to_string();
  return response;
}

// A list of the store's records in the envelope, or the converted error;
// tagged with the agent either way.
template <class Outcome>
HttpResponse listed_answer(const Outcome& outcome, const types::RadurId& radur) {
  // The outcome is dereferenced only in the success branch, so the envelope is built from a list
  // that was really read; an empty list is still a success and not an error.
  HttpResponse response = outcome ? json_response(whole_page(core::serde::to_json_value(*outcome)))
                                  : to_response(from_corvexa_error(outcome.error()));
  response.radur_id = radur.to_string();
  return response;
}

}  // namespace

// Joins two sources: the agents come from the kernel's agents port, and the versions of each come
// from the prompt store. This costs one store call per agent that is not a hand.
HttpResponse prompt_overview(const AppState& state, const HttpRequest&) {
  const auto store = radur::kernel_handle_of(state);
  if (!store) return store.error();
  const auto& agents = state.kernel->ports().agents;
  // The agents port is tested apart from the store handle, because either can be absent; both
  // cases end the request before any row is built.
  if (!agents) return radur::kernel_unavailable();
  auto entries = agents->radur_entries();
  // Sorting makes the row order independent of the order in which the port returned the agents.
  // Agents that share a name have no fixed order among themselves, as this sort is not stable.
  std::ranges::sort(entries, {}, [](const auto& entry) { return entry->name; });
  Json rows = Json::array();
  for (const auto& entry : entries) {
    if (entry->is_hand) continue;
    // An agent whose versions cannot be read is shown without any.
    auto versions = (*store)->list_prompt_versions(entry->id);
    // Gives `list` an empty vector to refer to when the read failed. Such a row comes out with a
    // version_count of 0 and null for the active and latest fields.
    const std::vector<types::PromptVersion> none;
    const auto& list = versions ? *versions : none;
    const auto active = std::ranges::find_if(list, [](const types::PromptVersion& v) { return v.is_active; });
    const types::PromptVersion* latest = nullptr;
    for (const auto& version : list) {
      // The highest number wins whatever the list's order, and `>=` lets the later of two equal
      // numbers win: for 2, 3, 3 the second 3 is chosen. The pointer stays null only for an empty
      // list.
      if (latest == nullptr || version.version >= latest->version) latest = &version;
    }
    // The live prompt is read from the agent's manifest and not from the version marked active, so
    // it is shown even for an agent without versions. The active and the latest version are found
    // separately and may differ.
    rows.push_back(Json{{"radur_id", entry->id.to_string()},
                        {"radur_name", entry->name},
                        {"version_count", list.size()},
                        {"active_version", active != list.end() ? Json(active->version) : Json(nullptr)},
                        {"active_version_id", active != list.end() ? Json(active->id.to_string()) : Json(nullptr)},
                        {"live_system_prompt", entry->manifest.model.system_prompt},
                        {"latest_version_at",
                         latest != nullptr ? Json(core::format_rfc3339(latest->created_at)) : Json(nullptr)}});
  }
  return json_response(whole_page(std::move(rows)));
}

// The path id is parsed before the store is asked for, so a malformed id answers 400 even while
// the kernel is unavailable.
HttpResponse list_prompt_versions(const AppState& state, const HttpRequest& request) {
  const auto radur = path_radur(request);
  if (!radur) return radur.error();
  const auto store = radur::kernel_handle_of(state);
  if (!store) return store.error();
  return listed_answer((*store)->list_prompt_versions(*radur), *radur);
}

HttpResponse get_prompt_version(const AppState& state, const HttpRequest& request) {
  const auto store = radur::kernel_handle_of(state);
  if (!store) return store.error();
  // The result has two layers: the outer one fails when the store reports an error, the inner one
  // is empty when there is no such version. An empty inner layer is answered as JSON null and not
  // as an error.
  const auto version = (*store)->get_prompt_version(request.param("id").value_or(""));
  if (!version) return to_response(from_corvexa_error(version.error()));
  return json_response(*version ? core::serde::to_json_value(**version) : Json(nullptr));
}

HttpResponse delete_prompt_version(const AppState& state, const HttpRequest& request) {
  const auto store = radur::kernel_handle_of(state);
  if (!store) return store.error();
  if (auto deleted = (*store)->delete_prompt_version(request.param("id").value_or("")); !deleted) {
    return to_response(from_corvexa_error(deleted.error()));
  }
  // A 204 answer carries no body, so the response is built bare and not through json_response.
  HttpResponse response;
  response.status = 204;
  return response;
}

HttpResponse list_experiments(const AppState& state, const HttpRequest& request) {
  const auto radur = path_radur(request);
  if (!radur) return radur.error();
  const auto store = radur::kernel_handle_of(state);
  if (!store) return store.error();
  return listed_answer((*store)->list_experiments(*radur), *radur);
}

// The checks that need no kernel come before the store is fetched, so a faulty request gets the
// same refusal whether or not the kernel is up.
HttpResponse create_prompt_version(const AppState& state, const HttpRequest& request) {
  auto version = read_json_body<types::PromptVersion>(request);
  if (!version) return std::move(version.error());
  const auto radur = path_radur(request);
  if (!radur) return radur.error();
  // Checked before the hash and the store call, so an oversized prompt is neither hashed nor
  // stored.
  if (auto refusal = types::check_system_prompt_size(version->system_prompt)) {
    return to_response(ApiErrorResponse::make(400, "validation_error", std::move(*refusal)));
  }
  version->id = types::PromptVersionId::random();
  // The agent comes from the path, so a body that names another agent cannot place a version
  // there.
  version->radur_id = *radur;
  version->created_at = core::now_utc();
  version->version = 0;
  // A new version starts inactive; putting it in force takes a separate call to
  // activate_prompt_version.
  version->is_active = false;
  // The hash covers the prompt exactly as it will be stored. Any change to the text in this
  // function must come before this line, or hash and text would no longer match.
  version->content_hash = core::sha256_hex(version->system_prompt);

  const auto store = radur::kernel_handle_of(state);
  if (!store) return store.error();
  const auto stored = (*store)->create_next_prompt_version(*version);
  // On success the answer shows the record the store returned and not the local one, whose number
  // is still the 0 set above. On failure `*version` merely completes the expression, since
  // stored_answer does not read it.
  return stored_answer(stored, stored ? *stored : *version, *radur);
}

HttpResponse create_experiment(const AppState& state, const HttpRequest& request) {
  auto experiment = read_json_body<types::PromptExperiment>(request);
  if (!experiment) return std::move(experiment.error());
  const auto radur = path_radur(request);
  if (!radur) return radur.error();
  experiment->id = types::ExperimentId::random();
  experiment->radur_id = *radur;
  experiment->created_at = core::now_utc();
  experiment->started_at.reset();
  experiment->ended_at.reset();
  // Each experiment begins as a draft without start or end time, whatever the body claims;
  // transition_experiment is the handler that moves the status later.
  experiment->status = types::ExperimentStatus::Draft;
  // Variants get fresh ids too, so posting the same body twice gives two experiments that share no
  // variant id.
  for (auto& variant : experiment->variants) variant.id = types::ExperimentVariantId::random();

  const auto store = radur::kernel_handle_of(state);
  if (!store) return store.error();
  // The store refuses a variant serving another agent's version as if the
  // version were missing, so one agent's experiment never runs with another
  // agent's system prompt.
  const auto stored = (*store)->create_experiment(*experiment);
  // The store's outcome only chooses between 201 and an error here. The body is the local record,
  // so every field the caller should see must be set before the store call.
  return stored_answer(stored, *experiment, *radur);
}

HttpResponse activate_prompt_version(const AppState& state, const HttpRequest& request) {
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  // The tests run left to right, so the member is looked up only in an object known to have it. A
  // body such as {"radur_id": 7} is refused with the same text as one that lacks the key.
  if (!body->is_object() || !body->contains("radur_id") || !(*body)["radur_id"].is_string()) {
    return to_response(ApiErrorResponse::bad_request("radur_id required in body"));
  }
  const std::string version(request.param("id").value_or(""));
  const auto store = radur::kernel_handle_of(state);
  if (!store) return store.error();
  if (auto activated = (*store)->set_active_prompt_version(version, (*body)["radur_id"].get<std::string>());
      !activated) {
    return to_response(from_corvexa_error(activated.error()));
  }
  // The version as it now stands; a read that fails still reports the
  // activation that succeeded.
  const auto stored = (*store)->get_prompt_version(version);
  if (stored && *stored) return json_response(core::serde::to_json_value(**stored));
  return json_response(Json{{"success", true}});
}

HttpResponse get_experiment(const AppState& state, const HttpRequest& request) {
  const auto store = radur::kernel_handle_of(state);
  if (!store) return store.error();
  const auto experiment = (*store)->get_experiment(request.param("id").value_or(""));
  if (!experiment) return to_response(from_corvexa_error(experiment.error()));
  return json_response(*experiment ? core::serde::to_json_value(**experiment) : Json(nullptr));
}

// One handler serves start, pause and complete. The target status is bound when the route is
// registered, so nothing in the request body can choose it.
HttpResponse transition_experiment(const AppState& state, const HttpRequest& request,
                                   types::ExperimentStatus status) {
  const auto store = radur::kernel_handle_of(state);
  if (!store) return store.error();
  const std::string id(request.param("id").value_or(""));
  if (auto updated = (*store)->update_experiment_status(id, status); !updated) {
    return to_response(from_corvexa_error(updated.error()));
  }
  const auto experiment = (*store)->get_experiment(id);
  if (!experiment) return to_response(from_corvexa_error(experiment.error()));
  // The status has already moved when this read happens. A read that fails is answered as an
  // error, while one that finds no experiment falls back to the plain success object.
  return json_response(*experiment ? core::serde::to_json_value(**experiment) : Json{{"success", true}});
}

HttpResponse get_experiment_metrics(const AppState& state, const HttpRequest& request) {
  const auto store = radur::kernel_handle_of(state);
  if (!store) return store.error();
  const auto metrics = (*store)->get_experiment_metrics(request.param("id").value_or(""));
  if (!metrics) return to_response(from_corvexa_error(metrics.error()));
  return json_response(core::serde::to_json_value(*metrics));
}

void register_prompt_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  const auto add = [&](std::string_view path, Method method,
                       HttpResponse (*handler)(const AppState&, const HttpRequest&)) {
    // The lambda copies the shared pointer, which keeps the AppState alive as long as the table
    // holds the handler. `handler` is a plain function pointer and is copied as well, so nothing
    // refers back to this function's locals.
    table.add(path, method, [state, handler](HttpRequest& request) { return handler(*state, request); });
  };
  add("/prompts/overview", Method::Get, prompt_overview);
  add("/agents/{radur_id}/prompts/versions", Method::Get, list_prompt_versions);
  add("/prompts/versions/{id}", Method::Get, get_prompt_version);
  add("/prompts/versions/{id}", Method::Delete, delete_prompt_version);
  add("/agents/{radur_id}/prompts/experiments", Method::Get, list_experiments);
  table.add("/agents/{radur_id}/prompts/versions", Method::Post,
            [state](HttpRequest& request) { return create_prompt_version(*state, request); });
  table.add("/agents/{radur_id}/prompts/experiments", Method::Post,
            [state](HttpRequest& request) { return create_experiment(*state, request); });
  table.add("/prompts/versions/{id}/activate", Method::Post,
            [state](HttpRequest& request) { return activate_prompt_version(*state, request); });
  table.add("/prompts/experiments/{id}", Method::Get,
            [state](HttpRequest& request) { return get_experiment(*state, request); });
  using types::ExperimentStatus;
  // Each pair ties the last path segment to the status it sets: "pause" registers POST
  // "/prompts/experiments/{id}/pause" with Paused. The lambda copies `status`, because the list of
  // pairs is gone once the loop ends.
  for (const auto& [action, status] : {std::pair{"start", ExperimentStatus::Running},
                                       std::pair{"pause", ExperimentStatus::Paused},
                                       std::pair{"complete", ExperimentStatus::Completed}}) {
    table.add(std::string("/prompts/experiments/{id}/") + action, Method::Post,
              [state, status](HttpRequest& request) { return transition_experiment(*state, request, status); });
  }
  table.add("/prompts/experiments/{id}/metrics", Method::Get,
            [state](HttpRequest& request) { return get_experiment_metrics(*state, request); });
}

}  // namespace corvexa::api::routes::system
