#include "api/routes/radur/bulk_routes.h"

#include <utility>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/json.h"
#include "core/log.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/radur_lifecycle_port.h"
#include "types/l10n/error_translator.h"

namespace corvexa::api::routes::radur {

namespace {

using types::l10n::ErrorTranslator;

constexpr std::string_view kStartedMessage = "Radur set to Full mode";
constexpr std::string_view kDeletedMessage = "Deleted";
constexpr std::string_view kRunCancelled = "Run cancelled";
constexpr std::string_view kNoActiveRun = "No active run";
constexpr std::string_view kHandBulkDeleteDenied =
    "Cannot delete a hand-spawned agent directly; deactivate or uninstall the owning hand instead.";

// The totals and the per-entry results, in request order.
HttpResponse bulk_answer(Json results) {
  std::size_t succeeded = 0;
  for (const Json& result : results) {
    if (result["success"].get<bool>()) ++succeeded;
  }
  Json body = Json::object();
  body["total"] = results.size();
  body["succeeded"] = succeeded;
  body["failed"] = results.size() - succeeded;
  body["results"] = std::move(results);
  return json_response(body);
}

Json create_failure(std::size_t index, std::string error, std::string_view code) {
  Json out = Json::object();
  out["index"] = index;
  out["success"] = false;
  out["error"] = std::move(error);
  out["code"] = std::string(code);
  return out;
}

Json create_one(const AppState& state, kernel::RadurLifecyclePort& lifecycle, std::size_t index, const SpawnRequest& spawn,
                std::string_view language, const ErrorTranslator& translator, const kernel::SpawnCaller& caller) {
  auto resolved = resolve_manifest(state, spawn, language);
  if (!resolved) return create_failure(index, std::move(resolved.error().message), resolved.error().code);
  auto spawned = lifecycle.spawn_radur(std::move(resolved->manifest), std::nullopt, caller);
  if (!spawned) {
    const std::string text = spawned.error().display();
    const auto* core_error = spawned.error().corvexa();
    if (core_error != nullptr && core_error->kind() == types::CorvexaError::Kind::RadurAlreadyExists) {
      const std::pair<std::string_view, std::string_view> args[] = {{"error", text}};
      return create_failure(index, translator.t_args("api-error-agent-clone-spawn-failed", args),
                            "radur_already_exists");
    }
    if (core_error != nullptr && kernel_op_status(core_error->kind()) != 500) {
      // A refusal of the manifest (a key variable, a workspace, a grant
      // beyond the caller's role) says what to change.
      const std::pair<std::string_view, std::string_view> args[] = {{"error", text}};
      return create_failure(index, translator.t_args("api-error-agent-error", args),
                            kernel_op_code(core_error->kind()));
    }
    core::log::event(core::log::Level::Error, "internal error scrubbed before response", {{"error", text}});
    return create_failure(index, translator.t_args("api-error-internal"), "spawn_failed");
  }
  Json out = Json::object();
  out["index"] = index;
  out["success"] = true;
  out["radur_id"] = spawned->to_string();
  out["name"] = std::move(resolved->name);
  return out;
}

Json start_one(kernel::RadurLifecyclePort& lifecycle, const std::string& text, const ErrorTranslator& translator) {
  Json out = Json::object();
  out["radur_id"] = text;
  const auto id = types::RadurId::parse(text);
  if (!id) {
    out["success"] = false;
    out["error"] = translator.t_args("api-error-agent-invalid-id");
  } else if (!lifecycle.set_radur_mode(*id, types::RadurMode::Full)) {
    out["success"] = false;
    out["error"] = translator.t_args("api-error-agent-not-found");
  } else {
    out["success"] = true;
    out["message"] = std::string(kStartedMessage);
  }
  return out;
}

// One per-id result: the id as sent and either a message or an error.
Json id_result(const std::string& text, bool success, std::string detail) {
  Json out = Json::object();
  out["radur_id"] = text;
  out["success"] = success;
  out[success ? "message" : "error"] = std::move(detail);
  return out;
}

// The generic text a client sees for a kernel failure; the error itself is
// only logged.
std::string scrubbed(const kernel::KernelError& error, const ErrorTranslator& translator) {
  core::log::event(core::log::Level::Error, "internal error scrubbed before response", {{"error", error.display()}});
  return translator.t_args("api-error-internal");
}

Json delete_one(const AppState& state, const std::string& text, const ErrorTranslator& translator) {
  const auto id = types::RadurId::parse(text);
  if (!id) return id_result(text, false, translator.t_args("api-error-agent-invalid-id"));
  const auto& ports = ports_of(state);
  if (const auto entry = ports.agents->radur_entry(*id); entry && entry->is_hand) {
    return id_result(text, false, std::string(kHandBulkDeleteDenied));
  }
  // An agent the registry does not know goes to the kernel too, whose
  // refusal is a failure like any other.
  if (auto killed = ports.lifecycle->kill_radur(id->to_string()); !killed) {
    return id_result(text, false, scrubbed(killed.error(), translator));
  }
  return id_result(text, true, std::string(kDeletedMessage));
}

Json stop_one(kernel::RadurLifecyclePort& lifecycle, const std::string& text, const ErrorTranslator& translator) {
  const auto id = types::RadurId::parse(text);
  if (!id) return id_result(text, false, translator.t_args("api-error-agent-invalid-id"));
  auto stopped = lifecycle.stop_radur_run(*id);
  if (!stopped) return id_result(text, false, scrubbed(stopped.error(), translator));
  return id_result(text, true, std::string(*stopped ? kRunCancelled : kNoActiveRun));
}

}  // namespace

HttpResponse bulk_create_agents(const AppState& state, HttpRequest& request) {
  auto body = read_json_body<BulkCreateRequest>(request);
  if (!body) return std::move(body.error());
  const ErrorTranslator translator(request.language);
  if (auto refused = validate_bulk_size(body->agents.size(), kMaxBulkEntries)) return std::move(*refused);
  const auto& lifecycle = ports_of(state).lifecycle;
  if (!lifecycle) return kernel_unavailable();
  Json results = Json::array();
  for (std::size_t i = 0; i < body->agents.size(); ++i) {
    results.push_back(
        create_one(state, *lifecycle, i, body->agents[i], request.language, translator, spawn_caller_of(request)));
  }
  return bulk_answer(std::move(results));
}

// The shared frame of the id-list routes: the body, the list size, then
// `one` per id in request order.
template <class PerId>
HttpResponse each_bulk_id(const AppState& state, HttpRequest& request, PerId one) {
  auto body = read_json_body<BulkRadurIdsRequest>(request);
  if (!body) return std::move(body.error());
  const ErrorTranslator translator(request.language);
  if (auto refused = validate_bulk_size(body->radur_ids.size(), kMaxBulkEntries)) return std::move(*refused);
  const auto& ports = ports_of(state);
  if (!ports.lifecycle || !ports.agents) return kernel_unavailable();
  Json results = Json::array();
  for (const std::string& text : body->radur_ids) results.push_back(one(text, translator));
  return bulk_answer(std::move(results));
}

HttpResponse bulk_start_agents(const AppState& state, HttpRequest& request) {
  return each_bulk_id(state, request, [&](const std::string& text, const ErrorTranslator& translator) {
    return start_one(*ports_of(state).lifecycle, text, translator);
  });
}

HttpResponse bulk_delete_agents(const AppState& state, HttpRequest& request) {
  return each_bulk_id(state, request, [&](const std::string& text, const ErrorTranslator& translator) {
    return delete_one(state, text, translator);
  });
}

HttpResponse bulk_stop_agents(const AppState& state, HttpRequest& request) {
  return each_bulk_id(state, request, [&](const std::string& text, const ErrorTranslator& translator) {
    return stop_one(*ports_of(state).lifecycle, text, translator);
  });
}

void register_bulk_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/agents/bulk", Method::Post, [state](HttpRequest& request) { return bulk_create_agents(*state, request); });
  table.add("/agents/bulk", Method::Delete,
            [state](HttpRequest& request) { return bulk_delete_agents(*state, request); });
  table.add("/agents/bulk/stop", Method::Post,
            [state](HttpRequest& request) { return bulk_stop_agents(*state, request); });
  table.add("/agents/bulk/start", Method::Post,
            [state](HttpRequest& request) { return bulk_start_agents(*state, request); });
}

}  // namespace corvexa::api::routes::radur
