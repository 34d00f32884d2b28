#pragma once

// An agent's permissions as capability values: derived from its manifest by
// one function and kept per agent in the kernel's grant store, which tool
// assembly and the parent-child check of spawning read.

#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "types/identity/capability.h"
#include "types/identity/ids.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::kernel {

// The manifest's capabilities in a fixed order (network, tools, memory read
// and write, spawn, message, shell, peer discovery, peer connect). A manifest
// with a tool profile and no tools of its own takes the profile's grants
// with the manifest's own lists laid over them. Patterns are copied as
// written. Reads only the manifest.
std::vector<types::Capability> manifest_to_capabilities(const types::RadurManifest& manifest);

// The per-agent capability grants. Safe from any thread; an agent's list is
// replaced only as a whole.
class CapabilityManager {
 public:
  // Stores `capabilities` under `id`, replacing any earlier list.
  void grant(const types::RadurId& id, std::vector<types::Capability> capabilities);
  // A copy of the agent's list; empty when it has none.
  std::vector<types::Capability> grants(const types::RadurId& id) const;
  // Forgets the agent's list (the agent left the kernel).
  void revoke_all(const types::RadurId& id);

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<types::RadurId, std::vector<types::Capability>> grants_;  // guarded by mutex_
};

}  // namespace corvexa::kernel
