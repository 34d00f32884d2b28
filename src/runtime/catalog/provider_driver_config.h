#pragma once
// The driver settings of one provider as the configuration gives them: the
// key and endpoint a caller settled, everything else (proxy, time-outs,
// retries, cloud blocks) from the configuration's per-provider maps. Shared
// by the agent driver resolution and the auxiliary client so that a provider
// is reached the same way by both. Pure functions.

#include <optional>
#include <string>
#include <string_view>

#include "llm/driver_config.h"
#include "types/config/kernel_config.h"

namespace corvexa::runtime::catalog {

// The driver settings for `provider` with `key` and `base_url`.
llm::DriverConfig driver_config_for(const types::KernelConfig& config, std::string_view provider,
                                    std::optional<std::string> key, std::optional<std::string> base_url);

// The value of variable `name` (through the core/env overlay) when it is set
// and not blank; none for an empty name.
std::optional<std::string> env_key(std::string_view name);

}  // namespace corvexa::runtime::catalog
