#pragma once

// The boot's access-control stage: every `[[users]]` row's channel bindings
// become approved channel identities (a row already there, say one approved
// through pairing, is kept as it is), and the number of configured users is
// announced when role-based access control is on. The users' table itself is
// built with the kernel (AuthManager).
//
// Blocking (database writes); boot's thread.

#include <expected>

#include "kernel/boot/boot_stages.h"
#include "kernel/kernel_error.h"
#include "memory/db/connection_pool.h"
#include "types/config/users/users.h"

namespace corvexa::kernel {

// Inserts one approved identity per (user, channel, platform id) binding,
// bound "config" to the user's name-derived id, unless a row for that
// (channel, platform id) exists. A failed binding logs "channel identity
// seed failed; continuing" and the next one is tried. Never fails.
void seed_config_channel_bindings(memory::ConnectionPool& pool, const std::vector<types::UserConfig>& users);

// The stage: the seeding above, then "RBAC enabled with {n} users" when any
// user is configured. Never fails.
std::expected<void, KernelError> set_up_access_control(KernelPartsBuilder& ctx);

}  // namespace corvexa::kernel
