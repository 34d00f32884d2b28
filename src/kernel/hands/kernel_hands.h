#pragma once

// The kernel's hands: the registry boot fills from the HAND.toml folders
// (the "hands" stage), activation of a hand into one agent per role, the
// restore of the saved instances at the background start, pause, and the
// runtime model overrides of one hand agent. One service per kernel, found
// with hands_of.
//
// Threading: any thread. Activation and the override changes of one
// instance are serialised by that instance's lock; all of them block
// (spawns, files), so never on an io_context thread.

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/json.h"
#include "kernel/api/hand_port.h"
#include "kernel/hands/hand_registry.h"
#include "kernel/kernel_error.h"

namespace corvexa::kernel {

class CorvexaKernel;

class KernelHands : public HandPort {
 public:
  explicit KernelHands(std::weak_ptr<CorvexaKernel> kernel) : kernel_(std::move(kernel)) {}

  HandRegistry& registry() { return registry_; }

  // A hand's definition turned into a registered instance with one spawned
  // agent per role; a failed spawn kills what was built and removes the
  // instance.
  std::expected<types::HandInstance, KernelError> activate_hand_with_id(
      const std::string& hand_id, Json settings, std::map<std::string, types::HandRadurRuntimeOverride> overrides,
      std::optional<core::Uuid> instance_id, std::optional<std::pair<core::Timestamp, core::Timestamp>> times);
  std::expected<void, KernelError> pause_hand(const core::Uuid& instance);
  // Writes the state file; a failure is logged and answered.
  std::expected<void, KernelError> persist_hand_state();

  // Activates again every instance the state file saved (paused ones are
  // paused again), then deletes the stored rows of hand agents no instance
  // owns. Every failure is logged and skipped.
  void restore_at_start();

  std::expected<void, KernelError> update_hand_radur_runtime_override(const types::RadurId& radur,
                                                                      types::HandRadurRuntimeOverride change) override;
  std::expected<void, KernelError> clear_hand_radur_runtime_override(const types::RadurId& radur) override;

 private:
  std::weak_ptr<CorvexaKernel> kernel_;
  HandRegistry registry_;
  std::mutex locks_mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>> instance_locks_;

  std::shared_ptr<std::mutex> hand_instance_lock(const core::Uuid& instance);

  // The instance owning `radur` and the agent's role, with the instance's
  // lock held: looked up before and again after the lock is taken.
  struct LockedRole;
  std::expected<LockedRole, KernelError> lock_owner(const types::RadurId& radur);
  // Puts `previous` back after a failed live change, saves again (logging
  // `warning` when that fails) and answers `failure`.
  KernelError roll_back(const LockedRole& owner, const types::RadurId& radur,
                        const std::optional<types::HandRadurRuntimeOverride>& previous, KernelError failure,
                        std::string_view warning);
};

// The "hands" boot stage: the registry filled from disk, the service held
// for the kernel and its port registered. Never fails the boot.
std::expected<void, KernelError> boot_hands(CorvexaKernel& kernel);
// The service boot made for `kernel`; null before the stage ran.
std::shared_ptr<KernelHands> hands_of(CorvexaKernel& kernel);

}  // namespace corvexa::kernel
