#pragma once

#include <filesystem>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace corvexa::testing {

// A fresh home directory (RADUR_OSTREL_HOME in the environment overlay) for
// the life of the object, so what a test leaves in the home (rate-limit
// lockouts, dumps) reaches neither the user's home nor other tests. Not
// shared between threads.
class ScopedHome {
 public:
  ScopedHome() : env_{{"RADUR_OSTREL_HOME", dir_.path().string()}} {}

  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace corvexa::testing
