#pragma once

// Restoration of the stored agents into the registry of a kernel being
// booted. Nothing here refuses the boot: a failure skips the one agent.

#include <cstddef>

#include "kernel/corvexa_kernel.h"

namespace corvexa::kernel {

// Registers every stored agent that is not a hand's; answers how many were
// registered.
std::size_t restore_radurs(CorvexaKernel& kernel);

}  // namespace corvexa::kernel
