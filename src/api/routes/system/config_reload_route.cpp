#include "api/routes/system/config_reload_route.h"

#include "api/auth/credential_tables.h"
#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/json.h"
#include "kernel/api/audit_port.h"
#include "kernel/api/system_port.h"

namespace corvexa::api::routes::system {

namespace {

constexpr std::string_view kWithheldWarning =
    "Nothing was applied: the configured `[reload] mode` withholds runtime changes, so the new config was read and "
    "validated but not swapped in. Restart the daemon to pick it up.";
constexpr std::string_view kRestartOnlyWarning =
    "Nothing was applied: the only change needs a restart, so the live config was left as the running process has "
    "it wired. Restart the daemon to pick it up.";

void audit_reload(const AppState& state, const HttpRequest& request, std::string_view outcome) {
  if (const auto& audit = radur::ports_of(state).audit) {
    const std::optional<core::Uuid> user =
        request.user ? std::optional<core::Uuid>(request.user->user_id.uuid()) : std::nullopt;
    audit->record_audit("system", memory::AuditAction::ConfigChange, "config reload requested via API",
                        std::string(outcome), user, "api");
  }
}

HttpResponse config_reload(const AppState& state, const HttpRequest& request) {
  const auto& system = radur::ports_of(state).system;
  if (!system) return radur::kernel_unavailable();
  auto reloaded = system->reload_config();
  if (!reloaded) {
    audit_reload(state, request, "failed");
    return json_response(Json{{"status", "error"}, {"error", reloaded.error().display()}}, 400);
  }
  const kernel::ReloadPlan& plan = *reloaded;
  std::vector<std::string> warnings = apply_reload_side_effects(state, plan);
  const bool acts = !plan.hot_actions.empty() || !plan.noop_changes.empty();
  if (!plan.config_swapped && acts) {
    warnings.emplace_back(kWithheldWarning);
  } else if (!plan.config_swapped && plan.restart_required) {
    warnings.emplace_back(kRestartOnlyWarning);
  }
  const std::string status =
      plan.restart_required || !warnings.empty() ? "partial" : acts ? "applied" : "no_changes";
  audit_reload(state, request, status);

  Json applied = Json::array();
  if (plan.config_swapped) {
    for (const auto& action : plan.hot_actions) applied.push_back(kernel::hot_action_text(action));
  }
  Json body = Json::object();
  body["status"] = status;
  body["restart_required"] = plan.restart_required;
  body["restart_reasons"] = plan.restart_reasons;
  body["hot_actions_applied"] = std::move(applied);
  body["config_applied"] = plan.config_swapped;
  body["noop_changes"] = plan.noop_changes;
  if (!warnings.empty()) body["warnings"] = warnings;
  return json_response(body, 200);
}

}  // namespace

std::vector<std::string> apply_reload_side_effects(const AppState& state, const kernel::ReloadPlan& plan) {
  const auto config = state.kernel->config_ref();
  refresh_auth_tables(auth_snapshot_of(*config, state.kernel->home_dir()), state.credentials, plan.config_swapped);
  return {};
}

void register_config_reload_route(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  add_state_handler(table, state, "/config/reload", Method::Post, config_reload);
}

}  // namespace corvexa::api::routes::system
