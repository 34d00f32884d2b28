/*
 * Supplies starting values for provider sign-in: the secret's variable name rather than the
 * secret, a loopback callback, OpenID Connect scopes and claim paths.
 */
#include "types/config/users/auth_sections.h"

namespace corvexa::types {

std::string default_oauth_client_secret_env() { return "CORVEXA_OAUTH_CLIENT_SECRET"; }
std::string default_redirect_url() { return "http://127.0.0.1:4545/api/auth/callback"; }
std::vector<std::string> default_oauth_scopes() { return {"openid", "profile", "email"}; }
std::vector<std::string> default_idp_claim_paths() { return {"roles", "groups"}; }

}  // namespace corvexa::types
