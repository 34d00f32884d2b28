/*
 * Builds the recorder for one turn from what the kernel already knows. trajectory_sink takes the
 * turn number from the stored session and the redaction policy from the agent's registry entry,
 * then hands both to the sink with the trajectory store. Every step goes through the recorder,
 * whose callback applies that policy to text.
 */
#include "kernel/trajectory/trajectory_sink.h"

#include <fmt/format.h>

#include "kernel/corvexa_kernel.h"

namespace corvexa::kernel {

// The callback captures policy_, so policy_ must stay declared before recorder_ in the class;
// members are initialized in declaration order.
KernelTrajectorySink::KernelTrajectorySink(memory::TrajectoryStore store, RedactionPolicy policy,
                                           std::uint32_t turn_index)
    : policy_(std::make_shared<const RedactionPolicy>(std::move(policy))),
      turn_index_(turn_index),
      recorder_(std::move(store), turn_index,
                [policy = policy_](std::string_view text) { return redact_text(*policy, text); }) {}

std::string KernelTrajectorySink::debug_string() const {
  return fmt::format("KernelTrajectorySink {{ turn_index: {} }}", turn_index_);
}

RedactionPolicy radur_redaction_policy(CorvexaKernel& kernel, const types::RadurId& radur) {
  RedactionPolicy policy;
  if (const auto entry = kernel.radur_registry().get(radur); entry && entry->manifest.workspace) {
    policy.workspace_root = std::filesystem::path(*entry->manifest.workspace);
  }
  return policy;
}

std::shared_ptr<KernelTrajectorySink> trajectory_sink(CorvexaKernel& kernel, const types::RadurId& radur,
                                                      const types::SessionId& session) {
  const auto& memory = kernel.memory_substrate();
  std::uint32_t turn_index = 0;
  // An error and an absent session both leave the index at 0.
  if (auto stored = memory->get_session(session); stored && *stored) {
    turn_index = memory::trajectory_turn_index((*stored)->messages);
  }
  return std::make_shared<KernelTrajectorySink>(memory->trajectories(), radur_redaction_policy(kernel, radur),
                                                turn_index);
}

}  // namespace corvexa::kernel
