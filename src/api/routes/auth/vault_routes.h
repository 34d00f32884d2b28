#pragma once

// The owner's routes to the few secrets the dashboard may keep in the
// credential vault (today only "GITHUB_TOKEN"):
// - GET "/vault/keys" (`vault_list_keys`): {"keys": [{"key", "set",
//   "source"}]}, one per writable key.
// - PUT "/vault/keys/{key}" (`vault_put_key`, body {"value"}): stores the
//   trimmed value (1 to 8192 bytes); {"key", "set": true, "source"}.
// - DELETE "/vault/keys/{key}" (`vault_delete_key`): {"key", "set": false,
//   "removed", "source"}.
// No answer, log line or audit entry holds a secret: the routes report only
// whether a value is stored and where the daemon takes the key from ("source":
// "environment" wins over "vault"; "unset" when neither supplies one). Each
// handler checks the owner role itself, whatever the middleware let
// through; refusals and changes are audited.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::kernel {
class VaultPort;
}

namespace corvexa::api::routes::auth {

// Where the daemon takes a key from: the process environment when it holds a
// non-blank value, else the vault when it does; none otherwise. The pair is
// the value and its source ("environment" or "vault").
std::optional<std::pair<std::string, std::string_view>> resolve_key(kernel::VaultPort& vault, std::string_view key);

void register_vault_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::auth
