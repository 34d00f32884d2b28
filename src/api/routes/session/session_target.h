#pragma once

// The agent and the session a per-session route names, checked in the order
// every such route answers them: the agent id (400), the caller's right to
// the agent (404, the same answer for an agent that is not registered), then
// the session id (400). Plain functions; callable from any thread.

#include <expected>
#include <string_view>

#include "api/http/message.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/server/app_state.h"
#include "types/identity/ids.h"
#include "types/l10n/error_translator.h"

namespace corvexa::api::routes::session {

struct SessionTarget {
  radur::RadurTarget target;
  types::SessionId session;
};

// The checked target, or the plain {"error": text} answer of the first check
// that fails; `bad_session` is the text of a session id that is no UUID.
std::expected<SessionTarget, HttpResponse> visible_session_target(const AppState& state, const HttpRequest& request,
                                                                  const types::l10n::ErrorTranslator& translator,
                                                                  std::string_view bad_session);

}  // namespace corvexa::api::routes::session
