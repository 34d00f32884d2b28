#pragma once

// Making an instance's first single-sign-on owner permanent. On an instance
// without `[[users]]` the first sign-in of the operator (or of a subject the
// provider lists) is let in as owner; this writes that person into
// config.toml as an owner row bound to the provider subject, so that the
// next sign-in finds a configured owner instead of another bootstrap.

#include <expected>
#include <string>

#include "api/oauth/oidc_records.h"
#include "api/oauth/sso_identity.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::users {

// `identity` unchanged unless it is an owner on an instance without users;
// then the owner row is written (under the configuration write lock) and
// `identity` returned. When somebody else's row got in first, the caller is
// judged again by map_sso_identity against the configuration as it now
// stands. A write that fails for any other reason is logged and does not
// refuse the sign-in.
std::expected<SsoIdentity, std::string> persist_first_sso_owner(const SsoIdentity& identity, const AppState& state,
                                                                const ResolvedProvider& provider,
                                                                const IdTokenClaims& claims);

}  // namespace corvexa::api::routes::users
