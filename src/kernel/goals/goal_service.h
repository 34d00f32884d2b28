#pragma once

// The kernel's goal runs: the boot stage that builds the one goal runner
// over the memory substrate, demotes runs a restart interrupted, and
// registers the goal port the goal endpoints use. Runs reach agents through
// the kernel's ordinary send path as the channel "autonomous", so every
// tick is an ordinary agent turn.

#include <expected>

#include "kernel/kernel_error.h"

namespace corvexa::kernel {

class CorvexaKernel;

// Boot stage "goal_runs". Never fails the boot.
std::expected<void, KernelError> boot_goal_runs(CorvexaKernel& kernel);

}  // namespace corvexa::kernel
