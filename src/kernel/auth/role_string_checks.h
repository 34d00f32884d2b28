#pragma once

// The start-up checks of the role strings and group targets the
// authentication sections name: each value that names no role (or no
// `[[groups]]` row) is logged as a warning, and the count is returned. They
// refuse nothing: such an entry grants nothing at request time. Pure apart
// from the log; any thread.

#include <cstddef>

#include "types/config/kernel_config.h"

namespace corvexa::kernel {

// `[channel_role_mapping]` values that are not role strings.
std::size_t validate_channel_role_mapping(const types::ChannelRoleMapping& mapping);
// `[external_auth] role_map` values that are not role strings.
std::size_t validate_oidc_role_map(const types::ExternalAuthConfig& section);
// `[external_auth] group_map` targets that name no group of `groups`.
std::size_t validate_oidc_group_map(const types::ExternalAuthConfig& section,
                                    const std::vector<types::GroupConfig>& groups);

// Runs the three checks on `config` and adds the start-up summary warning of
// each that found something.
void warn_unusable_auth_entries(const types::KernelConfig& config);

}  // namespace corvexa::kernel
