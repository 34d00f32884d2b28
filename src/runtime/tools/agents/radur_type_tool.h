#pragma once

// The tool "radur_type_create": an agent authors a reusable agent type from
// the seven settable fields, stored by the kernel in the home directory's
// type store. Stateless; any thread may call it.

#include <string>

#include "core/json.h"
#include "runtime/tools/tool_error.h"

namespace corvexa::runtime::handle {
class RadurControl;
}

namespace corvexa::runtime::tools::agents {



// `input` is one object holding the seven type keys at top level. In order:
// "name" must be a string (else "Missing required parameter 'name'"); the
// whole object must read as a type description (else "Invalid parameter
// 'spec': <reading error>", naming an unknown key); a kernel is needed
// ("Kernel handle unavailable"); the kernel's refusal of the name (invalid,
// a live agent's, a type that exists) is "Invalid parameter 'name': <text>",
// any other failure Upstream. Success is compact JSON {"name",
// "description", "provider", "model", "tools", "skills"} of the stored type.
ToolOutcome tool_radur_type_create(const Json& input, handle::RadurControl* kernel);

}  // namespace corvexa::runtime::tools::agents
