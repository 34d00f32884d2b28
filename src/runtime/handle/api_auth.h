#pragma once

// The role of the kernel that tells a tool who it is inside the process.
// A tool is given a scoped identity (the agent and session it acts for),
// never the operator's API key, dashboard password or their hashes: a tool
// that presents it is a tool, whatever it asks for.
// Threading: every operation may be called from any thread at once.

#include <optional>
#include <string>

namespace corvexa::runtime::handle {

// The identity a tool may present inside the process.
struct ScopedIdentity {
  std::optional<std::string> radur_id;
  std::optional<std::string> session_id;
  std::string scope = "tool";
};

class ApiAuth {
 public:
  virtual ~ApiAuth() = default;
  // Non-blocking; any thread. The identity of the handle's caller: the
  // agent and session the handle is bound to, none of either for a handle
  // bound to no turn.
  virtual ScopedIdentity auth_snapshot() const = 0;
};

}  // namespace corvexa::runtime::handle
