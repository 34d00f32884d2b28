#pragma once

// The boot order: each stage has a name and a step. Stages of subsystems not
// built yet are no-ops that keep their place in the order.

#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "kernel/corvexa_kernel.h"
#include "kernel/kernel_error.h"

namespace corvexa::kernel {

// What the stages build and hand on, in the order they build it.
struct BootContext {
  std::filesystem::path config_path;
  types::KernelConfig config;
  bool provider_none = false;
  std::shared_ptr<memory::MemorySubstrate> memory;
  std::shared_ptr<llm::LlmDriver> default_driver;
  std::shared_ptr<llm::ProviderExhaustionStore> exhaustion;
  std::shared_ptr<MeteringEngine> metering;
  std::shared_ptr<const runtime::ModelCatalog> catalog;
  std::shared_ptr<CorvexaKernel> kernel;  // set by the assembly stage
};

using BootStep = std::expected<void, KernelError> (*)(BootContext&);

struct BootStage {
  std::string_view name;
  BootStep step;  // null: a subsystem not built yet
};

// Every stage, in boot order.
std::span<const BootStage> boot_stages();

}  // namespace corvexa::kernel
