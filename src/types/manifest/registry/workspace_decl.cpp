#include "types/manifest/registry/workspace_decl.h"

#include "core/text.h"

namespace corvexa::types {

bool workspace_paths_are_utf8(const WorkspaceDecl& decl) {
  return (!decl.path || core::is_valid_utf8(*decl.path)) && (!decl.mount || core::is_valid_utf8(*decl.mount));
}

}  // namespace corvexa::types
