#pragma once

// The kernel's recorder of one turn's steps (model calls, thinking, tool
// calls, sub-agent runs): each step is stamped with the turn it belongs to,
// numbered, redacted under the agent's policy and stored in the
// `trajectory_steps` table, where the session's timeline is read back from.
//
// Threading: record_step (on_step) may be called from several threads at
// once; sequence numbers are taken from one atomic counter.

#include <cstdint>
#include <memory>
#include <string>

#include "kernel/trajectory/trajectory_redaction.h"
#include "memory/session/trajectory_store.h"
#include "runtime/turn/loop_services.h"
#include "types/identity/ids.h"

namespace corvexa::kernel {

class CorvexaKernel;

class KernelTrajectorySink final : public runtime::turn::StepListener {
 public:
  KernelTrajectorySink(memory::TrajectoryStore store, RedactionPolicy policy, std::uint32_t turn_index);

  // Stores `step` as a step of this sink's turn; a step that cannot be
  // stored is logged and dropped, never reported to the turn.
  void on_step(runtime::turn::TrajectoryStep step) override { recorder_.record_step(std::move(step)); }

  std::uint32_t turn_index() const { return turn_index_; }
  // "KernelTrajectorySink { turn_index: N }": the policy and the store are
  // never printed.
  std::string debug_string() const;

 private:
  // Constant after construction.
  const std::shared_ptr<const RedactionPolicy> policy_;
  const std::uint32_t turn_index_;
  memory::TrajectoryRecorder recorder_;
};

// The redaction of agent `radur`'s texts: the default policy, with the
// agent's workspace as the root to hide when it is registered and names one.
// Non-blocking; any thread.
RedactionPolicy radur_redaction_policy(CorvexaKernel& kernel, const types::RadurId& radur);

// The sink for the turn of `radur` about to run in `session`. Its turn index
// is the number of replies the stored session already holds (0 for a new
// session, or when the session cannot be read). Never fails. Blocking (one
// session read); the turn's thread.
std::shared_ptr<KernelTrajectorySink> trajectory_sink(CorvexaKernel& kernel, const types::RadurId& radur,
                                                      const types::SessionId& session);

}  // namespace corvexa::kernel
