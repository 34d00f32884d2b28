/*
 * Exercises the trigger engine from registration to firing, and the ways its set of triggers
 * changes: cap, reassignment, reload from disk and reconciliation with a manifest. Events built by
 * the helpers go through evaluate, which returns the matches with their filled-in prompts and
 * updates fire counts and cooldowns inside the engine. Later calls in a test therefore depend on
 * the earlier ones. The engines of one test share its temporary directory, which is how a second
 * engine can load what the first one persisted.
 */
#include "kernel/events/trigger_engine.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace corvexa::kernel {
namespace {

using K = TriggerPattern::Kind;

// The same id is both the source of the event and the agent it reports as spawned.
types::Event lifecycle_spawn(const types::RadurId& id, std::string name) {
  return types::Event::make(id, types::EventTarget::system(),
                            types::LifecyclePayload{types::LifecyclePayload::Kind::Spawned, id, std::move(name), {}, {}});
}

// A default SystemPayload is described as "Kernel started", the text the template test expects.
types::Event kernel_started() {
  return types::Event::make(types::RadurId::random(), types::EventTarget::system(), types::SystemPayload{});
}

// The default template names the placeholder twice, so a replacement that stopped after the first
// one would show up.
TriggerSpec spec_of(TriggerPattern pattern, std::string prompt = "saw {{event}} / {{event}}") {
  TriggerSpec spec;
  spec.pattern = std::move(pattern);
  spec.prompt_template = std::move(prompt);
  return spec;
}

class TriggerEngineTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  // No cooldown and at most 10 matches per event, so neither gets in the way unless a test builds
  // its own engine.
  TriggerEngine engine_{0, 10, dir_.path()};
  types::RadurId owner_ = types::RadurId::random();
};

TEST_F(TriggerEngineTest, FiresIntoTheTemplateAndExhaustsAtMaxFires) {
  TriggerSpec spec = spec_of({K::System, {}, {}});
  spec.max_fires = 2;
  const auto id = engine_.register_trigger(owner_, spec);
  ASSERT_TRUE(id);
  for (int i = 0; i < 2; ++i) {
    const auto fired = engine_.evaluate(kernel_started(), {});
    ASSERT_EQ(fired.matches.size(), 1u);
    EXPECT_EQ(fired.matches[0].message, "saw Kernel started / Kernel started");
    EXPECT_EQ(fired.matches[0].recipient, owner_);
  }
  // The next event of any kind switches it off without a match.
  const auto after = engine_.evaluate(lifecycle_spawn(owner_, "x"), {});
  EXPECT_TRUE(after.matches.empty());
  EXPECT_TRUE(after.changed);
  EXPECT_FALSE(engine_.get(*id)->enabled);
  EXPECT_EQ(engine_.get(*id)->fire_count, 2u);
}

TEST_F(TriggerEngineTest, CooldownIsPerSubject) {
  // With a 60 second cooldown all three events fall inside one window. The spawn trigger cools
  // down separately for a and b, while the lifecycle trigger has a single cooldown: a fires both,
  // b only the spawn trigger, and a again neither.
  TriggerEngine engine(60, 10, dir_.path());
  ASSERT_TRUE(engine.register_trigger(owner_, spec_of({K::RadurSpawned, "", {}})));
  ASSERT_TRUE(engine.register_trigger(owner_, spec_of({K::Lifecycle, {}, {}})));
  const types::RadurId a = types::RadurId::random(), b = types::RadurId::random();
  EXPECT_EQ(engine.evaluate(lifecycle_spawn(a, "a"), {}).matches.size(), 2u);
  // Another agent: the spawn trigger fires again, the lifecycle one is cooling.
  EXPECT_EQ(engine.evaluate(lifecycle_spawn(b, "b"), {}).matches.size(), 1u);
  EXPECT_EQ(engine.evaluate(lifecycle_spawn(a, "a"), {}).matches.size(), 0u);
}

TEST_F(TriggerEngineTest, BudgetStopsAtTheSmallestIds) {
  TriggerEngine engine(0, 2, dir_.path());
  std::vector<TriggerId> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(*engine.register_trigger(owner_, spec_of({K::All, {}, {}})));
  // Ids need not follow the order of registration, so they are sorted to learn which two the
  // budget of 2 must pick.
  std::sort(ids.begin(), ids.end());
  const auto fired = engine.evaluate(kernel_started(), {});
  ASSERT_EQ(fired.matches.size(), 2u);
  EXPECT_EQ(std::get<TriggerId>(fired.matches[0].origin), ids[0]);
  EXPECT_EQ(std::get<TriggerId>(fired.matches[1].origin), ids[1]);
  // A trigger passed over for lack of budget is not charged a fire.
  EXPECT_EQ(engine.get(ids[2])->fire_count, 0u);
}

TEST_F(TriggerEngineTest, CapRefusesTheFiftyFirst) {
  for (std::size_t i = 0; i < kMaxTriggersPerRadur; ++i) ASSERT_TRUE(engine_.register_trigger(owner_, spec_of({K::All, {}, {}})));
  const auto refused = engine_.register_trigger(owner_, spec_of({K::All, {}, {}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "radur " + owner_.to_string() + " already has 50 triggers (cap is 50); refusing to register more");
  // The cap counts per owner: another agent can still register, and removing one trigger frees a
  // slot for the first.
  EXPECT_TRUE(engine_.register_trigger(types::RadurId::random(), spec_of({K::All, {}, {}})));
  ASSERT_TRUE(engine_.remove(engine_.list_radur_triggers(owner_).front().id));
  EXPECT_TRUE(engine_.register_trigger(owner_, spec_of({K::All, {}, {}})));
}

TEST_F(TriggerEngineTest, ReassignMovesEveryTriggerBehindTheNewOwnersOwn) {
  const types::RadurId next = types::RadurId::random(), bystander = types::RadurId::random();
  const auto kept = engine_.register_trigger(next, spec_of({K::System, {}, {}}, "own"));
  const auto first = engine_.register_trigger(owner_, spec_of({K::All, {}, {}}, "first"));
  const auto second = engine_.register_trigger(owner_, spec_of({K::Lifecycle, {}, {}}, "second"));
  const auto other = engine_.register_trigger(bystander, spec_of({K::All, {}, {}}, "other"));
  ASSERT_TRUE(kept && first && second && other);

  EXPECT_EQ(engine_.reassign_radur_triggers(owner_, next), 2u);
  EXPECT_TRUE(engine_.list_radur_triggers(owner_).empty());
  std::vector<std::string> prompts;
  for (const Trigger& t : engine_.list_radur_triggers(next)) {
    EXPECT_EQ(t.radur_id, next);
    prompts.push_back(t.prompt_template);
  }
  // The new owner's own trigger stays in front, and the moved ones keep their relative order
  // behind it.
  EXPECT_EQ(prompts, (std::vector<std::string>{"own", "first", "second"}));
  EXPECT_EQ(engine_.get(*other)->radur_id, bystander);
  // A moved trigger fires for its new owner; nothing is left to move.
  const auto fired = engine_.evaluate(lifecycle_spawn(bystander, "x"), {});
  bool to_next = false;
  // The bystander's catch-all trigger matches this event too, so the loop looks for the recipient
  // and message together instead of relying on a position.
  for (const auto& m : fired.matches) to_next = to_next || (m.recipient == next && m.message == "first");
  EXPECT_TRUE(to_next);
  EXPECT_EQ(engine_.reassign_radur_triggers(owner_, next), 0u);
}

TEST_F(TriggerEngineTest, PersistAndLoadKeepTheTriggersAndTheirLastFire) {
  TriggerEngine engine(3600, 10, dir_.path());
  const auto id = engine.register_trigger(owner_, spec_of({K::System, {}, {}}));
  ASSERT_TRUE(id);
  ASSERT_EQ(engine.evaluate(kernel_started(), {}).matches.size(), 1u);
  ASSERT_TRUE(engine.persist());

  // A second engine on the same directory stands in for a restart. The hour-long cooldown is still
  // running when it evaluates, so an empty result shows that the time of the last fire was stored
  // along with the count.
  TriggerEngine reloaded(3600, 10, dir_.path());
  ASSERT_EQ(reloaded.load(), 1u);
  EXPECT_EQ(reloaded.get(*id)->fire_count, 1u);
  // The trigger-wide cooldown survives the restart.
  EXPECT_TRUE(reloaded.evaluate(kernel_started(), {}).matches.empty());
}

TEST_F(TriggerEngineTest, BadStoreFilesAreRefusedWhole) {
  const auto write = [&](std::string_view text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before load
    // reads it. Each write replaces the previous file.
    std::ofstream(dir_.path() / "trigger_jobs.json") << text;
  };
  write("");
  // An empty file is a parse error, not an empty list of triggers.
  EXPECT_NE(engine_.load().error().display().find("Failed to parse trigger jobs: "), std::string::npos);
  write(R"([{"id": "00000000-0000-4000-8000-000000000001", "radur_id": "00000000-0000-4000-8000-000000000002",
            "pattern": "task_posted", "prompt_template": "p", "enabled": true,
            "created_at": "2026-01-01T00:00:00Z", "fire_count": 0, "max_fires": 0}])");
  ASSERT_EQ(engine_.load(), 1u);
  EXPECT_EQ(engine_.list_all().front().pattern.kind, K::TaskPosted);
  // A new engine is needed here because engine_ already holds the trigger loaded above, and the
  // count must show that a refused file leaves nothing behind. The bare name task_posted is
  // accepted in the store, while the bare task_claimed is not.
  TriggerEngine other(0, 10, dir_.path());
  write(R"([{"id": "00000000-0000-4000-8000-000000000001", "radur_id": "00000000-0000-4000-8000-000000000002",
            "pattern": "task_claimed", "prompt_template": "p", "enabled": true,
            "created_at": "2026-01-01T00:00:00Z", "fire_count": 0, "max_fires": 0}])");
  EXPECT_FALSE(other.load());
  EXPECT_EQ(other.count(), 0u);
}

TEST_F(TriggerEngineTest, ReconciliationPairsDeclaredEntriesOneToOne) {
  types::ManifestTrigger a;
  a.pattern = Json("lifecycle");
  a.prompt_template = "a";
  types::ManifestTrigger b = a;
  b.prompt_template = "b";
  // Resolves no name to an agent; none of the entries here names a target.
  const IdResolver none = [](std::string_view) { return std::optional<types::RadurId>(); };

  auto report = engine_.reconcile_manifest_triggers(owner_, {a, b}, types::OrphanPolicy::Keep, none);
  EXPECT_EQ(report.created, 2u);
  // Both entries have the same pattern and differ only in prompt. Declaring them again must find
  // each its own trigger, with nothing created or updated.
  report = engine_.reconcile_manifest_triggers(owner_, {a, b}, types::OrphanPolicy::Keep, none);
  EXPECT_FALSE(report.has_changes());

  // A changed limit updates in place; a changed prompt makes an orphan.
  const TriggerId kept = engine_.list_radur_triggers(owner_).front().id;
  a.max_fires = 7;
  b.prompt_template = "b2";
  // Entry a keeps its prompt and so its trigger and id, with only the limit changed. Entry b no
  // longer fits its old trigger, so "b2" is created and "b" deleted, which leaves two.
  report = engine_.reconcile_manifest_triggers(owner_, {a, b}, types::OrphanPolicy::Delete, none);
  EXPECT_EQ(report.updated, 1u);
  EXPECT_EQ(report.created, 1u);
  EXPECT_EQ(report.deleted, 1u);
  EXPECT_EQ(engine_.get(kept)->max_fires, 7u);
  EXPECT_EQ(engine_.list_radur_triggers(owner_).size(), 2u);

  types::ManifestTrigger invalid;
  invalid.pattern = Json("Task_Posted");
  report = engine_.reconcile_manifest_triggers(owner_, {invalid}, types::OrphanPolicy::Delete, none);
  EXPECT_EQ(report.skipped, 1u);
  // An entry that cannot be read protects no existing trigger: with the Delete policy both
  // remaining ones go.
  EXPECT_EQ(report.deleted, 2u);
  EXPECT_TRUE(engine_.list_radur_triggers(owner_).empty());
}

}  // namespace
}  // namespace corvexa::kernel
