#pragma once

// POST "/agents/spawn-ephemeral": runs one ephemeral worker for a parent
// agent (named by id or exact name) and answers what it produced,
// {"name", "response", "iterations", "cost_usd" (only when estimated),
// "tools"}. The worker's spend is billed to the parent; refusals answer by
// their kind (400 bad input, 403 suspended parent or depth, 404 no parent or
// one the caller may not see, 429 quota or budget).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "core/serde/describe.h"

namespace corvexa::api::routes::radur {

// The request body; keys other than these are ignored.
struct SpawnEphemeralRequest {
  std::string parent;
  std::string message;
  std::optional<std::string> label;
  std::optional<std::string> radur_type;
  std::optional<std::string> system_prompt;
  std::optional<std::vector<std::string>> tools;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::uint32_t> max_iterations;
};

constexpr auto serde_describe(core::serde::Tag<SpawnEphemeralRequest>) {
  using core::serde::field;
  using R = SpawnEphemeralRequest;
  return core::serde::record<R>("SpawnEphemeralRequest", field("parent", &R::parent), field("message", &R::message),
                                field("label", &R::label), field("radur_type", &R::radur_type),
                                field("system_prompt", &R::system_prompt), field("tools", &R::tools),
                                field("provider", &R::provider), field("model", &R::model),
                                field("max_iterations", &R::max_iterations));
}

// The worker's label: "label" trimmed when that leaves text, else
// "radur_type" as sent, else "worker".
std::string ephemeral_label(const SpawnEphemeralRequest& request);

HttpResponse spawn_ephemeral_radur(const AppState& state, HttpRequest& request);

void register_ephemeral_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::radur
