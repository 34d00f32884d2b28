/*
 * Resolves the agent and the session named in a request's path, returning at the first check that
 * fails. The agent entry comes from the ports that the id check handed back, and the session id is
 * parsed last.
 */
#include "api/routes/session/session_target.h"

#include <utility>

#include "kernel/api/radur_lookup_port.h"

namespace corvexa::api::routes::session {

std::expected<SessionTarget, HttpResponse> visible_session_target(const AppState& state, const HttpRequest& request,
                                                                  const types::l10n::ErrorTranslator& translator,
                                                                  std::string_view bad_session) {
  auto target = radur::radur_target(state, request, translator, radur::IdErrorForm::Plain);
  if (!target) return std::unexpected(std::move(target.error()));
  const auto entry = target->ports->agents->radur_entry(target->id);
  if (!entry || !radur::can_access_radur(*entry, request.user)) {
    return std::unexpected(radur::plain_error(404, translator.t_args("api-error-agent-not-found")));
  }
  // A caller without the right to the agent gets the 404 even when the session id is malformed, so
  // this 400 reaches only callers who may see the agent.
  const auto session = types::SessionId::parse(request.param("session_id").value_or(""));
  if (!session) return std::unexpected(radur::plain_error(400, bad_session));
  return SessionTarget{std::move(*target), *session};
}

}  // namespace corvexa::api::routes::session
