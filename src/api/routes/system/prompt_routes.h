#pragma once

// POST "/agents/{radur_id}/prompts/versions" (`create_prompt_version`) and
// POST "/agents/{radur_id}/prompts/experiments" (`create_experiment`): a new
// prompt version or A/B experiment for one agent, through the kernel's
// prompt store. The body is read first (framework refusals 415/400/422),
// then the path id must be a UUID (400 with the parser's text). A version's
// system prompt is capped (400 "validation_error"); the fields the server
// owns (ids, agent, times, number, state, hash) are set here whatever the
// body says. An experiment variant must serve a prompt version of the same
// agent: one that is missing or another agent's answers the same 404. The
// store's answers (201, or the converted kernel error) carry the agent id.
//
// Below "/prompts/", a version or experiment is addressed by its own id,
// which the kernel parses: POST ".../versions/{id}/activate" (body
// {"radur_id": text}, else 400 "radur_id required in body") answers the
// activated version; GET ".../experiments/{id}" the experiment or null; POST
// ".../experiments/{id}/start", "/pause" and "/complete" move its status and
// answer it as it now stands; GET ".../experiments/{id}/metrics" the bare
// array of per-variant counters; GET and DELETE ".../versions/{id}" read one
// version (or null) and delete one that is neither active nor served by a
// variant.
//
// Lists, in the never-paged envelope {"items", "total", "offset": 0,
// "limit": null}: GET "/agents/{radur_id}/prompts/versions" (highest number
// first) and ".../experiments" (newest first), and GET "/prompts/overview",
// one row per agent that is not a hand, by name.

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "types/prompt/prompt_records.h"

namespace corvexa::api::routes::system {

HttpResponse prompt_overview(const AppState& state, const HttpRequest& request);
HttpResponse list_prompt_versions(const AppState& state, const HttpRequest& request);
HttpResponse get_prompt_version(const AppState& state, const HttpRequest& request);
HttpResponse delete_prompt_version(const AppState& state, const HttpRequest& request);
HttpResponse list_experiments(const AppState& state, const HttpRequest& request);
HttpResponse create_prompt_version(const AppState& state, const HttpRequest& request);
HttpResponse create_experiment(const AppState& state, const HttpRequest& request);
HttpResponse activate_prompt_version(const AppState& state, const HttpRequest& request);
HttpResponse get_experiment(const AppState& state, const HttpRequest& request);
HttpResponse transition_experiment(const AppState& state, const HttpRequest& request, types::ExperimentStatus status);
HttpResponse get_experiment_metrics(const AppState& state, const HttpRequest& request);

void register_prompt_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::system
