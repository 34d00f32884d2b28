#pragma once

// Whether a candidate configuration may become the live one: the settings
// whose bad values would break the running daemon rather than merely be odd.
// Pure apart from reading CORVEXA_STATE_SECRET; any thread.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "types/config/kernel_config.h"

namespace corvexa::kernel {

// The variable holding the state secret external authentication needs.
inline constexpr std::string_view kStateSecretVar = "CORVEXA_STATE_SECRET";
// The most cron jobs a configuration may allow.
inline constexpr std::size_t kMaxReasonableCronJobs = 10000;

// Every problem of `candidate`, in check order; success when none. The state
// secret is read from the environment and never shown.
std::expected<void, std::vector<std::string>> validate_config_for_reload(const types::KernelConfig& candidate);

// As validate_config_for_reload with the state secret given.
std::expected<void, std::vector<std::string>> validate_config_for_reload_with_state_secret(
    const types::KernelConfig& candidate, const std::optional<std::string>& state_secret);

}  // namespace corvexa::kernel
