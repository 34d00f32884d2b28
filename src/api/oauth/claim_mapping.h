#pragma once

// What a validated token means locally: the claim values read through
// `claim_paths`, the role they grant through `role_map` and the declared
// groups they confer through `group_map`. Pure; the only side effect is
// debug logging. Neither result looks at `[[users]]`: the role comes from
// `role_map` alone.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/oauth/oidc_records.h"
#include "types/config/users/users.h"

namespace corvexa::api {

// The texts found under `claim_paths` ("<client>" replaced by `client_id`),
// distinct and in ascending byte order.
std::vector<std::string> identity_claim_values(const IdTokenClaims& claims, const std::vector<std::string>& claim_paths,
                                               std::string_view client_id);

// A string's words, or an array's string elements whole; nothing otherwise.
std::vector<std::string> flatten_claim_value(const Json& value);

// Whether a grant of `kind` ("role" or "group") may be derived from a token
// of `provider`: it needs an audience to bind tokens to, and a verified
// e-mail where the provider requires one.
bool provider_grant_gates_pass(std::optional<bool> email_verified, const ResolvedProvider& provider,
                               std::string_view kind);

// The highest role the values map to, named by the token's e-mail (or its
// subject without one).
std::optional<OidcRoleGrant> role_grant_from_claims(const IdTokenClaims& claims, const ResolvedProvider& provider,
                                                    const std::map<std::string, std::string>& role_map,
                                                    const std::vector<std::string>& values);

// The declared groups the values map to.
std::optional<IdpGroupMembership> group_membership_from_claims(std::optional<bool> email_verified,
                                                               const ResolvedProvider& provider,
                                                               const std::map<std::string, std::string>& group_map,
                                                               const std::vector<types::GroupConfig>& groups,
                                                               const std::vector<std::string>& values);

// The text after the last "@", or the whole address without one; unchanged
// in case and white space.
std::string email_domain(std::string_view email);

}  // namespace corvexa::api
