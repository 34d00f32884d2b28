#pragma once

#include <benchmark/benchmark.h>

#include <memory>

#include "scratch_dir.h"
#include "memory/db/database.h"
#include "memory/session/session_store.h"

namespace corvexa::bench {

// A fresh database in a scratch folder with a session store over it. When
// the database does not open, the benchmark is skipped with the reason and
// `store` stays null. For benchmark programs only.
struct ScratchStore {
  ScratchDir dir;
  std::shared_ptr<memory::ConnectionPool> pool;
  std::unique_ptr<memory::SessionStore> store;

  ScratchStore(benchmark::State& state, std::uint32_t connections) {
    auto opened = memory::open_database(dir.path() / "corvexa.db", connections);
    if (!opened) {
      state.SkipWithError(opened.error().display().c_str());
      return;
    }
    pool = *opened;
    store = std::make_unique<memory::SessionStore>(pool);
  }
};

}  // namespace corvexa::bench
