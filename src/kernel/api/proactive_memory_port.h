#pragma once

// What the memory routes need of the kernel: the proactive memory store
// over the kernel's knowledge and semantic stores, when proactive memory is
// on, and the per-agent key-value store. The kernel side implements it over CorvexaKernel; tests use
// testing::FakeProactiveMemoryPort (tests/support/fake_ports.h).
//
// Threading: may be called from any thread.

#include <memory>
#include <optional>

#include "kernel/boot/extraction_resolution.h"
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

  // Non-blocking. How boot resolved proactive memory's extraction; none
  // when the kernel never recorded it.
  virtual std::optional<MemoryExtractionResolution> extraction_model_resolution() { return std::nullopt; }
};

}  // namespace corvexa::kernel
