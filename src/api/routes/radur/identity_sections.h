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
// Edits the users and groups lists in place, under the same rules.
using IdentityChange = std::function<std::expected<void, system::ConfigWriteError>(
    std::vector<types::UserConfig>&, std::vector<types::GroupConfig>&)>;

// For a caller that already holds AppState::config_write_lock (and keeps it
// afterwards, to finish work of its own under it). Refuses a managed
// configuration before anything else, copies the running configuration's
// users and groups, runs `change` on the copies once, and writes both lists
// back: an empty list as `users = []` (or `groups = []`), otherwise one
// table per row in order; the rest of the file is kept. The edited text must
// read as a configuration before anything is written. After the file is
// written the users' rows of the API-key table are replaced, then the
// configuration reloads, and one ConfigChange audit entry (agent "system",
// detail `summary`, outcome "completed", user `actor`, channel "api")
// records the change. A failure before the write changes nothing.
std::expected<void, system::ConfigWriteError> persist_identity_sections_locked(const AppState& state,
                                                                           std::optional<core::Uuid> actor,
                                                                           std::string_view summary,
                                                                           const IdentityChange& change);

// As persist_identity_sections_locked, taking and releasing the lock itself.
std::expected<void, system::ConfigWriteError> persist_identity_sections(const AppState& state,
                                                                    std::optional<core::Uuid> actor,
                                                                    std::string_view summary,
                                                                    const IdentityChange& change);

// As persist_identity_sections for a change of the users list alone; the
// groups are written back as they run.
std::expected<void, system::ConfigWriteError> persist_users(const AppState& state, std::optional<core::Uuid> actor,
                                                    std::string_view summary, const UsersChange& change);

}  // namespace corvexa::api::routes::radur
