#pragma once

// The start-up check that the API keys the configuration relies on are in
// the environment: the default model's provider, each fallback provider and
// the chosen web search provider. Missing keys are reported, never refused.

#include <optional>
#include <string>
#include <vector>

#include "types/config/kernel_config.h"

namespace corvexa::kernel {

// One text per missing key, in check order: "LLM (provider): $VAR",
// "LLM fallback (provider): $VAR", "Search (Brave): $VAR". A local provider
// needs no key; a variable unset, empty or not valid text is missing.
std::vector<std::string> missing_api_keys(const types::KernelConfig& config);

// Logs the check's result; the owner's notice when keys are missing.
std::optional<std::string> report_missing_api_keys(const types::KernelConfig& config);

}  // namespace corvexa::kernel
