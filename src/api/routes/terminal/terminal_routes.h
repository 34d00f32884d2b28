#pragma once

// The web terminal over HTTP: whether tmux can be used
// ("/terminal/health"), and the windows of the daemon's tmux session listed,
// created, renamed and closed ("/terminal/windows"). Each runs the
// terminal's admission first; refusals are small {"error": code} bodies or
// bare statuses. Handlers keep no state and read the configuration anew on
// every request; each tmux command is bounded by its time limit.

#include <memory>
#include <optional>
#include <string>

#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "core/serde/describe.h"

namespace corvexa::api::routes::terminal {

// The body of POST "/terminal/windows": no name (absent or null) passes no
// "-n" to tmux.
struct CreateWindowRequest {
  std::optional<std::string> name;
};
// The body of PATCH "/terminal/windows/{window_id}".
struct RenameWindowRequest {
  std::string name;
};

constexpr auto serde_describe(serde::Tag<CreateWindowRequest>) {
  return serde::record<CreateWindowRequest>("CreateWindowRequest",
                                            serde::field("name", &CreateWindowRequest::name))
      .deny_unknown_keys();
}
constexpr auto serde_describe(serde::Tag<RenameWindowRequest>) {
  return serde::record<RenameWindowRequest>("RenameWindowRequest", serde::field("name", &RenameWindowRequest::name))
      .deny_unknown_keys();
}

void register_terminal_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::terminal
