#pragma once

// The kernel's knowledge wiki vault: opened once at boot (the "wiki" stage)
// when `[memory_wiki]` is enabled, then held for the kernel's lifetime. A
// vault that fails to open leaves the kernel without a wiki; the wiki
// operations then answer Unavailable.
// Threading: any thread; the holder is read under its own lock.

#include <expected>
#include <memory>

#include "kernel/kernel_error.h"

namespace corvexa::memory {
class WikiVault;
}

namespace corvexa::kernel {

class CorvexaKernel;

// The boot stage: opens the vault the live configuration names. Never
// fails the boot.
std::expected<void, KernelError> open_wiki_vault(CorvexaKernel& kernel);

// The vault boot opened for `kernel`; null when the wiki is off or did not
// open.
std::shared_ptr<memory::WikiVault> wiki_vault_of(const CorvexaKernel& kernel);

}  // namespace corvexa::kernel
