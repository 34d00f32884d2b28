#pragma once

// The kernel's one embedding driver, built at boot from `[memory]`: the
// configured provider (or, when absent or "auto", the one the environment
// shows), its model, key variable, base URL (`provider_urls`, else the
// provider table) and dimension override. `fts_only = true`, no provider
// found or a driver that cannot be built leave the kernel without one, and
// recall then goes by text alone; each case is logged.
//
// The driver comes with the identity of the model it embeds with
// ("{provider}/{model}"): the semantic store stamps every vector it writes
// with that text and leaves vectors of another identity unscored.

#include <memory>
#include <string>
#include <string_view>

#include "types/config/kernel_config.h"
#include "types/memory/proactive_memory_contracts.h"

namespace corvexa::memory {
class MemorySubstrate;
}

namespace corvexa::kernel {

struct EmbeddingSetup {
  std::shared_ptr<types::EmbeddingDriver> driver;  // null: recall goes by text
  std::string identity;                            // empty without a driver
};

EmbeddingSetup set_up_embedding(const types::KernelConfig& config);

// Makes `identity` the substrate's active embedding model, then counts the
// stored vectors by model and warns when some were made by another one (a
// failed count is logged and the check skipped). Never fails.
void adopt_embedding_identity(memory::MemorySubstrate& substrate, std::string_view identity);

}  // namespace corvexa::kernel
