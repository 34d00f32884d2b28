/*
 * Opens the wiki vault from the configuration and keeps it in a process-wide holder keyed by
 * kernel, from which wiki_vault_of reads it. open_wiki_vault must run first for a vault to be
 * found.
 */
#include "kernel/wiki/kernel_wiki.h"

#include <utility>

#include "core/log.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/per_kernel.h"
#include "memory/wiki/wiki_vault.h"

namespace corvexa::kernel {
namespace {

PerKernel<memory::WikiVault>& vaults() {
  static PerKernel<memory::WikiVault> held;
  return held;
}

void hold(const CorvexaKernel& kernel, std::shared_ptr<memory::WikiVault> vault) {
  vaults().set(kernel.weak_from_this(), std::move(vault));
}

}  // namespace

std::expected<void, KernelError> open_wiki_vault(CorvexaKernel& kernel) {
  const auto config = kernel.config_snapshot();
  if (!config->memory_wiki.enabled) {
    // A null entry is stored explicitly, so a vault held from an earlier call does not remain.
    hold(kernel, nullptr);
    return {};
  }
  auto vault = memory::WikiVault::open(config->memory_wiki, kernel.home_dir());
  if (!vault) {
    core::log::event(core::log::Level::Warn,
                     "[memory_wiki] enabled but vault construction failed; wiki tools will return "
                     "KernelOpError::unavailable",
                     {{"error", vault.error().display()}});
    // A failed open is logged and still returns success, so a bad wiki setting does not stop the
    // boot.
    hold(kernel, nullptr);
    return {};
  }
  core::log::event(core::log::Level::Info, "Knowledge wiki vault opened", {{"root", (*vault)->root().string()}});
  hold(kernel, std::move(*vault));
  return {};
}

std::shared_ptr<memory::WikiVault> wiki_vault_of(const CorvexaKernel& kernel) {
  return vaults().get(kernel.weak_from_this());
}

}  // namespace corvexa::kernel
