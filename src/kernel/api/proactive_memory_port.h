#pragma once

// What the memory routes need of the kernel: the proactive memory store
// over the kernel's knowledge and semantic stores, when proactive memory is
// on. The kernel side implements it over CorvexaKernel; tests use
// testing::FakeProactiveMemoryPort (tests/support/fake_ports.h).
//
// Threading: may be called from any thread.

#include <memory>

#include "memory/knowledge/proactive_memory_store.h"

namespace corvexa::kernel {

class ProactiveMemoryPort {
 public:
  virtual ~ProactiveMemoryPort() = default;

  // Non-blocking. The store under the live configuration; null when
  // proactive memory is off or the kernel has no memory substrate. Its own
  // operations block on SQLite.
  virtual std::shared_ptr<const memory::ProactiveMemoryStore> proactive_memory_store() = 0;
};

}  // namespace corvexa::kernel
