#include "kernel/wiki/kernel_wiki.h"

#include <mutex>
#include <utility>
#include <vector>

#include "core/log.h"
#include "kernel/corvexa_kernel.h"
#include "memory/wiki/wiki_vault.h"

namespace corvexa::kernel {
namespace {

// The vault of each live kernel, keyed by the kernel's ownership so that a
// kernel made later at the same address never sees an earlier one's vault.
struct Held {
  std::weak_ptr<const CorvexaKernel> kernel;
  std::shared_ptr<memory::WikiVault> vault;
};

std::mutex& held_lock() {
  static std::mutex lock;
  return lock;
}

std::vector<Held>& held() {
  static std::vector<Held> vaults;
  return vaults;
}

bool same_owner(const std::weak_ptr<const CorvexaKernel>& a, const std::weak_ptr<const CorvexaKernel>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

void hold(const CorvexaKernel& kernel, std::shared_ptr<memory::WikiVault> vault) {
  const std::weak_ptr<const CorvexaKernel> owner = kernel.weak_from_this();
  const std::lock_guard guard(held_lock());
  auto& vaults = held();
  std::erase_if(vaults, [&](const Held& h) { return h.kernel.expired() || same_owner(h.kernel, owner); });
  if (vault) vaults.push_back(Held{owner, std::move(vault)});
}

}  // namespace

std::expected<void, KernelError> open_wiki_vault(CorvexaKernel& kernel) {
  const auto config = kernel.config_snapshot();
  if (!config->memory_wiki.enabled) {
    hold(kernel, nullptr);
    return {};
  }
  auto vault = memory::WikiVault::open(config->memory_wiki, kernel.home_dir());
  if (!vault) {
    core::log::event(core::log::Level::Warn,
                     "[memory_wiki] enabled but vault construction failed; wiki tools will return "
                     "KernelOpError::unavailable",
                     {{"error", vault.error().display()}});
    hold(kernel, nullptr);
    return {};
  }
  core::log::event(core::log::Level::Info, "Knowledge wiki vault opened", {{"root", (*vault)->root().string()}});
  hold(kernel, std::move(*vault));
  return {};
}

std::shared_ptr<memory::WikiVault> wiki_vault_of(const CorvexaKernel& kernel) {
  const std::weak_ptr<const CorvexaKernel> owner = kernel.weak_from_this();
  const std::lock_guard guard(held_lock());
  for (const Held& h : held()) {
    if (!h.kernel.expired() && same_owner(h.kernel, owner)) return h.vault;
  }
  return nullptr;
}

}  // namespace corvexa::kernel
