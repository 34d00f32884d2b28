#pragma once

// The repair of each agent's pointer to its current conversation session,
// run at boot over the agents just restored. Nothing here refuses the boot:
// a failure is logged and leaves that agent's pointer as it was.

#include "kernel/corvexa_kernel.h"

namespace corvexa::kernel {

// First adopts an agent's dashboard ("webui") channel session as its current
// session when that holds more messages than the current one and the
// current one carries no label (a one-time migration: once adopted, later
// boots skip the agent). Then moves a pointer that dangles or names another
// agent's session to the agent's most recently updated session (a new empty
// one when it has none), and an owned, unlabelled pointer to a newer session
// of more messages. Each move is saved to the agent's stored row.
void repair_session_pointers(CorvexaKernel& kernel);

}  // namespace corvexa::kernel
