#pragma once

// The kernel's auto-reply engine: its own copy of the `[auto_reply]` section
// read at boot, and the pool of permits that bounds the auto-replies running
// at once. Built once when the kernel is assembled; a reloaded section is
// not seen until a restart.
//
// Threading: constant after construction; the shared pool is itself safe
// for any number of threads.

#include <cstddef>
#include <memory>
#include <semaphore>

#include "types/config/sections/auto_reply.h"

namespace corvexa::kernel {

class AutoReplyEngine {
 public:
  using Permits = std::counting_semaphore<>;

  // Takes the section whole; the pool holds `max_concurrent` permits, one
  // when that is 0. Never fails.
  explicit AutoReplyEngine(types::AutoReplyConfig config);

  const types::AutoReplyConfig& config() const { return config_; }
  // The pool, shared with every auto-reply that holds one of its permits.
  const std::shared_ptr<Permits>& permits() const { return permits_; }

 private:
  // Constant after construction.
  const types::AutoReplyConfig config_;
  const std::shared_ptr<Permits> permits_;
};

}  // namespace corvexa::kernel
