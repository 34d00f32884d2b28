#pragma once

// The write-back of the configured users: the `[[users]]` and `[[groups]]`
// tables of config.toml are rewritten from the running configuration's lists
// after a caller's change, through the one configuration write-back
// (rewrite_config_locked), so a change is visible to the next request, to
// sign-in by API key and to authorization as soon as it succeeds.

#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "api/routes/system/config_write_back.h"
#include "api/server/app_state.h"
#include "core/uuid.h"
#include "types/config/users/users.h"

namespace corvexa::api::routes::radur {

// Edits the users list in place; a failure ends the write with nothing
// written, its kind and message unchanged.
using UsersChange = std::function<std::expected<void, system::ConfigWriteError>(std::vector<types::UserConfig>&)>;

// Takes AppState::config_write_lock for the whole write, refuses a managed
// configuration before anything else, copies the running configuration's
// users, runs `change` on the copy once, and writes the users (and the
// groups, as they run) back: an empty list as `users = []`, otherwise one
// `[[users]]` table per row in order; the rest of the file is kept. After
// the file is written the users' rows of the API-key table are replaced,
// then the configuration reloads, and one ConfigChange audit entry (agent
// "system", detail `summary`, outcome "completed", user `actor`, channel
// "api") records the change.
std::expected<void, system::ConfigWriteError> persist_users(const AppState& state, std::optional<core::Uuid> actor,
                                                    std::string_view summary, const UsersChange& change);

}  // namespace corvexa::api::routes::radur
