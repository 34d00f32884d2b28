#pragma once

// The surroundings most agent-turn tests share: a temporary folder holding a
// real database with its memory substrate, a manifest of the agent "helper"
// and an empty session of that agent. `Base` is the gtest fixture to extend
// (::testing::Test, or a TestWithParam<...>).

#include <gtest/gtest.h>

#include <memory>

#include "memory/db/database.h"
#include "memory/memory_substrate.h"
#include "memory/session/session.h"
#include "support/temp_dir.h"
#include "types/manifest/radur_manifest.h"

namespace corvexa::testing {

template <class Base = ::testing::Test>
class TurnTest : public Base {
 protected:
  // Opens the database and names the agent; call from SetUp through
  // ASSERT_NO_FATAL_FAILURE.
  void open_memory() {
    auto pool = memory::open_database(dir_ / "corvexa.db", 2);
    ASSERT_TRUE(pool) << pool.error().display();
    memory_ = std::make_unique<memory::MemorySubstrate>(*pool);
    manifest_.name = "helper";
  }

  // The agent's model as the in-process drivers of these tests serve it.
  void use_local_model() {
    manifest_.model.provider = "fake-local";
    manifest_.model.model = "gpt-4o";
  }

  TempDir dir_;
  std::unique_ptr<memory::MemorySubstrate> memory_;
  types::RadurManifest manifest_;
  memory::Session session_ = memory::Session::create(types::RadurId::from_name("helper"));
};

}  // namespace corvexa::testing
