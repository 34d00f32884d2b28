#pragma once

// What the memory routes need of the kernel: the proactive memory store
// over the kernel's knowledge and semantic stores, when proactive memory is
// on, and the per-agent key-value store. The kernel side implements it over CorvexaKernel; tests use
// testing::FakeProactiveMemoryPort (tests/support/fake_ports.h).
//
// Threading: may be called from any thread.

#include <memory>

#include "memory/knowledge/kv_store.h"
#include "memory/knowledge/proactive_memory_store.h"

namespace corvexa::kernel {

class ProactiveMemoryPort {
 public:
  virtual ~ProactiveMemoryPort() = default;

  // Non-blocking. The store under the live configuration; null when
  // proactive memory is off or the kernel has no memory substrate. Its own
  // operations block on SQLite.
  virtual std::shared_ptr<const memory::ProactiveMemoryStore> proactive_memory_store() = 0;

  // Non-blocking. The key-value store over the substrate's pool; null when
  // the kernel has no memory substrate. Its operations block on SQLite.
  virtual std::shared_ptr<const memory::KvStore> kv_store() = 0;
};

}  // namespace corvexa::kernel
