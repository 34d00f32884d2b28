// The stored agent table as boot reads it: rows of older table shapes and
// damaged rows, written straight into the database, then loaded by the store
// the boot restores agents from.

#include "kernel/registry/radur_store.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/serde/serde.h"
#include "kernel/kernel_fixture.h"
#include "memory/db/database.h"
#include "memory/db/store_support.h"
#include "types/manifest/forms/radur_manifest_blob.h"

namespace corvexa::kernel {
namespace {

using namespace std::chrono_literals;

class StoredAgents : public testing::KernelTest {
 protected:
  std::vector<std::uint8_t> blob(std::string name, std::vector<std::string> tags = {}) const {
    types::RadurManifest m = manifest(std::move(name));
    m.tags = std::move(tags);
    return *types::encode_manifest_blob(m);
  }

  // One row in the newest shape; `parent` and `session` as stored text.
  void row(const std::string& id, const std::string& name, const std::vector<std::uint8_t>& manifest,
           const std::string& state, std::optional<std::string> parent = std::nullopt,
           std::string created = "2026-01-02T03:04:05+00:00", std::string session = "") {
    auto c = memory::borrow(*kernel_->memory_substrate()->pool());
    ASSERT_TRUE(c);
    auto done = (*c)->execute(
        "INSERT INTO agents (id, name, manifest, state, created_at, updated_at, session_id, parent_id, "
        "parent_recorded) VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6, ?7, 1)",
        id, name, core::sqlite::Blob{manifest}, state, created, session, parent);
    ASSERT_TRUE(done) << done.error().display();
  }

  std::vector<std::uint8_t> stored_blob(const std::string& id) {
    auto c = memory::borrow(*kernel_->memory_substrate()->pool());
    auto blob = (*c)->query_row<std::vector<std::uint8_t>>("SELECT manifest FROM agents WHERE id = ?1", id);
    return blob ? *blob : std::vector<std::uint8_t>{};
  }

  std::map<std::string, types::RadurEntry> loaded() {
    auto all = kernel_->radur_store().load_all_agents();
    EXPECT_TRUE(all) << all.error().display();
    std::map<std::string, types::RadurEntry> out;
    for (auto& entry : *all) out.emplace(entry.name, std::move(entry));
    return out;
  }
};

TEST_F(StoredAgents, DamagedRowsAreSkippedAndTheRestRepaired) {
  const auto id = [] { return types::RadurId::random().to_string(); };
  const std::string alpha = id();
  const std::string kid_a = "ffffffff-0000-4000-8000-000000000000";
  const std::string kid_b = "00000000-0000-4000-8000-000000000001";
  const std::string hand = id();
  const std::string bad_state = id();
  const std::string suspended = "\"suspended\"";
  const auto before = core::now_utc() - 1s;
  row(alpha, "Alpha", blob("Alpha"), suspended);
  row(id(), "alpha", blob("alpha"), suspended);          // same name but for case: the first row wins
  row("nope", "Beta", blob("Beta"), suspended);          // bad id: skipped ...
  row(id(), "beta", blob("beta"), suspended);            // ... and still shuts out its name
  row(kid_a, "kid-a", blob("kid-a"), suspended, alpha);  // children, listed by id whatever the row order
  row(kid_b, "kid-b", blob("kid-b"), suspended, alpha);
  row(hand, "scout", blob("scout", {"hand:scout"}), suspended);
  row(bad_state, "odd", blob("odd", {"hand:odd"}), "\"flying\"");
  row(id(), "legacy", blob("legacy"), "running", std::nullopt, "not a time");
  row(id(), "broken", {0xc1, 0x00}, suspended);

  auto agents = loaded();
  std::vector<std::string> names;
  for (const auto& [name, entry] : agents) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "assistant", "kid-a", "kid-b", "legacy", "scout"}));
  const std::vector<types::RadurId> kids = {*types::RadurId::parse(kid_b), *types::RadurId::parse(kid_a)};
  EXPECT_EQ(agents["Alpha"].children, kids);
  EXPECT_EQ(agents["Alpha"].state, types::RadurState::Suspended);
  EXPECT_EQ(agents["kid-a"].parent, types::RadurId::parse(alpha).value());
  // Earlier builds wrote the bare state name; an unreadable time is the load's.
  EXPECT_EQ(agents["legacy"].state, types::RadurState::Running);
  EXPECT_GE(agents["legacy"].created_at, before);
  // An empty session column gets a fresh session, not the nil id.
  EXPECT_NE(agents["legacy"].session_id, types::SessionId());
  // The hand tag sets the flag, and the stored manifest is rewritten with it,
  // also for a row skipped for its state.
  EXPECT_TRUE(agents["scout"].is_hand);
  for (const std::string& repaired : {hand, bad_state}) {
    const auto manifest = types::decode_manifest_blob(stored_blob(repaired));
    ASSERT_TRUE(manifest);
    EXPECT_TRUE(manifest->is_hand) << repaired;
  }
  // Nothing is queued twice: a second load leaves the blobs as they are.
  const auto once = stored_blob(hand);
  loaded();
  EXPECT_EQ(stored_blob(hand), once);

  // The boot restores from the same load, hands aside.
  ASSERT_NO_FATAL_FAILURE(boot_kernel());
  const auto restored = kernel_->radur_registry().find_by_name("Alpha");
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->children, kids);
  EXPECT_FALSE(kernel_->radur_registry().find_by_name("scout"));
}

TEST_F(StoredAgents, SavingKeepsTheFirstCreationTimeAndTheStateAsJson) {
  const auto helper = spawn("helper");
  auto entry = *kernel_->radur_registry().get(helper);
  const std::string created = [&] {
    auto c = memory::borrow(*kernel_->memory_substrate()->pool());
    return *(*c)->query_row<std::string>("SELECT created_at FROM agents WHERE id = ?1", helper.to_string());
  }();
  entry.created_at = core::now_utc() + 100h;
  entry.parent = types::RadurId::random();
  ASSERT_TRUE(kernel_->radur_store().save_radur(entry));
  entry.parent.reset();
  entry.state = types::RadurState::Running;
  ASSERT_TRUE(kernel_->radur_store().save_radur(entry));
  auto c = memory::borrow(*kernel_->memory_substrate()->pool());
  auto stored = (*c)->query_row<std::string>(
      "SELECT created_at || '|' || state || '|' || ifnull(parent_id, 'none') || '|' || parent_recorded FROM agents "
      "WHERE id = ?1",
      helper.to_string());
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, created + "|\"running\"|none|1");
}

TEST(StoredAgentShapes, OlderTablesLoadThroughShorterColumnLists) {
  testing::TempDir dir;
  const auto path = dir.path() / "old.db";
  auto pool = memory::ConnectionPool::build([path] { return memory::open_db_connection(path); },
                                            {.max_size = 1, .connection_timeout = std::chrono::seconds(1)});
  ASSERT_TRUE(pool);
  RadurStore store(*pool);
  // No table at all: the error of the last try.
  EXPECT_FALSE(store.load_all_agents());

  types::RadurManifest m;
  m.name = "old";
  {
    auto c = memory::borrow(**pool);  // given back before the load: the pool holds one
    ASSERT_TRUE((*c)->execute_batch(
      "CREATE TABLE agents (id TEXT PRIMARY KEY, name TEXT NOT NULL, manifest BLOB NOT NULL, state TEXT NOT NULL, "
      "created_at TEXT NOT NULL, updated_at TEXT NOT NULL)"));
    ASSERT_TRUE((*c)->execute("INSERT INTO agents VALUES (?1, 'old', ?2, '\"created\"', 'x', 'x')",
                              types::RadurId::random().to_string(),
                              core::sqlite::Blob{*types::encode_manifest_blob(m)}));
  }
  auto loaded = store.load_all_agents();
  ASSERT_TRUE(loaded) << loaded.error().display();
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ(loaded->front().name, "old");
  EXPECT_TRUE(loaded->front().parent_unknown);
  EXPECT_NE(loaded->front().session_id, types::SessionId());
}

}  // namespace
}  // namespace corvexa::kernel
