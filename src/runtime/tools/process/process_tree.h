#pragma once

// The processes that descend from the tools' children, read from /proc: the
// children themselves, every other member of their process groups (a child
// leads a group of its own, so whatever it forks without leaving the group
// stays in it) and every descendant still parented below them. And whether
// one of those processes holds a given socket open. Plain functions over
// /proc; safe from any thread.

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <vector>

namespace corvexa::runtime::tools::process {

// Blocking: reads /proc/<pid>/stat of every process. The processes that are
// `leaders`, in the process group of one of them, or below one of them in
// the parent tree, in no particular order. A leader that has ended is
// skipped; none for no leaders.
std::vector<pid_t> processes_under(std::span<const pid_t> leaders);

// Blocking: reads the descriptors in /proc/<pid>/fd. True when `pid` has the
// socket whose inode is `socket_inode` open; false when it does not, has
// ended, or its descriptors cannot be read.
bool process_holds_socket(pid_t pid, std::uint64_t socket_inode);

}  // namespace corvexa::runtime::tools::process
