#include "types/memory/proactive_memory_contracts.h"

namespace corvexa::types {

ProactiveMemory::~ProactiveMemory() = default;
ProactiveMemoryHooks::~ProactiveMemoryHooks() = default;
EmbeddingDriver::~EmbeddingDriver() = default;

}  // namespace corvexa::types
