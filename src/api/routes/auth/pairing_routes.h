#pragma once

// Device pairing: a signed-in user asks for a one-time pairing token (shown
// as a QR deep link), the device posts it once to the public completion
// route and gets a bearer of its own (role user; only its hash is kept),
// users list and remove paired devices (a removal revokes the bearer at
// once), and a push notification reaches every paired device.
//   POST   "/pairing/request"       POST "/pairing/complete"
//   GET    "/pairing/devices"       DELETE "/pairing/devices/{id}"
//   POST   "/pairing/notify"

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::auth {

HttpResponse pairing_request(const AppState& state, const HttpRequest& request);
HttpResponse pairing_complete(const AppState& state, const HttpRequest& request);
HttpResponse pairing_devices(const AppState& state, const HttpRequest& request);
HttpResponse pairing_remove_device(const AppState& state, const HttpRequest& request);
HttpResponse pairing_notify(const AppState& state, const HttpRequest& request);

void register_pairing_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::auth
