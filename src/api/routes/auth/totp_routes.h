#pragma once

// The owner's enrolment of the TOTP second factor that guards approvals:
// - POST "/approvals/totp/setup" (`totp_setup`, body {"current_code"?}): a
//   new secret and 8 recovery codes, kept in the credential vault and handed
//   out once with the otpauth URI and its QR code; pending until confirmed.
//   Resetting an active enrolment needs a valid TOTP or recovery code.
// - POST "/approvals/totp/confirm" (`totp_confirm`, body {"code"}): a valid
//   code of the enrolled secret makes the enrolment active.
// - GET "/approvals/totp/status" (`totp_status`): enrolled, confirmed,
//   whether `second_factor` enforces it, and the recovery codes left.
// - POST "/approvals/totp/revoke" (`totp_revoke`, body {"code"}): a valid
//   code clears the enrolment.
// Wrong codes count per sender id towards the approval manager's lockout
// ("api_admin" for confirm, shared with approvals through the API; setup
// and revoke have their own); a verified code is claimed once, so it cannot
// be replayed. Internal details never reach the client. The middleware
// admits only the owner to the three POST routes.

#include <memory>

#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::auth {

// The lockout senders of the three routes that check codes.
inline constexpr std::string_view kTotpConfirmSender = "api_admin";
inline constexpr std::string_view kTotpSetupSender = "api_admin_totp_setup";
inline constexpr std::string_view kTotpRevokeSender = "api_admin_totp_revoke";
// Recovery codes made by one setup.
inline constexpr std::size_t kTotpRecoveryCodeCount = 8;

void register_totp_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::auth
