#pragma once

// GET /memory/config: the running configuration's `[memory]` embedding
// settings and `[proactive_memory]` switches, with how boot resolved the
// model that extracts facts from finished turns. PATCH writes those
// settings into config.toml (rewritten whole from its parsed form) and
// reloads the configuration.

#include <memory>

#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "core/json.h"
#include "kernel/boot/extraction_resolution.h"
#include "types/config/kernel_config.h"

namespace corvexa::api::routes::system {

// The document of the route: the live settings, and the resolution's
// fields (null where its form carries none; "unknown" status without one).
Json memory_config_document(const types::KernelConfig& config,
                            const std::optional<kernel::MemoryExtractionResolution>& resolution);

void register_memory_config_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::system
