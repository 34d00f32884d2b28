#pragma once

// The credential-vault entries of the TOTP second factor: the base32 secret
// (empty: none), "true" once an enrolment is confirmed, and the JSON array
// of the recovery codes not used yet.

#include <string_view>

namespace corvexa::kernel {

inline constexpr std::string_view kTotpSecretKey = "totp_secret";
inline constexpr std::string_view kTotpConfirmedKey = "totp_confirmed";
inline constexpr std::string_view kTotpRecoveryCodesKey = "totp_recovery_codes";

}  // namespace corvexa::kernel
