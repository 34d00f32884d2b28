#pragma once

// A QR code of a text as a PNG image: the authenticator apps scan the
// otpauth URI of a TOTP enrolment from it. Pure; any thread.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace corvexa::api {

// Pixels per QR module and modules of quiet zone around the code.
inline constexpr std::size_t kQrModulePixels = 6;
inline constexpr std::size_t kQrQuietModules = 4;
// The longest text encoded (an otpauth URI is far shorter).
inline constexpr std::size_t kQrMaxTextBytes = 1024;

// The PNG file (8-bit greyscale, black modules on white) of the QR code of
// `text` at error-correction level M; the error text says why it could not
// be made (too long, or the encoder refused it).
std::expected<std::string, std::string> qr_code_png(std::string_view text);

}  // namespace corvexa::api
