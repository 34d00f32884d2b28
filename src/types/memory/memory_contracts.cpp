#include "types/memory/memory_contracts.h"

namespace corvexa::types {

// Out of line so that the contracts' type information is emitted once, here.
Memory::~Memory() = default;
VectorStore::~VectorStore() = default;

}  // namespace corvexa::types
