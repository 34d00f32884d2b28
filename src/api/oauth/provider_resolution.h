#pragma once

// Turning `[external_auth]` into the providers every single-sign-on path
// works from. The list is rebuilt on each call from the snapshot given; only
// the discovery documents behind it are cached. Blocking (a discovery fetch
// at most once per issuer and hour): call it on a handler thread.

#include <string_view>
#include <vector>

#include "api/oauth/oidc_records.h"
#include "types/config/users/auth_sections.h"

namespace corvexa::api {

// The origin of the build's own sign-in gateway, used when its provider
// entry names no issuer.
inline constexpr std::string_view kOstrelGatewayBaseUrl = "https://accounts.ostrel.ai";

// The providers of `section` in configuration order; entries that cannot be
// resolved are logged and left out. When none survives and the section's own
// `issuer_url` and `client_id` are set, the legacy provider "default" alone.
// Does not look at `enabled`.
std::vector<ResolvedProvider> resolve_providers(const types::ExternalAuthConfig& section);

}  // namespace corvexa::api
