#pragma once

// The auxiliary model client of the kernel for side tasks (compaction
// summaries, ...): built from the live configuration and model catalogue,
// with the boot-time default chain as its primary driver and the kernel's
// provider exhaustion store. The client is immutable and cheap to build, so
// each side task takes one of the snapshots current when it starts, and a
// reloaded configuration applies from the next task on.

#include "runtime/catalog/aux_client.h"

namespace corvexa::kernel {

class CorvexaKernel;

// Any thread; reads the kernel's snapshots only.
runtime::catalog::AuxClient side_task_client(const CorvexaKernel& kernel);

}  // namespace corvexa::kernel
