#pragma once

// What the configuration and status routes need of the kernel as a whole:
// a reload of config.toml, the file inbox's state and the command lanes. The kernel side
// implements it over CorvexaKernel; tests use testing::FakeSystemPort
// (tests/support/fake_ports.h).
//
// Threading: both operations may be called from several threads at once;
// both block (they read files): call them from a handler-pool or kernel
// thread, never from an io_context thread.

#include <cstdint>
#include <expected>
#include <string>
#include <memory>
#include <vector>

#include "runtime/context/context_engine.h"

#include "kernel/background/inbox_status.h"
#include "kernel/config/reload_plan.h"
#include "kernel/provisioning/provisioning.h"
#include "kernel/kernel_error.h"

namespace corvexa::kernel {

// One command lane as it is now: its name ("main", "cron", "subagent",
// "trigger"), the permits held ("active") and its capacity.
struct CommandLaneStatus {
  std::string lane;
  std::uint32_t active = 0;
  std::uint32_t capacity = 0;
};

class SystemPort {
 public:
  virtual ~SystemPort() = default;

  // Blocking. Reads config.toml again over the live configuration, checks
  // it, and applies what can change live (CorvexaKernel::reload_config): the
  // plan says what was applied and what needs a restart. Nothing changes on
  // a failure, whose text begins "Config reload failed; live config
  // unchanged: ".
  virtual std::expected<ReloadPlan, ReloadError> reload_config() = 0;
  // Blocking (hashes the declaring files). What the provisioning tree owns
  // since the last boot, with drift and presence.
  virtual ProvisioningStatus provisioning_status() = 0;
  // Non-blocking. The record of a resource the tree owns, or none.
  virtual std::optional<ResourceProvenance> provisioned_resource(ResourceKind kind, std::string_view name) = 0;
  // Blocking. The file inbox's settings (live configuration) and the files
  // in it now.
  virtual InboxStatus inbox_status() = 0;
  // Non-blocking. The four command lanes in the order main, cron, subagent,
  // trigger, each read under its own lock (not one snapshot of all four).
  virtual std::vector<CommandLaneStatus> command_lanes() = 0;
  // Non-blocking once built. The kernel's active (global) context engine;
  // none when this kernel has none.
  virtual std::shared_ptr<runtime::context::ContextEngine> context_engine_ref() { return nullptr; }
};

}  // namespace corvexa::kernel
