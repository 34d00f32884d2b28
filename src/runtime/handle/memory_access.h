#pragma once

// The role of the kernel that scopes a turn's memory to the user behind its
// sender. Threading: every operation may be called from any thread at once.

#include <optional>
#include <string>

#include "memory/namespace_acl.h"

namespace corvexa::runtime {

class MemoryAccess {
 public:
  virtual ~MemoryAccess() = default;
  // The memory rules of the user behind a sender, when user accounts are
  // configured and that user is found; none otherwise (and by default).
  virtual std::optional<memory::MemoryNamespaceGuard> memory_acl_for_sender(
      const std::optional<std::string>& sender_user_id, const std::optional<std::string>& sender_channel) {
    (void)sender_user_id;
    (void)sender_channel;
    return std::nullopt;
  }
};

}  // namespace corvexa::runtime
