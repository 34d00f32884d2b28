#pragma once

// Who is calling: what the authentication layer attaches to a request for
// the handlers to read.

#include <string>

#include "types/identity/ids.h"
#include "types/identity/user_role.h"

namespace corvexa::api {

struct AuthenticatedApiUser {
  std::string name;  // "root" for the master credential and credential-less admission
  types::UserId user_id;
  types::UserRole role = types::UserRole::Viewer;
};

// How a root caller got in; read by the handlers that treat these callers
// differently (messaging, audit, logs).
struct CallerTrust {
  bool root_api_key = false;    // the credential was the master API key itself
  bool no_auth_caller = false;  // admitted without credentials (none configured: the owner's own socket, or opt-out)
};

}  // namespace corvexa::api
