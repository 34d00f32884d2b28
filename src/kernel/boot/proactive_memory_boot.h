#pragma once

// The boot stage "proactive_memory": decides, once and in a fixed order,
// whether proactive memory runs, which extractor feeds it (the operator's
// program, the configured extraction model, or the rule-based default) and
// whether recall embeds, and says each decision in the log. The model-driven
// extractor is built here, so the first turn finds it ready; turns build
// their store from the same settings. Never fails the boot.

#include <expected>

#include "kernel/kernel_error.h"

namespace corvexa::kernel {

class CorvexaKernel;

std::expected<void, KernelError> boot_proactive_memory(CorvexaKernel& kernel);

}  // namespace corvexa::kernel
