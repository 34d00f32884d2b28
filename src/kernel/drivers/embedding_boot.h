#pragma once

// The kernel's one embedding driver, built at boot from `[memory]`: the
// configured provider (or, when absent or "auto", the one the environment
// shows), its model, key variable, base URL (`provider_urls`, else the
// provider table) and dimension override. `fts_only = true`, no provider
// found or a driver that cannot be built leave the kernel without one, and
// recall then goes by text alone; each case is logged.

#include <memory>

#include "types/config/kernel_config.h"
#include "types/memory/proactive_memory_contracts.h"

namespace corvexa::kernel {

std::shared_ptr<types::EmbeddingDriver> build_embedding_driver(const types::KernelConfig& config);

}  // namespace corvexa::kernel
