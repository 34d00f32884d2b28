#pragma once

// What the identity, avatar and identity-file routes need of the kernel:
// an agent's appearance record and personality, the canonical ids of agent
// names, and the lock and cache that keep rewrites of its identity files
// consistent with the turns that read them. The kernel side implements it
// over CorvexaKernel; its routes are tested over
// the booted kernel.
//
// Threading: every operation may be called from several threads at once.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "kernel/kernel_error.h"
#include "types/identity/ids.h"
#include "kernel/registry/identity_registry.h"
#include "types/identity/radur.h"
#include "types/prompt/prompt_records.h"

namespace corvexa::kernel {

class RadurIdentityPort {
 public:
  virtual ~RadurIdentityPort() = default;

  // Blocking (it rewrites a file): handler-pool or kernel threads.
  // Rewrites the personality fields given in the front matter of the
  // agent's ".identity/IDENTITY.md" (nothing to do when none is given).
  // RadurNotFound; Conflict without a workspace, without that file (or when
  // it is not a regular file) or for a front matter block that never
  // closes; InvalidInput for a value with a line break or a file that would
  // outgrow the identity-file cap.
  virtual std::expected<void, KernelError> set_radur_personality(const types::RadurId& radur,
                                                                 const types::RadurPersonality& personality) = 0;
  // Blocking (it saves the stored row): handler-pool or kernel threads.
  // Replaces the agent's appearance record, stamps its last-active time and
  // saves its stored row (a failed save is logged, not returned).
  // RadurNotFound when it is not registered.
  virtual std::expected<void, KernelError> set_radur_identity(const types::RadurId& radur,
                                                              types::RadurIdentity identity) = 0;
  // Blocking (it rewrites the bindings file): handler-pool or kernel
  // threads. Drops the name's canonical id binding; the removed id, or none
  // when the name had no binding.
  virtual std::optional<types::RadurId> purge_radur_identity(std::string_view name) = 0;
  // Non-blocking: any thread. Every recorded name with its canonical id and
  // when it was bound, names in byte order.
  virtual std::vector<std::pair<std::string, RadurIdentityRecord>> radur_identity_records() = 0;
  // Blocking: waits for the process-wide lock every rewrite of an
  // IDENTITY.md front matter holds, runs `rewrite` under it on the calling
  // thread (a handler-pool or kernel thread) and releases it, also when
  // `rewrite` throws. A writer that replaces that file whole goes through
  // here.
  virtual void with_front_matter_lock(const std::function<void()>& rewrite) = 0;
  // Non-blocking: any thread. Told after an identity file of `workspace`
  // was rewritten, so the next turn's prompt reads the new text rather than
  // a cached copy.
  virtual void identity_files_changed(const std::filesystem::path& workspace) = 0;
};

}  // namespace corvexa::kernel
