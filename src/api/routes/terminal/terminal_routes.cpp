#include "api/routes/terminal/terminal_routes.h"

#include "api/chat/ws_request.h"
#include "api/http/json_body.h"
#include "api/server/api_files.h"
#include "api/terminal/terminal_socket.h"
#include "api/terminal/tmux_controller.h"
#include "core/json.h"
#include "core/log.h"

namespace corvexa::api::routes::terminal {

namespace {

using api::terminal::TmuxController;
using api::terminal::TmuxError;
using core::log::Level;

// The operating system the program was built for, as the health answer
// names it.
constexpr std::string_view kBuildOs = "linux";

HttpResponse bare(unsigned status) { return make_response(status, {}, "text/plain"); }

HttpResponse error_code(unsigned status, std::string_view code) { return json_response(Json{{"error", code}}, status); }

std::string tmux_program(const types::KernelConfig& config) {
  return config.terminal.tmux_binary_path.value_or(std::string(api::terminal::kTmuxDefaultProgram));
}

// The controller of the daemon's tmux session, or 403 when tmux is switched
// off.
std::expected<TmuxController, HttpResponse> tmux_controller(const AppState& state) {
  const auto config = state.kernel->config_ref();
  if (!config->terminal.tmux_enabled) return std::unexpected(bare(403));
  return TmuxController(tmux_program(*config), std::string(api::terminal::kTmuxSessionName));
}

void log_failure(std::string_view message, const TmuxError& error) {
  core::log::event(Level::Warn, message, {{"error", error.text}});
}

// The admission, the switch and a ready session, in that order: the
// controller, or the refusal.
std::expected<TmuxController, HttpResponse> ready_tmux(const AppState& state, const HttpRequest& request,
                                                       std::string_view route) {
  if (auto refused = api::terminal::authorize_terminal_route(state, request)) return std::unexpected(std::move(*refused));
  auto tmux = tmux_controller(state);
  if (!tmux) return tmux;
  if (auto ready = tmux->ensure_session(); !ready) {
    log_failure("tmux ensure_session failed in " + std::string(route), ready.error());
    return std::unexpected(bare(503));
  }
  return tmux;
}

std::string window_id_param(const HttpRequest& request) { return percent_decode(request.param("window_id").value_or("")); }

HttpResponse terminal_health(const AppState& state, const HttpRequest& request) {
  if (auto refused = api::terminal::authorize_terminal_route(state, request)) return std::move(*refused);
  const auto config = state.kernel->config_ref();
  const bool tmux = config->terminal.tmux_enabled && TmuxController::is_available(tmux_program(*config));
  return json_response(
      Json{{"ok", true}, {"tmux", tmux}, {"max_windows", config->terminal.max_windows}, {"os", kBuildOs}});
}

HttpResponse list_windows(const AppState& state, const HttpRequest& request) {
  auto tmux = ready_tmux(state, request, "list_windows");
  if (!tmux) return std::move(tmux.error());
  auto windows = tmux->list_windows();
  if (!windows) {
    log_failure("tmux list_windows failed", windows.error());
    return bare(500);
  }
  Json out = Json::array();
  for (const auto& window : *windows) out.push_back(api::terminal::window_json(window));
  return json_response(out);
}

HttpResponse create_window(const AppState& state, const HttpRequest& request) {
  auto body = read_json_body<CreateWindowRequest>(request);
  if (!body) return std::move(body.error());
  if (auto refused = api::terminal::authorize_terminal_route(state, request)) return std::move(*refused);
  if (body->name && !api::terminal::validate_window_name(*body->name)) return error_code(400, "invalid_window_name");
  auto tmux = tmux_controller(state);
  if (!tmux) return std::move(tmux.error());
  if (auto ready = tmux->ensure_session(); !ready) {
    log_failure("tmux ensure_session failed in create_window", ready.error());
    return bare(503);
  }
  const std::uint32_t max_windows = state.kernel->config_ref()->terminal.max_windows;
  auto windows = tmux->list_windows();
  if (!windows) {
    log_failure("tmux list_windows failed in create_window", windows.error());
    return bare(500);
  }
  if (windows->size() >= max_windows)
    return json_response(Json{{"error", "window_limit_reached"}, {"max", max_windows}}, 429);
  auto made = tmux->new_window(body->name);
  if (!made) {
    log_failure("tmux new_window failed", made.error());
    return bare(500);
  }
  return json_response(api::terminal::window_json(*made));
}

HttpResponse delete_window(const AppState& state, const HttpRequest& request) {
  const std::string id = window_id_param(request);
  if (!api::terminal::validate_window_id(id)) return error_code(400, "invalid_window_id");
  auto tmux = ready_tmux(state, request, "delete_window");
  if (!tmux) return std::move(tmux.error());
  if (auto killed = tmux->kill_window(id); !killed) {
    core::log::event(Level::Warn, "tmux kill_window failed", {{"error", killed.error().text}, {"window_id", id}});
    return error_code(500, "kill_window_failed");
  }
  return make_response(200, {}, "text/plain");
}

HttpResponse rename_window(const AppState& state, const HttpRequest& request) {
  auto body = read_json_body<RenameWindowRequest>(request);
  if (!body) return std::move(body.error());
  const std::string id = window_id_param(request);
  if (!api::terminal::validate_window_id(id)) return error_code(400, "invalid_window_id");
  if (!api::terminal::validate_window_name(body->name)) return error_code(400, "invalid_window_name");
  auto tmux = ready_tmux(state, request, "rename_window");
  if (!tmux) return std::move(tmux.error());
  if (auto renamed = tmux->rename_window(id, body->name); !renamed) {
    core::log::event(Level::Warn, "tmux rename_window failed", {{"error", renamed.error().text}, {"window_id", id}});
    return error_code(500, "rename_window_failed");
  }
  HttpResponse response;
  response.status = 204;
  return response;
}

}  // namespace

void register_terminal_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/terminal/ws", Method::Get, [](HttpRequest&) { return chat::websocket_without_upgrade(); });
  add_state_handler(table, state, "/terminal/health", Method::Get, terminal_health);
  add_state_handler(table, state, "/terminal/windows", Method::Get, list_windows);
  add_state_handler(table, state, "/terminal/windows", Method::Post, create_window);
  add_state_handler(table, state, "/terminal/windows/{window_id}", Method::Delete, delete_window);
  add_state_handler(table, state, "/terminal/windows/{window_id}", Method::Patch, rename_window);
}

}  // namespace corvexa::api::routes::terminal
