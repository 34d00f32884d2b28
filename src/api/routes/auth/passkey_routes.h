#pragma once

// Passkey sign-in to the dashboard. The signed-in dashboard user adds a
// passkey in two requests (options, then the browser's answer), lists and
// revokes its passkeys; anyone then signs in with a registered passkey in
// two public requests, which issue a dashboard session as the password
// sign-in does. Failures answer the flat body {"ok": false, "error",
// "message"}. The engine exists only with `passkey_enabled` and a dashboard
// user; listing and revocation work without it.
//   POST "/auth/passkey/registration-options"    POST "/auth/passkey/registration-verify"
//   POST "/auth/passkey/authentication-options"  POST "/auth/passkey/authentication-verify"
//   GET  "/auth/passkey/credentials"             DELETE "/auth/passkey/credentials/{id}"

#include <memory>
#include <string_view>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api {
class PasskeyEngine;
}  // namespace corvexa::api

namespace corvexa::memory {
class PasskeyStore;
}  // namespace corvexa::memory

namespace corvexa::api::routes::auth {

// What the passkey handlers share: the engine (null while passkey login is
// off) and the credential store.
struct PasskeyRoutes {
  std::shared_ptr<AppState> state;
  std::shared_ptr<PasskeyEngine> engine;
  std::shared_ptr<memory::PasskeyStore> store;
};

// The flat passkey error answer.
HttpResponse json_err(unsigned status, std::string_view code, std::string_view message);

// The engine built from the configuration as it is now (null, with the log
// line saying why, when it cannot be built) and the store over the daemon's
// database; both null for a state without a kernel.
std::shared_ptr<PasskeyRoutes> make_passkey_routes(const std::shared_ptr<AppState>& state);

// Whether a passkey sign-in can succeed now: passkey login is on and the
// dashboard user has a readable stored passkey. A store failure reads as
// false. Blocking: one read of the store.
bool passkey_sign_in_available(const PasskeyRoutes& routes);

// make_passkey_routes, then the six routes.
void register_passkey_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

// The same with a given engine and store.
void register_passkey_routes(HandlerTable& table, std::shared_ptr<PasskeyRoutes> routes);

}  // namespace corvexa::api::routes::auth
