#pragma once

// The checks and normalisation every manifest passes before the registry
// holds it, at spawn and when a live agent's manifest is replaced. Pure
// functions; any thread may call them.

#include <expected>

#include "kernel/kernel_error.h"
#include "types/config/kernel_config.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::kernel {

// Refuses, as InvalidInput, a calendar schedule that does not parse
// ("Invalid cron schedule '{cron}': {error}", background::schedule_refusal):
// a stored schedule is read again at every boot, so it is checked before it
// is stored.
std::expected<void, KernelError> check_schedule(const types::ScheduleMode& schedule);

// Refuses a module path that leaves the agent's folder, a name in the
// reserved namespace, a key variable the configuration does not declare
// (check_manifest_key_variables), a schedule check_schedule refuses, a named
// workspace outside the agent's own places in the shared area and a remote
// tool backend without its configuration (InvalidInput); warns about other
// non-local backends.
std::expected<void, KernelError> validate_spawnable(const types::RadurManifest& manifest,
                                                    const types::KernelConfig& config);

// types::resolve_exec_policy against the configuration's policy, except
// that when the operator wrote an `[exec_policy]` section an agent that
// inherits the policy keeps the written mode: grants of "*" or
// "shell_exec" do not promote it to full.
void resolve_radur_exec_policy(types::RadurManifest& manifest, const types::KernelConfig& config);

// Fills an unset model with "default"/"default", strips a provider prefix
// from the model name and resolves the execution policy against the
// configuration's (resolve_radur_exec_policy).
void normalize_spawn_manifest(types::RadurManifest& manifest, const types::KernelConfig& config);

}  // namespace corvexa::kernel
