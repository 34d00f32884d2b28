#pragma once

// Finding a configured user by id. A configured user's id is derived from
// its name (UserId::from_name, exactly as configured), so the lookup derives
// each row's id and compares all 16 bytes; names are never compared
// directly. Pure; any thread.

#include <map>
#include <span>
#include <string>

#include "types/config/users/users.h"
#include "types/identity/ids.h"

namespace corvexa::types {

// The first row, in configuration order, whose derived id equals `id`; null
// when none does (also for an empty list). The pointer borrows from `users`.
const UserConfig* find_configured_user(std::span<const UserConfig> users, const UserId& id);

// The installation's owner: the first user, in configuration order, whose
// role is exactly "owner"; null when none is. Borrows from `users`.
const UserConfig* configured_owner(std::span<const UserConfig> users);

}  // namespace corvexa::types
