#pragma once

// The kernel's side of read receipts: whether a receipt an agent's tool
// left is kept, under the agent's and the system's memory settings, and
// where (the proactive memory store). Stateless; any thread may call it.

#include <expected>

#include "runtime/tools/workspace/read_receipts.h"
#include "types/error.h"

namespace corvexa::kernel {

class CorvexaKernel;

// Records `write` in the agent's proactive memory when capture is on: a
// registered agent needs the right to write its own memory, no override
// `enabled = false`, and receipts on (its override, else the global
// `enabled` and `file_receipts`); a shell read also `file_receipts_shell_reads`.
// The session is kept only when session-scoped recall is on. Capture off, no
// proactive memory (both `auto_memorize` and `auto_retrieve` off, or no
// database) and a sender whose memory rules refuse writing "proactive" all
// succeed with a debug line; an agent id that is not a UUID and storage
// failures are errors.
std::expected<void, types::CorvexaError> memory_file_receipt_record(CorvexaKernel& kernel,
                                                                    const runtime::tools::workspace::FileReceiptWrite& write);

}  // namespace corvexa::kernel
