/*
 * Keeps the handlers of the HTTP API by exact pair of path and method, and fills that table from
 * all the route modules. One function creates an empty table and passes it to each module in turn,
 * and the finished table is then searched by the same pair. The modules get the same application
 * state by shared pointer, so handlers that keep a copy of it keep the state alive. A pair can be
 * claimed only once, so the order of the modules does not decide which handler answers. Adding and
 * searching take no lock here, so the table should be filled before threads share it.
 */
#include "api/routes/handler_table.h"

#include <stdexcept>

#include "api/openai_compat/openai_routes.h"
#include "api/routes/media/media_routes.h"
#include "api/routes/auth/approval_routes.h"
#include "api/routes/auth/auth_routes.h"
#include "api/routes/books/budget_routes.h"
#include "api/routes/books/audit_routes.h"
#include "api/routes/books/log_stream_routes.h"
#include "api/routes/radur/bulk_routes.h"
#include "api/routes/radur/push_routes.h"
#include "api/routes/radur/clone_routes.h"
#include "api/routes/radur/identity_list_routes.h"
#include "api/routes/system/mcp_routes.h"
#include "api/routes/system/mcp_oauth_routes.h"
#include "api/routes/system/dashboard_routes.h"
#include "api/routes/radur/ephemeral_routes.h"
#include "api/routes/auth/authz_routes.h"
#include "api/routes/session/command_routes.h"
#include "api/routes/auth/security_routes.h"
#include "api/routes/auth/sso_routes.h"
#include "api/routes/session/session_ops_routes.h"
#include "api/routes/session/session_list_routes.h"
#include "api/routes/session/tool_routes.h"
#include "api/routes/session/session_routes.h"
#include "api/routes/session/session_stream_routes.h"
#include "api/routes/session/session_todo_routes.h"
#include "api/routes/session/session_trajectory_routes.h"
#include "api/routes/auth/pairing_routes.h"
#include "api/routes/auth/passkey_routes.h"
#include "api/routes/radur/radur_avatar_routes.h"
#include "api/routes/radur/radur_runtime_routes.h"
#include "api/routes/radur/spawn_routes.h"
#include "api/routes/session/message_routes.h"
#include "api/routes/radur/radur_file_routes.h"
#include "api/routes/radur/radur_identity_routes.h"
#include "api/routes/radur/radur_config_routes.h"
#include "api/routes/radur/radur_patch_routes.h"
#include "api/routes/radur/radur_lifecycle_routes.h"
#include "api/routes/radur/radur_routes.h"
#include "api/routes/radur/radur_template_toml_routes.h"
#include "api/routes/system/config_reload_route.h"
#include "api/routes/system/provisioning_routes.h"
#include "api/routes/system/system_routes.h"
#include "api/routes/system/config_routes.h"
#include "api/routes/system/dashboard_snapshot.h"
#include "api/routes/auth/totp_routes.h"
#include "api/routes/auth/vault_routes.h"
#include "api/routes/session/upload_routes.h"
#include "api/routes/session/workspace_routes.h"
#include "api/routes/books/usage_routes.h"
#include "api/routes/books/user_budget_routes.h"
#include "api/routes/books/metrics_routes.h"
#include "api/routes/system/memory_config_routes.h"
#include "api/routes/system/memory_kv_routes.h"
#include "api/routes/goals/goal_routes.h"
#include "api/routes/radur/hand_runtime_config_routes.h"
#include "api/routes/system/memory_routes.h"
#include "api/routes/system/memory_relation_routes.h"
#include "api/routes/system/memory_transfer_routes.h"
#include "api/routes/system/prompt_routes.h"
#include "api/routes/system/registry_content_routes.h"
#include "api/routes/system/registry_schema_routes.h"
#include "api/routes/tasks/task_queue_routes.h"
#include "api/routes/terminal/terminal_routes.h"
#include "api/routes/triggers/trigger_routes.h"
#include "api/routes/triggers/hook_routes.h"
#include "api/routes/webhooks/webhook_routes.h"
#include "api/routes/system/credential_pool_routes.h"
#include "api/routes/system/context_engine_routes.h"
#include "api/routes/session/session_view_routes.h"
#include "api/routes/radur/model_override_routes.h"
#include "api/routes/providers/provider_routes.h"
#include "api/routes/radur/radur_config_patch_routes.h"
#include "api/routes/radur/radur_observability_routes.h"
#include "api/routes/system/extension_routes.h"
#include "api/routes/users/group_routes.h"
#include "api/routes/users/pending_identity_routes.h"
#include "api/routes/knowledge/knowledge_routes.h"
#include "api/routes/users/user_avatar_routes.h"
#include "api/routes/users/user_provider_key_routes.h"
#include "api/routes/users/user_routes.h"
#include "api/routes/workflows/cron_routes.h"
#include "api/routes/workflows/schedule_routes.h"
#include "api/routes/workflows/template_routes.h"
#include "api/routes/network/comms_routes.h"
#include "api/routes/network/mcp_http_routes.h"
#include "api/routes/workflows/workflow_routes.h"
#include "api/routes/radur/radur_template_routes.h"
#include "api/routes/radur/radur_template_history_routes.h"

namespace corvexa::api::routes {

// Copies the path into the key, so the caller's text need not outlive the call. The method is part
// of the key: one path under two methods makes two entries, while the same path and method a
// second time throws.
void HandlerTable::add(std::string_view path, Method method, RouteHandler handler) {
  // An emplace on a key that exists leaves the first handler in place and reports false, which is
  // how a clash is noticed. Assigning through operator[] would silently replace the first handler
  // instead.
  auto [it, inserted] = handlers_.emplace(std::make_pair(std::string(path), method), std::move(handler));
  if (!inserted) throw std::logic_error("route handler registered twice: " + std::string(path));
}

// Compares the whole path as text, with no prefix or pattern matching, so a path must be asked for
// exactly as it was registered. When nothing matches, the result is a default-constructed handler,
// which the caller has to test for before calling it.
RouteHandler HandlerTable::find(std::string_view path, Method method) const {
  // The key owns its string, so each search builds one from the view.
  const auto it = handlers_.find(std::make_pair(std::string(path), method));
  return it == handlers_.end() ? RouteHandler() : it->second;
}

// Adapts a handler that wants the application state and the request to the table's form, which
// takes the request alone. The path and method go on to add unchanged, so a duplicate throws here
// too.
void add_state_handler(HandlerTable& table, const std::shared_ptr<AppState>& state, std::string_view path,
                       Method method, StateHandler handler) {
  // The pointer and the handler are captured by value because the lambda runs long after this call
  // has returned, and a captured reference could dangle by then. The copy also keeps the state
  // alive as long as the handler exists. The pointer is first dereferenced when a request arrives,
  // so a null one would not show up at registration.
  table.add(path, method, [state, handler](HttpRequest& request) { return handler(*state, request); });
}

// Builds the complete table or none: if two modules claim the same path and method, the exception
// from add leaves this function and no table is returned. A new module needs its header included
// above and a call anywhere before the return.
HandlerTable served_handlers(const std::shared_ptr<AppState>& state) {
  HandlerTable table;
  // One line per route module.
  books::register_metrics_routes(table, state);
  triggers::register_trigger_routes(table, state);
  triggers::register_hook_routes(table, state);
  webhooks::register_webhook_routes(table, state);
  system::register_system_routes(table, state);
  system::register_config_routes(table, state);
  books::register_audit_routes(table, state);
  books::register_log_stream_routes(table, state);
  system::register_dashboard_snapshot_routes(table, state);
  system::register_config_reload_route(table, state);
  system::register_provisioning_routes(table, state);
  radur::register_spawn_routes(table, state);
  radur::register_ephemeral_routes(table, state);
  // Made once and used twice, by the sign-in routes on the next line and by the passkey routes
  // further down, so both work on the same object. It has to come before both calls.
  const auto passkeys = auth::make_passkey_routes(state);
  // Passes a question, not an answer: the lambda asks about passkey sign-in each time it is
  // called, so the reply follows the state at that moment and not the one at startup. It holds its
  // own copy of the pointer, since the local variable is gone once this function returns.
  auth::register_auth_routes(table, state, [passkeys] { return auth::passkey_sign_in_available(*passkeys); });
  auth::register_sso_routes(table, state);
  session::register_message_routes(table, state);
  radur::register_radur_routes(table, state);
  radur::register_radur_lifecycle_routes(table, state);
  radur::register_bulk_routes(table, state);
  radur::register_push_routes(table, state);
  radur::register_clone_routes(table, state);
  radur::register_identity_list_routes(table, state);
  radur::register_radur_file_routes(table, state);
  radur::register_radur_identity_routes(table, state);
  radur::register_radur_patch_routes(table, state);
  radur::register_radur_config_routes(table, state);
  radur::register_radur_template_toml_routes(table, state);
  session::register_upload_routes(table, state);
  session::register_workspace_routes(table, state);
  system::register_memory_relation_routes(table, state);
  system::register_memory_config_routes(table, state);
  system::register_memory_kv_routes(table, state);
  system::register_memory_routes(table, state);
  system::register_memory_transfer_routes(table, state);
  system::register_prompt_routes(table, state);
  system::register_registry_schema_routes(table, state);
  system::register_registry_content_routes(table, state);
  radur::register_radur_avatar_routes(table, state);
  radur::register_radur_runtime_routes(table, state);
  auth::register_pairing_routes(table, state);
  // Takes the object made above in place of the application state. Making a second one here would
  // separate these routes from the one the sign-in check asks.
  auth::register_passkey_routes(table, passkeys);
  tasks::register_task_queue_routes(table, state);
  goals::register_goal_routes(table, state);
  session::register_session_view_routes(table, state);
  radur::register_model_override_routes(table, state);
  system::register_credential_pool_routes(table, state);
  system::register_dashboard_routes(table, state);
  auth::register_security_routes(table, state);
  session::register_command_routes(table, state);
  auth::register_authz_routes(table, state);
  session::register_session_routes(table, state);
  session::register_session_ops_routes(table, state);
  session::register_session_list_routes(table, state);
  session::register_tool_routes(table, state);
  session::register_session_stream_routes(table, state);
  session::register_session_todo_routes(table, state);
  session::register_session_trajectory_routes(table, state);
  books::register_usage_routes(table, state);
  books::register_budget_routes(table, state);
  auth::register_totp_routes(table, state);
  auth::register_vault_routes(table, state);
  books::register_user_budget_routes(table, state);
  auth::register_approval_routes(table, state);
  openai_compat::register_openai_routes(table, state);
  media::register_media_routes(table, state);
  system::register_context_engine_routes(table, state);
  // The provider routes are spread over five calls, two here and three after the network modules.
  // The gap has no effect, because lookups go by exact key and not by position.
  providers::register_provider_routes(table, state);
  providers::register_provider_key_routes(table, state);
  workflows::register_workflow_routes(table, state);
  workflows::register_template_routes(table, state);
  network::register_comms_routes(table, state);
  network::register_mcp_http_routes(table, state);
  providers::register_provider_settings_routes(table, state);
  providers::register_model_routes(table, state);
  providers::register_catalog_routes(table, state);
  users::register_user_routes(table, state);
  users::register_group_routes(table, state);
  users::register_pending_identity_routes(table, state);
  knowledge::register_knowledge_routes(table, state);
  users::register_user_avatar_routes(table, state);
  users::register_user_provider_key_routes(table, state);
  radur::register_radur_observability_routes(table, state);
  // Modules with related subjects may serve the same path as long as their methods differ, for
  // example one reading it and another changing it.
  radur::register_radur_config_patch_routes(table, state);
  radur::register_hand_runtime_config_routes(table, state);
  workflows::register_cron_routes(table, state);
  workflows::register_schedule_routes(table, state);
  system::register_mcp_routes(table, state);
  system::register_mcp_oauth_routes(table, state);
  system::register_extension_routes(table, state);
  radur::register_radur_template_routes(table, state);
  radur::register_radur_template_history_routes(table, state);
  terminal::register_terminal_routes(table, state);
  // The handlers carry their own copies of the pointers they need, so the table stays usable after
  // the caller's pointer and the local passkeys variable are gone.
  return table;
}

}  // namespace corvexa::api::routes
