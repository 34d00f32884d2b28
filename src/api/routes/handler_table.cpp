#include "api/routes/handler_table.h"

#include <stdexcept>

#include "api/openai_compat/openai_routes.h"
#include "api/routes/approval_routes.h"
#include "api/routes/auth_routes.h"
#include "api/routes/budget_routes.h"
#include "api/routes/bulk_routes.h"
#include "api/routes/dashboard_routes.h"
#include "api/routes/ephemeral_routes.h"
#include "api/routes/authz_routes.h"
#include "api/routes/command_routes.h"
#include "api/routes/security_routes.h"
#include "api/routes/session_ops_routes.h"
#include "api/routes/session_routes.h"
#include "api/routes/session_stream_routes.h"
#include "api/routes/spawn_routes.h"
#include "api/routes/message_routes.h"
#include "api/routes/radur_file_routes.h"
#include "api/routes/radur_identity_routes.h"
#include "api/routes/radur_config_routes.h"
#include "api/routes/radur_patch_routes.h"
#include "api/routes/radur_lifecycle_routes.h"
#include "api/routes/radur_routes.h"
#include "api/routes/system_routes.h"
#include "api/routes/totp_routes.h"
#include "api/routes/vault_routes.h"
#include "api/routes/upload_routes.h"
#include "api/routes/usage_routes.h"
#include "api/routes/user_budget_routes.h"
#include "api/routes/metrics_routes.h"
#include "api/routes/memory_relation_routes.h"
#include "api/routes/prompt_routes.h"
#include "api/routes/session_view_routes.h"
#include "api/routes/model_override_routes.h"

namespace corvexa::api::routes {

void HandlerTable::add(std::string_view path, Method method, RouteHandler handler) {
  auto [it, inserted] = handlers_.emplace(std::make_pair(std::string(path), method), std::move(handler));
  if (!inserted) throw std::logic_error("route handler registered twice: " + std::string(path));
}

RouteHandler HandlerTable::find(std::string_view path, Method method) const {
  const auto it = handlers_.find(std::make_pair(std::string(path), method));
  return it == handlers_.end() ? RouteHandler() : it->second;
}

HandlerTable served_handlers(const std::shared_ptr<AppState>& state) {
  HandlerTable table;
  // One line per route module.
  register_metrics_routes(table, state);
  register_system_routes(table, state);
  register_spawn_routes(table, state);
  register_ephemeral_routes(table, state);
  register_auth_routes(table, state);
  register_message_routes(table, state);
  register_radur_routes(table, state);
  register_radur_lifecycle_routes(table, state);
  register_bulk_routes(table, state);
  register_radur_file_routes(table, state);
  register_radur_identity_routes(table, state);
  register_radur_patch_routes(table, state);
  register_radur_config_routes(table, state);
  register_upload_routes(table, state);
  register_memory_relation_routes(table, state);
  register_prompt_routes(table, state);
  register_session_view_routes(table, state);
  register_model_override_routes(table, state);
  register_dashboard_routes(table, state);
  register_security_routes(table, state);
  register_command_routes(table, state);
  register_authz_routes(table, state);
  register_session_routes(table, state);
  register_session_ops_routes(table, state);
  register_session_stream_routes(table, state);
  register_usage_routes(table, state);
  register_budget_routes(table, state);
  register_totp_routes(table, state);
  register_vault_routes(table, state);
  register_user_budget_routes(table, state);
  register_approval_routes(table, state);
  openai_compat::register_openai_routes(table, state);
  return table;
}

}  // namespace corvexa::api::routes
