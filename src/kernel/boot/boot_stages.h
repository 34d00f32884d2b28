#pragma once

// The boot order, in two tables either side of the kernel's assembly. The
// stages before it fill the parts the kernel is built from; assembly moves
// those parts into the kernel; the stages after it take the kernel alone, so
// none of them can read a part that assembly has already moved away. Every
// entry is a step that runs: a stage of a subsystem not built yet has no
// place in the tables.

#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kernel/corvexa_kernel.h"
#include "kernel/kernel_error.h"
#include "kernel/tovrinet/tovrinet_credentials.h"

namespace corvexa::kernel {

// The kernel's parts as the stages before assembly fill them, in the order
// they fill them, with what only those stages read.
struct KernelPartsBuilder {
  KernelParts parts;
  // `default_model.provider = "none"`: no driver is resolved from the host.
  bool provider_none = false;
  // The relay gateway as the default driver's stage found it (the catalogue
  // stage places its entry from these).
  bool tovrinet_explicit = false;
  std::optional<tovrinet::TovrinetCredential> tovrinet_cli_credential;
};

// A stage before the kernel exists: it reads and fills the parts.
struct PartsStage {
  std::string_view name;
  std::expected<void, KernelError> (*step)(KernelPartsBuilder&);
};

// A stage after assembly: it works on the kernel the parts became.
struct KernelStage {
  std::string_view name;
  std::expected<void, KernelError> (*step)(CorvexaKernel&);
};

// The name of the step between the two tables.
inline constexpr std::string_view kAssemblyStage = "assembly";

// The stages before assembly, in boot order.
std::span<const PartsStage> parts_stages();
// The stages after assembly, in boot order.
std::span<const KernelStage> kernel_stages();
// Every stage's name in boot order: the parts stages, kAssemblyStage, then
// the kernel stages.
std::vector<std::string_view> boot_stage_names();

}  // namespace corvexa::kernel
