// The kernel's prompt store as the PromptStore role: the agents' prompt
// versions and experiments in the kernel's database.

#include "kernel/corvexa_kernel.h"
#include "kernel/handle/kernel_handle.h"
#include "memory/versions/prompt_store.h"

namespace corvexa::kernel {

namespace {

// `max_versions_per_radur` of `[prompt_intelligence]`, or the default when it
// is absent or no count that fits.
std::uint32_t max_versions_per_radur(const types::KernelConfig& config) {
  const auto* value = config.prompt_intelligence.find("max_versions_per_radur");
  if (value == nullptr || value->kind() != core::serde::Kind::UInt || value->as_uint() > UINT32_MAX) {
    return memory::kDefaultMaxVersionsPerRadur;
  }
  return static_cast<std::uint32_t>(value->as_uint());
}

}  // namespace

std::expected<types::PromptVersion, types::CorvexaError> KernelTurnHandle::create_next_prompt_version(
    const types::PromptVersion& version) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  const memory::PromptStore store((*kernel)->memory_substrate()->pool());
  return store.create_next_prompt_version(version, max_versions_per_radur(*(*kernel)->config_snapshot()));
}

std::expected<void, types::CorvexaError> KernelTurnHandle::create_experiment(
    const types::PromptExperiment& experiment) {
  auto kernel = lock_kernel();
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  return memory::PromptStore((*kernel)->memory_substrate()->pool()).create_experiment(experiment);
}

}  // namespace corvexa::kernel
