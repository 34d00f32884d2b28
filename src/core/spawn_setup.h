#pragma once

// The attribute objects of one posix_spawn of a child that leads a process
// group of its own, with an empty signal mask and the default handling of
// the signals the daemon itself catches or ignores, so one kill of the group
// reaches whatever the child starts. Owned by one spawn, on one thread.

#include <spawn.h>

namespace corvexa::core {

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;

  SpawnSetup();
  ~SpawnSetup();
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace corvexa::core
