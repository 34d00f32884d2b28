#pragma once

// The daemon's guard against inspection by other processes of its own user.
// A process of the same uid may normally read /proc/<pid>/environ, /mem and
// attach a debugger; the daemon holds provider keys in its environment and
// secrets in its memory, and the tools it starts run as that same user, so
// it marks itself not dumpable once it has started. Safe from any thread.

#include <expected>
#include <string>

namespace corvexa::core {

// Clears the process's dumpable flag (prctl PR_SET_DUMPABLE 0): from then on
// /proc/<pid>/environ, /mem, /maps and ptrace are refused to other processes
// of the same user (tools started by the daemon included) that lack
// CAP_SYS_PTRACE, and no core file is written. Children are not affected:
// exec gives each program its own flag. The error is the system's text.
std::expected<void, std::string> forbid_process_inspection();

// True while the process's dumpable flag is cleared (PR_GET_DUMPABLE reads 0).
bool process_inspection_forbidden();

}  // namespace corvexa::core
