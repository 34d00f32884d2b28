#pragma once

// The sign-in page the authentication layer answers to a browser that asks
// for a dashboard page without a usable credential while dashboard sign-in
// is configured: one self-contained HTML document (inline style, mark and
// script; nothing loaded from elsewhere) that signs in with the password
// (and a TOTP code when asked), a single-sign-on provider or a passkey, and
// then reloads the address it was shown for. A sign-in leaves the session
// cookie that the next navigation carries, so that load gets the dashboard.
//
// Both functions return views of one document built on first use and never
// changed; they may be called from any thread.

#include <string_view>

namespace corvexa::api {

// The page, byte for byte as it is served (UTF-8).
std::string_view sign_in_page();

// The "'sha256-…'" source of the page's one inline script, for the content
// security policy: without it the policy's script-src would block the page.
std::string_view sign_in_page_script_source();

}  // namespace corvexa::api
